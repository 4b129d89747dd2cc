#pragma once
// Recording stand-ins for the platform services, and a fixture that installs them.
#include "NetworkPreferences.h"
#include "Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

struct SpokenText {
    QString text;
    bool interrupt;
    bool operator==(const SpokenText&) const = default;
};

class SpeechRecorder : public Platform::SpeechService {
public:
    void speak(const QString& text, bool interrupt) override { spoken.append({text, interrupt}); }
    QList<SpokenText> spoken;
};

class VolumeRecorder : public Platform::VolumeService {
public:
    double volume() override { return level; }
    void setVolume(double fraction) override
    {
        level = fraction;
        volumeSets.append(fraction);
    }
    bool mute() override { return muted; }
    void setMute(bool m) override
    {
        muted = m;
        muteSets.append(m);
    }
    void setChangeHandler(std::function<void()> handler) override { changed = std::move(handler); }
    // The system volume or mute changed outside the program: the back end tells the handler.
    void changeElsewhere(double newLevel, bool newMuted)
    {
        level = newLevel;
        muted = newMuted;
        if (changed)
            changed();
    }
    std::function<void()> changed;
    double level = 0.0;
    bool muted = false;
    QList<double> volumeSets;
    QList<bool> muteSets;
};

class AlertRecorder : public Platform::AlertService {
public:
    void beep() override
    {
        ++beeps;
        if (failing)
            throw std::runtime_error("no sound");
    }
    int beeps = 0;
    bool failing = false;
};

// The clipboard's owner. It hands over `content`; with `answering` off it does not answer in time (read()
// gives nothing). With `holdLaterReads` on, readLater() leaves its caller waiting until answerHeldReads(),
// or for ever when the test never calls it.
class ClipboardStandIn : public Platform::ClipboardService {
public:
    QString text() override { return read().value_or(QString()); }
    std::optional<QString> read() override
    {
        ++reads;
        return answering ? std::optional<QString>(content) : std::nullopt;
    }
    void readLater(std::function<void(std::optional<QString>)> done) override
    {
        if (holdLaterReads)
            held.append(std::move(done));
        else
            done(read());
    }
    void answerHeldReads()
    {
        const auto waiting = std::exchange(held, {});
        for (const auto& done : waiting)
            done(read());
    }
    QString content;
    int reads = 0;
    bool answering = true;
    bool holdLaterReads = false;
    QList<std::function<void(std::optional<QString>)>> held;
};

class MessageBoxRecorder : public Platform::MessageBoxService {
public:
    void show(const QString& text) override { shown.append(text); }
    QStringList shown;
};

class OpenerRecorder : public Platform::OpenerService {
public:
    int open(const QString& target) override
    {
        opened.append(target);
        return result;
    }
    void show(const QString& url) override { shownUrls.append(url); }
    QStringList opened, shownUrls;
    int result = 0;
};

// Time that moves only when a test moves it: advance() runs the timers that fall due on the way.
class ClockStandIn : public Platform::ClockService {
public:
    qint64 milliseconds() override
    {
        if (whileWaiting)
            whileWaiting(); // a wait that polls the clock: the test moves time on from here
        return now;
    }
    void startTimer(const void* key, std::chrono::milliseconds delay, std::function<void()> due) override
    {
        timers[key] = {now + delay.count(), std::move(due)};
    }
    void advance(qint64 ms)
    {
        const qint64 until = now + ms;
        for (;;) {
            auto next = std::min_element(timers.begin(), timers.end(),
                                         [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
            if (next == timers.end() || next->second.at > until)
                break;
            now = std::max(now, next->second.at);
            const std::function<void()> due = std::move(next->second.due);
            timers.erase(next);
            due(); // may start timers again
        }
        now = until;
    }
    struct Timer {
        qint64 at;
        std::function<void()> due;
    };
    std::map<const void*, Timer> timers;
    std::function<void()> whileWaiting;
    qint64 now = 0;
};

class ResolverStandIn : public Platform::ResolverService {
public:
    QString resolve(const QString& name) override
    {
        asked.append(name);
        if (whileResolving)
            whileResolving(name); // a lookup that takes its time, or fails
        return addresses.value(name);
    }
    QHash<QString, QString> addresses;
    QStringList asked;
    std::function<void(const QString&)> whileResolving;
};

// The machine's folders for one test: a configuration and a temporary folder of its own under a fresh folder,
// and the executable where it really is (so the pictures beside the test program are found) until a test
// points it elsewhere.
class FoldersStandIn : public Platform::FoldersService {
public:
    FoldersStandIn()
        : executable(QCoreApplication::applicationFilePath()), config(root.filePath(QStringLiteral("config"))),
          temporary(root.filePath(QStringLiteral("tmp")))
    {
        QDir().mkpath(temporary);
    }
    QString executableFile() override { return executable; }
    QString configFolder() override { return config; }
    QString temporaryFolder() override { return temporary; }
    bool stagesUnnamedFiles() override { return unnamedFiles; }
    QString path(const QString& relative) const { return root.filePath(relative); } // a path under the fresh folder

    QTemporaryDir root;
    QString executable, config, temporary;
    bool unnamedFiles = true;
};

// The desktop's proxy settings: none until a test gives a tree.
class ProxySettingsStandIn : public Platform::ProxySettingsService {
public:
    NetValue read() override
    {
        ++reads;
        return tree;
    }
    NetValue tree = NetValue::Dictionary();
    int reads = 0;
};

class HeapRecorder : public Platform::HeapService {
public:
    void release() override
    {
        ++releases;
        if (onRelease)
            onRelease();
    }
    int releases = 0;
    std::function<void()> onRelease;
};

// The user's language: the "C" locale (the built-in texts) until a test chooses one.
class LanguageStandIn : public Platform::LanguageService {
public:
    QString locale() override { return localeName; }
    QStringList preferences() override { return preferred; }
    QString localeName = QStringLiteral("C");
    QStringList preferred;
};

// Installs a stand-in for every service before each test and empties every slot after it (the real back end comes
// back at its next use), so no test meets a stand-in another test installed. The registry owns what is installed;
// the pointers below follow it: a test installs another service through use(), never Platform::set...() directly,
// so none of them is left pointing at a service the registry has deleted.
class ServicesFixture : public testing::Test {
protected:
    void SetUp() override
    {
        use(std::make_unique<SpeechRecorder>());
        use(std::make_unique<VolumeRecorder>());
        use(std::make_unique<AlertRecorder>());
        use(std::make_unique<ClipboardStandIn>());
        use(std::make_unique<MessageBoxRecorder>());
        use(std::make_unique<OpenerRecorder>());
        use(std::make_unique<ClockStandIn>());
        use(std::make_unique<ResolverStandIn>());
        use(std::make_unique<FoldersStandIn>());
        use(std::make_unique<ProxySettingsStandIn>());
        use(std::make_unique<HeapRecorder>());
        use(std::make_unique<LanguageStandIn>());
    }
    ~ServicesFixture() override
    {
        use<Platform::SpeechService>(nullptr);
        use<Platform::VolumeService>(nullptr);
        use<Platform::AlertService>(nullptr);
        use<Platform::ClipboardService>(nullptr);
        use<Platform::MessageBoxService>(nullptr);
        use<Platform::OpenerService>(nullptr);
        use<Platform::ClockService>(nullptr);
        use<Platform::ResolverService>(nullptr);
        use<Platform::FoldersService>(nullptr);
        use<Platform::ProxySettingsService>(nullptr);
        use<Platform::HeapService>(nullptr);
        use<Platform::LanguageService>(nullptr);
    }

    // Installs `service` in its slot (nullptr: the real back end, as the program makes it) and points the
    // matching pointer below at it, or at nothing when it is not that pointer's kind of stand-in.
    template <class S>
    S* use(std::unique_ptr<S> service)
    {
        S* const installed = service.get();
        if constexpr (std::is_base_of_v<Platform::SpeechService, S>)
            follow(speech, Platform::setSpeech, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::VolumeService, S>)
            follow(volume, Platform::setVolume, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::AlertService, S>)
            follow(alert, Platform::setAlert, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::ClipboardService, S>)
            follow(clipboard, Platform::setClipboard, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::MessageBoxService, S>)
            follow(messages, Platform::setMessageBox, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::OpenerService, S>)
            follow(opener, Platform::setOpener, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::ClockService, S>)
            follow(clock, Platform::setClock, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::ResolverService, S>)
            follow(resolver, Platform::setResolver, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::FoldersService, S>)
            follow(folders, Platform::setFolders, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::ProxySettingsService, S>)
            follow(proxySettings, Platform::setProxySettings, std::move(service));
        else if constexpr (std::is_base_of_v<Platform::HeapService, S>)
            follow(heap, Platform::setHeap, std::move(service));
        else {
            static_assert(std::is_base_of_v<Platform::LanguageService, S>, "not a platform service");
            follow(language, Platform::setLanguage, std::move(service));
        }
        return installed;
    }

    SpeechRecorder* speech = nullptr;
    VolumeRecorder* volume = nullptr;
    AlertRecorder* alert = nullptr;
    ClipboardStandIn* clipboard = nullptr;
    MessageBoxRecorder* messages = nullptr;
    OpenerRecorder* opener = nullptr;
    ClockStandIn* clock = nullptr;
    ResolverStandIn* resolver = nullptr;
    FoldersStandIn* folders = nullptr;
    ProxySettingsStandIn* proxySettings = nullptr;
    HeapRecorder* heap = nullptr;
    LanguageStandIn* language = nullptr;

private:
    template <class Pointer, class Service, class S>
    static void follow(Pointer*& pointer, void (*set)(std::unique_ptr<Service>), std::unique_ptr<S> service)
    {
        pointer = dynamic_cast<Pointer*>(static_cast<Service*>(service.get()));
        set(std::move(service));
    }
};
