// One reply body in, parsed and walked as the feed socket's reply would be. Offers and messages go to
// recorders that drop them; the running version is fixed, so items on both sides of it are reachable.
#include "App.h"
#include "FeedReader.h"
#include "Services.h"
#include "StoredState.h"
#include "UpdaterEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace {
class DroppedMessages : public Platform::MessageBoxService {
public:
    void show(const QString&) override {}
};
// A clock that stands still keeps the walk from handing over to the event loop.
class StillClock : public Platform::ClockService {
public:
    qint64 milliseconds() override { return 0; }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlora-fuzz"));
    // Offers store the version with a durable write: in memory (/dev/shm) that costs little per run.
    static QTemporaryDir config(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/parlora-fuzz-XXXXXX")
                                                                          : QDir::tempPath() + QStringLiteral("/parlora-fuzz-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    Platform::setMessageBox(new DroppedMessages);
    Platform::setClock(new StillClock);
    auto* app = new parlora::App;
    app->ShortVersion = QStringLiteral("1.1");
    _RuntimeRegisterAppObject(app);
    UpdaterEngine::OfferUpdate = [](const QString&, const QString&, const QString&, qint32, const QString&) {};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UpdaterEngine::Module().Manually = size % 2 == 1; // both ends of the message step
    UpdaterEngine::GotXML(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Every input starts from the same stored state; writing it only after an offer keeps the runs fast.
    if (UpdaterEngine::Module().FoundUpdate)
        UpdaterEngine::setLastUpdateVersion(QString());
    return 0;
}
