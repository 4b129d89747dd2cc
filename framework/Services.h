#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NetValue;

// Every service of the desktop and the system that the program depends on sits behind one small interface here:
// this registry is the one place the program reaches them from. The real back ends are installed once at
// start-up (InstallRealServices); a test replaces any of them with set...(stand-in), which takes it over, and
// set...(nullptr) puts the real one back. Nothing else in the program reads the environment or the machine for them.
namespace Platform {

class SpeechService {
public:
    virtual ~SpeechService() = default;
    // Returns at once; with interrupt set, speech in progress is cut off first.
    virtual void speak(const QString& text, bool interrupt) = 0;
};

// The system output volume and mute. Every call returns at once: reads answer from the state the back end
// keeps, writes go out without waiting for the server. A write of what the reads show is no change.
class VolumeService {
public:
    virtual ~VolumeService() = default;
    virtual double volume() = 0;          // 0.0 .. 1.0 (may exceed 1.0 when the server is boosted)
    virtual void setVolume(double fraction) = 0;
    virtual bool mute() = 0;
    virtual void setMute(bool muted) = 0;
    // Runs the handler on the user-interface thread each time the volume or mute changes elsewhere.
    virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
};

class AlertService {
public:
    virtual ~AlertService() = default;
    virtual void beep() = 0;
};

class ClipboardService {
public:
    virtual ~ClipboardService() = default;
    virtual QString text() = 0; // the empty text when the clipboard holds no text (or did not answer)
    // The clipboard's text, or nothing when its owner did not answer in time: the clipboard then counts
    // as unchanged. Until it returns, the window system's events go on (painting, typing); program
    // handlers wait.
    virtual std::optional<QString> read() { return text(); }
    // The same for the text last selected anywhere (X11's primary selection, pasted by the middle button).
    virtual std::optional<QString> readSelection() { return std::nullopt; }
    // The same read as read(), answered later: `done` gets its result on the event loop's thread, and
    // nothing waits meanwhile, program handlers included. The default reads at once.
    virtual void readLater(std::function<void(std::optional<QString>)> done) { done(read()); }
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual void show(const QString& text) = 0; // modal: returns once the user has dismissed it
};

class OpenerService {
public:
    virtual ~OpenerService() = default;
    // Hands a file path to the desktop and waits for the opener's word, the windows painting meanwhile: 0 when
    // it reported success or is still at work after the wait (it is then left running), else its error code.
    virtual int open(const QString& target) = 0;
    // Hands a link to the desktop and returns at once.
    virtual void show(const QString& url) = 0;
};

// The program's time: a monotonic clock and the timers that run on it, so a test moves both on by hand.
class ClockService {
public:
    virtual ~ClockService() = default;
    virtual qint64 milliseconds() = 0; // monotonic
    // Runs `due` once on the event loop's thread `delay` from now. One timer per key (any address the caller
    // owns): starting it again while it waits drops the earlier `due` and begins the wait afresh.
    virtual void startTimer(const void* key, std::chrono::milliseconds delay, std::function<void()> due) = 0;
};

class ResolverService {
public:
    virtual ~ResolverService() = default;
    virtual QString resolve(const QString& hostName) = 0; // the address as text, empty when it does not resolve
};

// Where things are on this machine. Each answer is asked afresh at each use.
class FoldersService {
public:
    virtual ~FoldersService() = default;
    virtual QString executableFile() = 0;  // the running program's absolute path; empty when unknown
    virtual QString configFolder() = 0;    // the user's configuration folder: XDG_CONFIG_HOME, else ~/.config
    virtual QString temporaryFolder() = 0; // TMPDIR, else /tmp (whether it exists is the caller's to check)
    // Whether a file can be written without a name and named once it is complete (Linux's O_TMPFILE, where the
    // folder's file system has it). False: files are written under their name.
    virtual bool stagesUnnamedFiles() = 0;
};

// The desktop's proxy settings (GNOME's, then the http_proxy variable), laid out as the network preferences
// tree that NetworkPreferences.h describes; read afresh at each call.
class ProxySettingsService {
public:
    virtual ~ProxySettingsService() = default;
    virtual NetValue read() = 0;
};

// The process's heap: gives the free memory back to the system.
class HeapService {
public:
    virtual ~HeapService() = default;
    virtual void release() = 0;
};

// The user's message language, as the session chooses it (the environment: LC_ALL, LC_MESSAGES or LANG, the
// first one set, else the system's locale; LANGUAGE's list of preferences). Read afresh at each call.
class LanguageService {
public:
    virtual ~LanguageService() = default;
    virtual QString locale() = 0;          // "de_AT.UTF-8", "C"
    // Best first ({"de_AT", "fr"}); they count only while the locale names a language.
    virtual QStringList preferences() = 0;
};

// Installing a service hands over ownership; passing nullptr restores the real back end.
void InstallRealServices();
// At the end of the program: ends the services whose work would outlive the process (speech the service is
// still reading for it stops), each waiting on its service briefly at most.
void EndServices();
SpeechService& speech();
VolumeService& volume();
AlertService& alert();
ClipboardService& clipboard();
MessageBoxService& messageBox();
OpenerService& opener();
ClockService& clock();
ResolverService& resolver();
FoldersService& folders();
ProxySettingsService& proxySettings();
HeapService& heap();
LanguageService& language();
void setSpeech(std::unique_ptr<SpeechService> service);
void setVolume(std::unique_ptr<VolumeService> service);
void setAlert(std::unique_ptr<AlertService> service);
void setClipboard(std::unique_ptr<ClipboardService> service);
void setMessageBox(std::unique_ptr<MessageBoxService> service);
void setOpener(std::unique_ptr<OpenerService> service);
void setClock(std::unique_ptr<ClockService> service);
void setResolver(std::unique_ptr<ResolverService> service);
void setFolders(std::unique_ptr<FoldersService> service);
void setProxySettings(std::unique_ptr<ProxySettingsService> service);
void setHeap(std::unique_ptr<HeapService> service);
void setLanguage(std::unique_ptr<LanguageService> service);

// How the speech back end hands a text to the speech service: the end of the piece that starts at `from`
// (pieces of bounded length, cut at a line's or a sentence's end where there is one), and one piece as the
// service's message.
qsizetype speechPieceEnd(const QString& text, qsizetype from);
QByteArray speechMessage(QStringView piece);

// The real back ends, one file each in desktop/: every place the program touches the desktop or the system.
SpeechService* createSpeechDispatcherService();
VolumeService* createPulseVolumeService();
AlertService* createQtAlertService();
MessageBoxService* createQtMessageBoxService();
ClipboardService* createDesktopClipboardService(); // picks one of the two below, or Qt's where neither fits
ClipboardService* createX11ClipboardService();
ClipboardService* createWaylandClipboardService();
OpenerService* createXdgOpenerService();
ClockService* createMonotonicClockService();
ResolverService* createGetAddrInfoResolverService();
FoldersService* createDesktopFoldersService();
ProxySettingsService* createDesktopProxySettingsService();
HeapService* createHeapService();
LanguageService* createEnvironmentLanguageService();

} // namespace Platform
