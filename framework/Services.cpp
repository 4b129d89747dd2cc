#include "Services.h"
#include "Application.h"
#include "Platform.h"
#include "Strings.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platform {
namespace {

class QtAlert : public AlertService {
public:
    void beep() override { QApplication::beep(); }
};

class QtMessageBox : public MessageBoxService {
public:
    void show(const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
        box.exec();
    }
};

// Links and files go to the desktop's own opener, xdg-open.
class XdgOpener : public OpenerService {
public:
    int open(const QString& target) override
    {
        const QByteArray program = QByteArrayLiteral("xdg-open");
        const QByteArray path = QFile::encodeName(target);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(path.constData()), nullptr};
        // The opener and what it starts get the signals as a fresh process has them (this one ignores SIGPIPE).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, program.constData(), nullptr, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0)
            return kNotStarted;
        // xdg-open returns once the handler is started. The window goes on painting meanwhile; an opener still
        // at work after the wait (some run the handler in the foreground) counts as started and is left running.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kWaitMs) {
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : kEndedAbnormally;
            if (ended < 0 && errno != EINTR)
                return 0; // reaped elsewhere: its word is lost, but it was started
            BackgroundTask();
        }
        // Reaped whenever it ends, so it leaves no zombie behind.
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return 0;
    }
    void show(const QString& url) override { QProcess::startDetached(QStringLiteral("xdg-open"), {url}); }

private:
    static constexpr int kNotStarted = 127; // the shell's code for a command it cannot run
    static constexpr int kEndedAbnormally = 128;
    static constexpr qint64 kWaitMs = 10000;
};

class MonotonicClock : public ClockService {
public:
    MonotonicClock() { m_timer.start(); }
    qint64 milliseconds() override { return m_timer.elapsed(); }

private:
    QElapsedTimer m_timer;
};

class GetAddrInfoResolver : public ResolverService {
public:
    QString resolve(const QString& hostName) override
    {
        QString host = hostName;
        // A "user@" before the host and a ":port" after it are not part of the name.
        if (const qsizetype at = host.lastIndexOf(u'@'); at >= 0)
            host = host.mid(at + 1);
        if (host.startsWith(u'[')) {
            const qsizetype close = host.indexOf(u']');
            host = close > 0 ? host.mid(1, close - 1) : host.mid(1);
        } else if (host.count(u':') == 1) {
            host = host.left(host.indexOf(u':'));
        }
        if (host.isEmpty())
            return {};
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &result) != 0 || !result)
            return {};
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (result->ai_family == AF_INET)
            address = &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
        else if (result->ai_family == AF_INET6)
            address = &reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_addr;
        QString out;
        if (address && inet_ntop(result->ai_family, address, text, sizeof text))
            out = QString::fromLatin1(text);
        freeaddrinfo(result);
        return out;
    }
};

template <class T>
struct Slot {
    std::unique_ptr<T> installed;
    std::unique_ptr<T> (*makeReal)();
    T& get()
    {
        if (!installed)
            installed = makeReal();
        return *installed;
    }
    void set(T* service) { installed.reset(service); }
};

Slot<SpeechService> g_speech{nullptr, [] { return std::unique_ptr<SpeechService>(createSpeechDispatcherService()); }};
Slot<VolumeService> g_volume{nullptr, [] { return std::unique_ptr<VolumeService>(createPulseVolumeService()); }};
Slot<AlertService> g_alert{nullptr, [] { return std::unique_ptr<AlertService>(new QtAlert); }};
Slot<ClipboardService> g_clipboard{nullptr, [] { return std::unique_ptr<ClipboardService>(createDesktopClipboardService()); }};
Slot<MessageBoxService> g_messageBox{nullptr, [] { return std::unique_ptr<MessageBoxService>(new QtMessageBox); }};
Slot<OpenerService> g_opener{nullptr, [] { return std::unique_ptr<OpenerService>(new XdgOpener); }};
Slot<ClockService> g_clock{nullptr, [] { return std::unique_ptr<ClockService>(new MonotonicClock); }};
Slot<ResolverService> g_resolver{nullptr, [] { return std::unique_ptr<ResolverService>(new GetAddrInfoResolver); }};
Slot<FoldersService> g_folders{nullptr, [] { return std::unique_ptr<FoldersService>(createDesktopFoldersService()); }};
Slot<ProxySettingsService> g_proxySettings{nullptr,
                                           [] { return std::unique_ptr<ProxySettingsService>(createDesktopProxySettingsService()); }};
Slot<HeapService> g_heap{nullptr, [] { return std::unique_ptr<HeapService>(createHeapService()); }};
Slot<LanguageService> g_language{nullptr,
                                  [] { return std::unique_ptr<LanguageService>(createEnvironmentLanguageService()); }};

} // namespace

void InstallRealServices()
{
    // Speech and volume connect in the background, so start them before the first window needs them.
    g_speech.get();
    g_volume.get();
    g_clock.get();
}

void EndServices() { g_speech.set(nullptr); }

SpeechService& speech() { return g_speech.get(); }
VolumeService& volume() { return g_volume.get(); }
AlertService& alert() { return g_alert.get(); }
ClipboardService& clipboard() { return g_clipboard.get(); }
MessageBoxService& messageBox() { return g_messageBox.get(); }
OpenerService& opener() { return g_opener.get(); }
ClockService& clock() { return g_clock.get(); }
ResolverService& resolver() { return g_resolver.get(); }
FoldersService& folders() { return g_folders.get(); }
ProxySettingsService& proxySettings() { return g_proxySettings.get(); }
HeapService& heap() { return g_heap.get(); }
LanguageService& language() { return g_language.get(); }
void setSpeech(SpeechService* s) { g_speech.set(s); }
void setVolume(VolumeService* s) { g_volume.set(s); }
void setAlert(AlertService* s) { g_alert.set(s); }
void setClipboard(ClipboardService* s) { g_clipboard.set(s); }
void setMessageBox(MessageBoxService* s) { g_messageBox.set(s); }
void setOpener(OpenerService* s) { g_opener.set(s); }
void setClock(ClockService* s) { g_clock.set(s); }
void setResolver(ResolverService* s) { g_resolver.set(s); }
void setFolders(FoldersService* s) { g_folders.set(s); }
void setProxySettings(ProxySettingsService* s) { g_proxySettings.set(s); }
void setHeap(HeapService* s) { g_heap.set(s); }
void setLanguage(LanguageService* s) { g_language.set(s); }

} // namespace Platform

void Speak(const QString& text, bool interrupt) { Platform::speech().speak(text, interrupt); }
void Beep() { Platform::alert().beep(); }
double GetSoundVolumeMBS() { return Platform::volume().volume(); }
void SetSoundVolumeMBS(double fraction) { Platform::volume().setVolume(fraction); }
bool GetSoundMuteMBS() { return Platform::volume().mute(); }
void SetSoundMuteMBS(bool muted) { Platform::volume().setMute(muted); }
void SetSoundChangeHandler(std::function<void()> handler)
{
    // The change waits its turn like any other event, so it never lands inside a running handler.
    Platform::volume().setChangeHandler([handler = std::move(handler)] { Dispatch::post(handler); });
}
void MsgBox(const QString& text) { Platform::messageBox().show(text); }
void ShowURL(const QString& url) { Platform::opener().show(url); }

qint32 Ticks()
{
    // 60 a second; wraps around like the signed 32-bit counter it stands for.
    const qint64 ticks = Platform::clock().milliseconds() * 60 / 1000;
    return qint32(quint32(quint64(ticks)));
}

QString DNSNameToAddressMBS(const QString& hostName) { return Platform::resolver().resolve(hostName); }

QString MD5StringMBS(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}
