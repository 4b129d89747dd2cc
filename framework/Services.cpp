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
