// One reply body in, parsed and walked as the feed socket's reply would be. Offers go to the update window
// (off screen; its release notes request goes to a proxy on loopback that refuses, so no name is looked up),
// messages to a recorder that drops them; the running version is fixed, so items on both sides of it are
// reachable.
#include "App.h"
#include "FeedReader.h"
#include "NetworkPreferences.h"
#include "Services.h"
#include "StoredState.h"
#include "UpdaterEngine.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
class DroppedMessages : public Platform::MessageBoxService {
public:
    void show(const QString&) override {}
};
// A clock that stands still keeps the walk from handing over to the event loop.
class StillClock : public Platform::ClockService {
public:
    qint64 milliseconds() override { return 0; }
    void startTimer(const void*, std::chrono::milliseconds, std::function<void()>) override {} // never due
};
// Every request goes to port 1 on loopback, where nothing answers.
class RefusingProxy : public Platform::ProxySettingsService {
public:
    NetValue read() override
    {
        return NetValue::Dictionary(
            {{"CurrentSet", "/Sets/0"},
             {"Sets", NetValue::Dictionary({{"0", NetValue::Dictionary({{"Network", NetValue::Dictionary({{"Service",
                 NetValue::Dictionary({{"refusing", NetValue::Dictionary({{"__LINK__", "/NetworkServices/refusing"}})}})}})}})}})},
             {"NetworkServices", NetValue::Dictionary({{"refusing", NetValue::Dictionary({{"Proxies",
                 NetValue::Dictionary({{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 1}})}})}})}});
    }
};
// The desktop's folders, with a configuration folder of the run's own.
class FuzzFolders : public Platform::FoldersService {
public:
    explicit FuzzFolders(QString config) : m_desktop(Platform::createDesktopFoldersService()), m_config(std::move(config)) {}
    QString executableFile() override { return m_desktop->executableFile(); }
    QString configFolder() override { return m_config; }
    QString temporaryFolder() override { return m_desktop->temporaryFolder(); }
    bool stagesUnnamedFiles() override { return m_desktop->stagesUnnamedFiles(); }

private:
    std::unique_ptr<Platform::FoldersService> m_desktop;
    QString m_config;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the whole run and never destroyed, like the windows it holds.
    new QApplication(*argc, *argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlora-fuzz"));
    // Offers store the version with a durable write: in memory (/dev/shm) that costs little per run.
    static QTemporaryDir config(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/parlora-fuzz-XXXXXX")
                                                                          : QDir::tempPath() + QStringLiteral("/parlora-fuzz-XXXXXX"));
    Platform::setFolders(std::make_unique<FuzzFolders>(config.path()));
    Platform::setProxySettings(std::make_unique<RefusingProxy>());
    Platform::setMessageBox(std::make_unique<DroppedMessages>());
    Platform::setClock(std::make_unique<StillClock>());
    auto* app = new parlora::App;
    app->ShortVersion = QStringLiteral("1.1");
    _RuntimeRegisterAppObject(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UpdaterEngine::Module().Manually = size % 2 == 1; // both ends of the message step
    UpdaterEngine::GotXML(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Every input starts from the same stored state; writing it only after an offer keeps the runs fast.
    if (UpdaterEngine::Module().FoundUpdate) {
        UpdaterEngine::setLastUpdateVersion(QString());
        // What the offer let go (the notes request it replaced) goes now, within this input.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
