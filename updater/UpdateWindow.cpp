#include "UpdateWindow.h"
#include "Application.h"
#include "Localization.h"
#include "Platform.h"
#include "ProxyDiscovery.h"
#include "StoredState.h"
#include "Strings.h"

#include <cerrno>
#include <limits>

namespace {

// The window's texts: key and base-language text.
struct LocalizedText {
    const char* key;
    const char* defaultText;
};
QString Localized(const LocalizedText& text)
{
    return _GetLocalizedString(QString::fromLatin1(text.key), QString::fromUtf8(text.defaultText));
}
namespace Text {
constexpr LocalizedText FailedToWriteUpdater{"UpdateWindow.kFailedToWriteUpdater", "Failed to write the updater to disc. No update was installed. "};
constexpr LocalizedText FailedToLaunchUpdater{"UpdateWindow.kFailedToLaunchUpdater", "Failed to launch the updater. Error %"};
constexpr LocalizedText NetworkError{"UpdateWindow.kNetworkError", "Download failed with a network error: %"};
constexpr LocalizedText DownloadingDots{"UpdateWindow.kDownloadingDots", "Downloading..."};
constexpr LocalizedText UpdateWindowTitle{"UpdateWindow.kUpdateWindowTitle", "Update found"};
constexpr LocalizedText FailedToDownloadFile{"UpdateWindow.kFailedToDownloadFile", "Failed to download file. We got less bytes than we should."};
constexpr LocalizedText Cancel{"UpdateWindow.kCancel", "Cancel"};
constexpr LocalizedText Install{"UpdateWindow.kInstall", "Install"};
constexpr LocalizedText NewUpdateFound{"UpdateWindow.kNewUpdateFound", "An Update was found: %"};
constexpr LocalizedText FailedToDownloadFile2{"UpdateWindow.kFailedToDownloadFile2", "Failed to download file. The file does not match the checksum."};
constexpr LocalizedText NoChecksum{"UpdateWindow.kNoChecksum", "Failed to download file. The update names no checksum, and a file that cannot be checked is not installed."};
} // namespace Text

// After this many names of the "install<n>.exe" series the temporary folder counts as unusable.
constexpr qint32 kMaxTempNames = 10000;

enum class Kind { StaticText, HTMLViewer, PushButton, Socket, ProgressBar };
constexpr int R = Edge::Right, B = Edge::Bottom; // the buttons keep to the bottom right corner

// The controls in creation order, with everything their streams carry.
struct ControlRow {
    const char* name;
    Kind kind;
    int left, top, width, height;
    int locks;
    int tabIndex;
    bool visible;
    bool isDefault, isCancel;
};

const ControlRow kControls[] = {
    {"StaticText1", Kind::StaticText, 20, 14, 560, 20, 0, 0, true, false, false},
    {"web", Kind::HTMLViewer, 20, 46, 560, 302, 0, 0, true, false, false},
    {"InstallButton", Kind::PushButton, 476, 360, 104, 20, R | B, 1, true, true, false},
    {"CancelButton", Kind::PushButton, 360, 360, 104, 20, R | B, 2, true, false, true},
    {"sock", Kind::Socket, 0, 0, 0, 0, 0, 0, false, false, false},
    {"bar", Kind::ProgressBar, 20, 360, 186, 20, 0, 5, false, false, false},
};

QByteArray streamFor(const ControlRow& c)
{
    PropertyStream s;
    if (c.kind == Kind::Socket)
        return s.boolean("yield", false).integer("Port", 0).text("Address", {}).bytes();
    s.placement(QString::fromLatin1(c.name), c.left, c.top, c.width, c.height, c.locks, c.tabIndex)
        .boolean("TabStop", true)
        .boolean("Visible", c.visible)
        .boolean("Enabled", true)
        .boolean("AutoDeactivate", true)
        .text("HelpTag", {})
        .text("InitialParent", {});
    auto font = [&s] {
        s.text("TextFont", QStringLiteral("System")).boolean("Bold", false).boolean("Italic", false).boolean("Underline", false);
    };
    switch (c.kind) {
    case Kind::StaticText:
        font();
        s.color("TextColor", 0x000000)
            .integer("TextAlign", 0)
            .boolean("Multiline", false)
            .text("DataField", {})
            .text("DataSource", {});
        break;
    case Kind::PushButton:
        font();
        s.boolean("Default", c.isDefault).boolean("Cancel", c.isCancel);
        break;
    case Kind::ProgressBar:
        s.integer("Maximum", 100).integer("Value", 0);
        break;
    case Kind::HTMLViewer:
    case Kind::Socket:
        break;
    }
    return s.bytes();
}

// The viewer's Edit handlers, bound by menu item name.
const std::pair<const char*, bool (HTMLViewer::*)()> kViewerEditHandlers[] = {
    {"EditClear", &HTMLViewer::EditClear_Action},
    {"EditCopy", &HTMLViewer::EditCopy_Action},
    {"EditCut", &HTMLViewer::EditCut_Action},
    {"EditPaste", &HTMLViewer::EditPaste_Action},
    {"EditSelectAll", &HTMLViewer::EditSelectAll_Action},
};

} // namespace

namespace parlora {

QString UpdateWindow::kFailedToWriteUpdater() { return Localized(Text::FailedToWriteUpdater); }
QString UpdateWindow::kFailedToLaunchUpdater() { return Localized(Text::FailedToLaunchUpdater); }
QString UpdateWindow::kNetworkError() { return Localized(Text::NetworkError); }
QString UpdateWindow::kDownloadingDots() { return Localized(Text::DownloadingDots); }
QString UpdateWindow::kUpdateWindowTitle() { return Localized(Text::UpdateWindowTitle); }
QString UpdateWindow::kFailedToDownloadFile() { return Localized(Text::FailedToDownloadFile); }
QString UpdateWindow::kCancel() { return Localized(Text::Cancel); }
QString UpdateWindow::kInstall() { return Localized(Text::Install); }
QString UpdateWindow::kNewUpdateFound() { return Localized(Text::NewUpdateFound); }
QString UpdateWindow::kFailedToDownloadFile2() { return Localized(Text::FailedToDownloadFile2); }
QString UpdateWindow::kNoChecksum() { return Localized(Text::NoChecksum); }

UpdateWindow::UpdateWindow() : Window(QStringLiteral("UpdateWindow.UpdateWindow")) {}

QByteArray UpdateWindow::WindowStream()
{
    return PropertyStream()
        .integer("Placement", 0)
        .integer("Width", 600)
        .integer("Height", 400)
        .integer("MinWidth", 64)
        .integer("MinHeight", 64)
        .integer("MaxWidth", 32000)
        .integer("MaxHeight", 32000)
        .integer("Frame", 0)
        .boolean("Composite", true)
        .boolean("HasBackColor", false)
        .color("BackColor", 0xFFFFFF)
        .boolean("Visible", false)
        .boolean("FullScreen", false)
        .boolean("MenuBarVisible", true)
        .boolean("CloseButton", true)
        .boolean("Resizeable", true)
        .boolean("LiveResize", true)
        .boolean("MaximizeButton", false)
        .boolean("MinimizeButton", true)
        .integer("MacProcID", 0)
        .bytes();
}

void UpdateWindow::Layout()
{
    setTitle(kUpdateWindowTitle());
    _SetProperties(WindowStream());
}

void UpdateWindow::CreateControls() { CreateControls0(); }

// Creates the control under its name, sets what its stream does not carry, then applies its stream.
template <class C>
Ref<C> UpdateWindow::PlaceControl(const QString& name, const std::function<void(C&)>& beforeInitialValues)
{
    _AddControl(name, new C);
    const Ref<C> placed = control<C>(name);
    if (beforeInitialValues)
        beforeInitialValues(*placed);
    placed->_SetProperties(streamFor(RowNamed(kControls, name)));
    return placed;
}

// Each control's handlers are bound only after its initial values, so that none of them runs a handler.
void UpdateWindow::CreateControls0()
{
    PlaceControl<StaticText>(QStringLiteral("StaticText1"), [](StaticText& text) { text.setText(kNewUpdateFound()); });

    // The release notes travel the way the feed and the installer do: through the desktop's proxy.
    const Ref<HTMLViewer> viewer = PlaceControl<HTMLViewer>(
        QStringLiteral("web"), [](HTMLViewer& web) { web.RequestPreparer = UpdaterEngine::SetSocketProxy; });
    const QPointer<HTMLViewer> guard(viewer.data());
    for (const auto& [item, handler] : kViewerEditHandlers)
        viewer->_AddMenuHandler(QString::fromLatin1(item), [guard, handler = handler] { return guard && (guard.data()->*handler)(); });

    PlaceControl<PushButton>(QStringLiteral("InstallButton"), [](PushButton& button) { button.setCaption(kInstall()); })
        ->InstallEventHandler(QStringLiteral("Action"), MethodHandler(this, &UpdateWindow::InstallButton_Action));

    PlaceControl<PushButton>(QStringLiteral("CancelButton"), [](PushButton& button) { button.setCaption(kCancel()); })
        ->InstallEventHandler(QStringLiteral("Action"), MethodHandler(this, &UpdateWindow::CancelButton_Action));

    const Ref<UpdateWindow_sock> socket = PlaceControl<UpdateWindow_sock>(QStringLiteral("sock"));
    socket->InstallEventHandler(QStringLiteral("Error"), MethodHandler(this, &UpdateWindow::sock_Error));
    socket->InstallEventHandler(QStringLiteral("PageReceived"), MethodHandler(this, &UpdateWindow::sock_PageReceived));
    socket->InstallEventHandler(QStringLiteral("ReceiveProgress"), MethodHandler(this, &UpdateWindow::sock_ReceiveProgress));

    PlaceControl<ProgressBar>(QStringLiteral("bar"));
}

void UpdateWindow::Init(const QString& version, const QString& notesURL, const QString& downloadURL, qint32 length,
                        const QString& checksum)
{
    // A running download finishes or fails against the offer it was started for: a later offer only brings
    // the busy window to the front.
    if (Downloading()) {
        Show();
        return;
    }
    setTitle(kUpdateWindowTitle());
    DownloadURL = downloadURL;
    DownloadLength = length;
    DownloadCheckSum = checksum;
    StaticText1()->setText(Strings::Replace(kNewUpdateFound(), QStringLiteral("%"), version));
    web()->LoadURL(notesURL);
    Show();
}

void UpdateWindow::InstallButton_Action(PushButton*)
{
    InstallButton()->setEnabled(false);
    InstallButton()->setCaption(kDownloadingDots());
    bar()->setVisible(true);
    UpdaterEngine::SetSocketProxy(&sock().get());
    sock()->MaximumBodySize = std::max<qint64>(0, DownloadLength); // a longer body fails the length check anyway
    // Where the temporary folder keeps no files without a name, the body is kept in memory instead.
    m_arriving.reset();
    sock()->BodyWriter = nullptr;
    if (auto file = StagedBinaryFile::Open(SpecialFolder::Temporary())) {
        m_arriving = std::make_unique<ArrivingInstaller>();
        m_arriving->file = std::move(file);
        const QPointer<UpdateWindow> self(this);
        sock()->BodyWriter = [self, arriving = m_arriving.get()](const QByteArray& bytes) {
            if (!self)
                return;
            arriving->size += bytes.size();
            arriving->md5.addData(bytes);
            if (arriving->file->Append(bytes))
                return;
            // The disc is full or failing: the rest need not come. Said once this read is over, as a failed
            // save is.
            self->sock()->Close();
            self->m_arriving.reset();
            Dispatch::post([self] {
                if (self && self->ControlCount() > 0)
                    self->FailedToWriteUpdater();
            });
        };
    }
    sock()->Get(DownloadURL);
}

void UpdateWindow::CancelButton_Action(PushButton*)
{
    sock()->Close();
    Close();
}

// Whatever closes the window (Cancel, the program, the window manager) ends its download: no message, save or
// launch follows a window the user sent away.
void UpdateWindow::Event_Close()
{
    sock()->Close();
    m_arriving.reset(); // what had come of the installer goes with its file
}

bool UpdateWindow::Downloading() const { return ControlCount() > 0 && sock()->busy(); }

void UpdateWindow::sock_ReceiveProgress(UpdateWindow_sock*, qint32 bytesReceived, qint32 totalBytes, QByteArray)
{
    if (ControlCount() == 0)
        return;
    // A server that announced no length gives no measure: the bar stays where it is.
    if (totalBytes == 0)
        return;
    bar()->setValue(Strings::DoubleToInt32(double(bytesReceived) * 100.0 / double(totalBytes)));
}

void UpdateWindow::sock_Error(UpdateWindow_sock*, qint32 code) { SockError(code); }

void UpdateWindow::SockError(qint32 code)
{
    m_arriving.reset();
    if (ControlCount() == 0)
        return;
    UpdaterEngine::setLastUpdateVersion(QString());
    MsgBox(Strings::Replace(kNetworkError(), QStringLiteral("%"), Strings::Str(code)));
}

void UpdateWindow::sock_PageReceived(UpdateWindow_sock*, QString, qint32, InternetHeaders, QByteArray content)
{
    SockPageReceived(content);
}

void UpdateWindow::SockPageReceived(const QByteArray& content)
{
    // The body is either here or already in the temporary folder, in a file without a name that gets one only
    // once the checks pass: a body that fails them leaves nothing behind.
    const std::unique_ptr<ArrivingInstaller> arrived = std::move(m_arriving);
    if (ControlCount() > 0)
        sock()->BodyWriter = nullptr;
    const bool streamed = arrived && content.isEmpty();
    const qint64 size = streamed ? arrived->size : content.size();
    if (size != DownloadLength) {
        MsgBox(kFailedToDownloadFile());
        return;
    }
    // A body in memory goes to the disk while its digest is computed.
    const std::unique_ptr<StagedBinaryFile> staged = streamed ? std::move(arrived->file)
        : DownloadCheckSum.isEmpty()                          ? nullptr
                                                              : StagedBinaryFile::Start(SpecialFolder::Temporary(), content);
    const QString digest = streamed ? QString::fromLatin1(arrived->md5.result().toHex()) : QString();
    // Downloaded code is never opened unchecked: without a digest to compare, the body is refused, and the
    // message says why.
    if (DownloadCheckSum.isEmpty()) {
        MsgBox(kNoChecksum());
        return;
    }
    // Hex digits in either case, as md5sum and Windows tools print them.
    if (!Strings::Equals(streamed ? digest : MD5StringMBS(content), DownloadCheckSum.toLower())) {
        MsgBox(kFailedToDownloadFile2());
        return;
    }

    qint32 counter = 0;
    FolderItemPtr file = FindTempFile(counter);
    bool saved = file && Save(*file, content, staged.get());
    // The temporary folder is shared: a name taken since it was found free sends the search on to the next.
    while (!saved && file && file->LastErrorCode() == EEXIST && ++counter < kMaxTempNames) {
        file = FindTempFile(counter);
        saved = file && Save(*file, content, staged.get());
    }
    if (!saved) {
        FailedToWriteUpdater();
        return;
    }

    file->Launch(true);
    if (file->LastErrorCode() != 0) {
        MsgBox(Strings::Replace(kFailedToLaunchUpdater(), QStringLiteral("%"), Strings::Str(file->LastErrorCode())));
        return;
    }
    Quit(0);
}

// Puts the body under the file's name: the staged file when there is one, else a new file written here. False,
// with the file's LastErrorCode set, when the name is taken (EEXIST) or the bytes could not be written.
bool UpdateWindow::Save(FolderItem& file, const QByteArray& content, StagedBinaryFile* staged)
{
    if (staged)
        return staged->Publish(file);
    const BinaryStreamPtr stream = file.CreateBinaryFile(QString());
    if (!stream)
        return false;
    // A truncated installer is never opened: a failed write or close removes what was written.
    const bool written = stream->Write(content);
    const bool closed = stream->Close();
    if (!written || !closed) {
        file.Delete();
        return false;
    }
    return true;
}

void UpdateWindow::FailedToWriteUpdater()
{
    UpdaterEngine::setLastUpdateVersion(QString());
    MsgBox(kFailedToWriteUpdater());
}

FolderItemPtr UpdateWindow::FindTempFile()
{
    qint32 counter = 0;
    return FindTempFile(counter);
}

// The first free name of the series "install.exe", "install1.exe", "install2.exe"... from the counter's on;
// nil when there is no temporary folder or no free name among the first kMaxTempNames.
FolderItemPtr UpdateWindow::FindTempFile(qint32& counter)
{
    auto nameFor = [](qint32 n) {
        return n == 0 ? QStringLiteral("install.exe") : QStringLiteral("install") + Strings::Str(n) + QStringLiteral(".exe");
    };
    FolderItemPtr temporary = SpecialFolder::Temporary();
    if (!temporary)
        return nullptr;
    FolderItemPtr item = temporary->Child(nameFor(counter));
    while (!item || item->Exists()) {
        if (++counter >= kMaxTempNames)
            return nullptr;
        BackgroundTask();
        temporary = SpecialFolder::Temporary();
        if (!temporary)
            return nullptr;
        item = temporary->Child(nameFor(counter));
    }
    return item;
}

} // namespace parlora

parlora::UpdateWindow* UpdateWindow() { return Window::ImplicitInstance<parlora::UpdateWindow>(QStringLiteral("UpdateWindow.UpdateWindow")); }
