#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <optional>

// Every service of the desktop the program talks to sits behind one small interface here.
// The real back ends are installed once at start-up (InstallRealServices); tests put recorders in their place.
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

class ClockService {
public:
    virtual ~ClockService() = default;
    virtual qint64 milliseconds() = 0; // monotonic
};

class ResolverService {
public:
    virtual ~ResolverService() = default;
    virtual QString resolve(const QString& hostName) = 0; // the address as text, empty when it does not resolve
};

// Installing a service hands over ownership; passing nullptr restores the real back end.
void InstallRealServices();
SpeechService& speech();
VolumeService& volume();
AlertService& alert();
ClipboardService& clipboard();
MessageBoxService& messageBox();
OpenerService& opener();
ClockService& clock();
ResolverService& resolver();
void setSpeech(SpeechService* service);
void setVolume(VolumeService* service);
void setAlert(AlertService* service);
void setClipboard(ClipboardService* service);
void setMessageBox(MessageBoxService* service);
void setOpener(OpenerService* service);
void setClock(ClockService* service);
void setResolver(ResolverService* service);

// How the speech back end hands a text to the speech service: the end of the piece that starts at `from`
// (pieces of bounded length, cut at a line's or a sentence's end where there is one), and one piece as the
// service's message.
qsizetype speechPieceEnd(const QString& text, qsizetype from);
QByteArray speechMessage(QStringView piece);

// Real back ends, each in its own file.
SpeechService* createSpeechDispatcherService();
VolumeService* createPulseVolumeService();
ClipboardService* createDesktopClipboardService();

} // namespace Platform
