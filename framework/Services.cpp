/*
 * Holds one instance of each platform service and builds it lazily. It hands out that instance
 * through accessor and setter functions. The program-wide helpers below are built on top of them:
 * speech, beep, volume, message box, links, ticks, DNS and MD5. A Slot owns its service, and get()
 * builds the real back end on first use. A setter destroys the previous service; passing nullptr
 * empties the slot, so the next get() builds the real one again.
 */
#include "Services.h"
#include "Application.h"
#include "Platform.h"
#include "Strings.h"

#include <QCryptographicHash>
#include <memory>

namespace Platform {
namespace {

template <class T>
struct Slot {
    std::unique_ptr<T> installed;
    // A plain function pointer; the capture-less lambdas below convert to it.
    std::unique_ptr<T> (*makeReal)();
    T& get()
    {
        if (!installed)
            installed = makeReal();
        return *installed;
    }
    void set(std::unique_ptr<T> service) { installed = std::move(service); }
};

// Every slot starts empty, so no back end exists until its accessor or setter is first called.
Slot<SpeechService> g_speech{nullptr, [] { return std::unique_ptr<SpeechService>(createSpeechDispatcherService()); }};
Slot<VolumeService> g_volume{nullptr, [] { return std::unique_ptr<VolumeService>(createPulseVolumeService()); }};
Slot<AlertService> g_alert{nullptr, [] { return std::unique_ptr<AlertService>(createQtAlertService()); }};
Slot<ClipboardService> g_clipboard{nullptr, [] { return std::unique_ptr<ClipboardService>(createDesktopClipboardService()); }};
Slot<MessageBoxService> g_messageBox{nullptr, [] { return std::unique_ptr<MessageBoxService>(createQtMessageBoxService()); }};
Slot<OpenerService> g_opener{nullptr, [] { return std::unique_ptr<OpenerService>(createXdgOpenerService()); }};
Slot<ClockService> g_clock{nullptr, [] { return std::unique_ptr<ClockService>(createMonotonicClockService()); }};
Slot<ResolverService> g_resolver{nullptr, [] { return std::unique_ptr<ResolverService>(createGetAddrInfoResolverService()); }};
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
    // Building these now starts their background connections and the clock before any window asks
    // for them. The other services wait for their first use.
    g_volume.get();
    g_clock.get();
}

// Emptying the slot destroys the speech service, and its destructor does the ending work. A later
// speech() call would build a fresh one.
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
void setSpeech(std::unique_ptr<SpeechService> s) { g_speech.set(std::move(s)); }
void setVolume(std::unique_ptr<VolumeService> s) { g_volume.set(std::move(s)); }
void setAlert(std::unique_ptr<AlertService> s) { g_alert.set(std::move(s)); }
void setClipboard(std::unique_ptr<ClipboardService> s) { g_clipboard.set(std::move(s)); }
void setMessageBox(std::unique_ptr<MessageBoxService> s) { g_messageBox.set(std::move(s)); }
void setOpener(std::unique_ptr<OpenerService> s) { g_opener.set(std::move(s)); }
void setClock(std::unique_ptr<ClockService> s) { g_clock.set(std::move(s)); }
void setResolver(std::unique_ptr<ResolverService> s) { g_resolver.set(std::move(s)); }
void setFolders(std::unique_ptr<FoldersService> s) { g_folders.set(std::move(s)); }
void setProxySettings(std::unique_ptr<ProxySettingsService> s) { g_proxySettings.set(std::move(s)); }
void setHeap(std::unique_ptr<HeapService> s) { g_heap.set(std::move(s)); }
void setLanguage(std::unique_ptr<LanguageService> s) { g_language.set(std::move(s)); }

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
    // The product is taken in 64 bits, so it cannot overflow. For example, 1500 ms gives 1500 * 60
    // / 1000 = 90. Only the low 32 bits are kept, so 2^31 ticks (about 414 days) comes back as
    // -2^31.
    return qint32(quint32(quint64(ticks)));
}

// Returns the resolver's text unchanged, which is empty when the name does not resolve.
QString DNSNameToAddressMBS(const QString& hostName) { return Platform::resolver().resolve(hostName); }

QString MD5StringMBS(const QByteArray& data)
{
    // The result is always 32 lowercase hexadecimal digits, including for empty data.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}
