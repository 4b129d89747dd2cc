#pragma once
#include "Controls.h"
#include "FolderItem.h"
#include "HTMLViewer.h"
#include "HTTPSocket.h"
#include "ProgressBar.h"
#include "PushButton.h"
#include "Window.h"

#include <QCryptographicHash>
#include <memory>

namespace parlora {

// The class of the download socket placed on the update window ("UpdateWindow.sock"): the HTTP client as
// it is; the window handles its events.
class UpdateWindow_sock : public HTTPSocket {
    Q_OBJECT
};

// The window that offers an update, downloads its installer and starts it.
class UpdateWindow : public Window {
    Q_OBJECT
public:
    UpdateWindow();

    void Layout() override;
    void CreateControls() override;
    void CreateControls0();
    void Event_Close() override;

    // Control handlers.
    void InstallButton_Action(PushButton* me);
    void CancelButton_Action(PushButton* me);
    void sock_Error(UpdateWindow_sock* me, qint32 code);
    void sock_PageReceived(UpdateWindow_sock* me, QString url, qint32 httpStatus, InternetHeaders headers, QByteArray content);
    void sock_ReceiveProgress(UpdateWindow_sock* me, qint32 bytesReceived, qint32 totalBytes, QByteArray newData);

    // Fills the window with one offer and shows it.
    void Init(const QString& version, const QString& notesURL, const QString& downloadURL, qint32 length,
              const QString& checksum);

    Ref<UpdateWindow_sock> sock() const { return control<UpdateWindow_sock>(QStringLiteral("sock")); }
    bool Downloading() const; // open, with its download under way

    // The window's initial values, as Layout applies them.
    static QByteArray WindowStream();

    // The offer Init filled in, which the download is checked against.
    QString DownloadURL;
    qint32 DownloadLength = 0;
    QString DownloadCheckSum;

private:
    Ref<StaticText> StaticText1() const { return control<StaticText>(QStringLiteral("StaticText1")); }
    Ref<HTMLViewer> web() const { return control<HTMLViewer>(QStringLiteral("web")); }
    Ref<PushButton> InstallButton() const { return control<PushButton>(QStringLiteral("InstallButton")); }
    Ref<PushButton> CancelButton() const { return control<PushButton>(QStringLiteral("CancelButton")); }
    Ref<ProgressBar> bar() const { return control<ProgressBar>(QStringLiteral("bar")); }

    // The installer as it arrives: into a file without a name in the temporary folder, its digest computed as
    // it goes, so that it never sits in memory.
    struct ArrivingInstaller {
        std::unique_ptr<StagedBinaryFile> file;
        QCryptographicHash md5{QCryptographicHash::Md5};
        qint64 size = 0;
    };
    std::unique_ptr<ArrivingInstaller> m_arriving;

    void SockError(qint32 code);
    void SockPageReceived(const QByteArray& content);
    FolderItemPtr FindTempFile();
    FolderItemPtr FindTempFile(qint32& counter); // from the counter's name on
    bool Save(FolderItem& file, const QByteArray& content, StagedBinaryFile* staged);
    void FailedToWriteUpdater();
    template <class C>
    Ref<C> PlaceControl(const QString& name, const std::function<void(C&)>& beforeInitialValues = {});

    // The window's texts, looked up in the translation catalog.
    static QString kFailedToWriteUpdater();
    static QString kFailedToLaunchUpdater();
    static QString kNetworkError();
    static QString kDownloadingDots();
    static QString kUpdateWindowTitle();
    static QString kFailedToDownloadFile();
    static QString kCancel();
    static QString kInstall();
    static QString kNewUpdateFound();
    static QString kFailedToDownloadFile2();
    static QString kNoChecksum(); // an offer without a digest: its installer is refused
};

} // namespace parlora

// The open update window, or a new, hidden one.
parlora::UpdateWindow* UpdateWindow();
