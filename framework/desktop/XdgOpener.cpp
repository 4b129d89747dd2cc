#include "Services.h"
#include "Application.h"
#include "Async.h"

#include <QFile>
#include <QProcess>
#include <optional>

namespace Platform {
namespace {

// Links and files go to the desktop's own opener, xdg-open.
class XdgOpener : public OpenerService {
public:
    int open(const QString& target) override
    {
        // The opener and what it starts get the signals as this program found them.
        Async::Child opener({QByteArrayLiteral("xdg-open"), QFile::encodeName(target)}, Async::Child::Signals::AsInherited);
        if (!opener.started())
            return kNotStarted;
        // xdg-open returns once the handler is started. The window goes on painting meanwhile; an opener still
        // at work after the wait (some run the handler in the foreground) counts as started and is left running.
        const qint64 started = Platform::clock().milliseconds();
        while (Platform::clock().milliseconds() - started < kWaitMs) {
            if (const std::optional<int> code = opener.ended())
                return *code;
            BackgroundTask();
        }
        return 0; // reaped whenever it ends, so it leaves no zombie behind
    }
    void show(const QString& url) override { QProcess::startDetached(QStringLiteral("xdg-open"), {url}); }

private:
    static constexpr int kNotStarted = 127; // the shell's code for a command it cannot run
    static constexpr qint64 kWaitMs = 10000;
};

} // namespace

OpenerService* createXdgOpenerService() { return new XdgOpener; }

} // namespace Platform
