#include "UpdaterEngine.h"
#include "Application.h"
#include "Exceptions.h"
#include "Localization.h"
#include "Platform.h"
#include "ProxyDiscovery.h"
#include "Ref.h"
#include "StoredState.h"
#include "Strings.h"
#include "UpdateWindow.h"

UpdateHTTPSocket::UpdateHTTPSocket() { MaximumBodySize = kLargestFeed; }

void UpdateHTTPSocket::Event_PageReceived(const QString&, qint32, const InternetHeaders&, const QByteArray& body)
{
    // A reply cut at the limit is not a feed, even where its beginning would read as one.
    UpdaterEngine::GotXML(body.size() > kLargestFeed ? QByteArray() : body);
}

namespace UpdaterEngine {

QString kNoInternetConnection()
{
    return _GetLocalizedString(QStringLiteral("UpdaterEngine.kNoInternetConnection"), QStringLiteral("No Internet connection available."));
}

void Init(const QString& url)
{
    Module().URL = url;
    Module().regkeyname = MakeRegkeyname(url);
    Module().domainName = findDomainName(url);
    CheckUpdateMac();
    // Read before it is set: the first launch never checks on its own.
    if (SecondLaunchFlag() && !Module().updater)
        SearchUpdate(false);
    setSecondLaunchFlag(true);
}

void SearchUpdate(bool manually)
{
    Module().Manually = manually;
    if (manually)
        setLastUpdateVersion(QString()); // so a manual check offers again what a start-up check keeps quiet about
    if (HasInternetConnection()) {
        Module().updatesocket = std::make_unique<UpdateHTTPSocket>();
        SetSocketProxy(Module().updatesocket.get());
        Module().updatesocket->Get(Module().URL);
        return;
    }
    if (manually)
        MsgBox(kNoInternetConnection());
}

void CheckForUpdates()
{
    if (Module().updater) {
        Module().updater->checkForUpdates();
        return;
    }
    // While an installer downloads, a check would only disturb it (and store an offer never shown): the busy
    // window comes to the front instead.
    if (auto* open = static_cast<parlora::UpdateWindow*>(Window::_GetImplicitWindow(QStringLiteral("UpdateWindow.UpdateWindow")));
        open && open->Downloading()) {
        open->Show();
        return;
    }
    SearchUpdate(true);
}

void CheckUpdateMac()
{
    try {
        const FolderItemPtr executable = Ref<Application>(_GetAppObject())->ExecutableFile();
        const FolderItemPtr folder = executable ? executable->Parent() : nullptr;
        if (!folder)
            throw NilObjectException(QStringLiteral("The executable's folder is nil"));
        const FolderItemPtr f = folder->Child(QStringLiteral("Sparkle.framework"));
        if (f && f->Exists() && SUUpdaterMBS::LoadFramework(f)) {
            Module().updater = std::make_unique<SUUpdaterMBS>();
            Module().updater->checkForUpdatesInBackground();
        }
    } catch (const NSExceptionMBS&) {
        // A framework that fails before its updater exists is not used; one whose background check fails stays.
    } catch (const NilObjectException&) {
    }
}

bool HasInternetConnection() { return DNSNameToAddressMBS(Module().domainName).length() >= 1; }

QString findDomainName(const QString& url)
{
    const int p = Strings::InStr(url, QStringLiteral("//"));
    if (p == 0)
        return {};
    const int q = Strings::InStr(p + 2, url, QStringLiteral("/"));
    if (q == 0)
        return Strings::Mid(url, p + 2);
    return Strings::Mid(url, p + 2, q - p - 2);
}

EngineState& Module()
{
    static EngineState state;
    return state;
}

void ReleaseModuleProperties()
{
    EngineState& state = Module();
    // The objects are released first, in the order of the module's exit routines; then all the rest starts afresh.
    state.updater.reset();
    state.regkeyname = QString();
    state.URL = QString();
    state.updatesocket.reset();
    state.domainName = QString();
    state = EngineState{};
}

} // namespace UpdaterEngine
