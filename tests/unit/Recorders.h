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
#include <gtest/gtest.h>
#include <stdexcept>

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

class ClipboardStandIn : public Platform::ClipboardService {
public:
    QString text() override
    {
        ++reads;
        return content;
    }
    QString content;
    int reads = 0;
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

class ClockStandIn : public Platform::ClockService {
public:
    qint64 milliseconds() override { return now; }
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

// Installs a stand-in for every service before each test; the raw pointers stay valid for the test. The real
// one comes back with Platform::set...(nullptr), in the tests of the real back ends.
class ServicesFixture : public testing::Test {
protected:
    void SetUp() override
    {
        Platform::setSpeech(speech = new SpeechRecorder);
        Platform::setVolume(volume = new VolumeRecorder);
        Platform::setAlert(alert = new AlertRecorder);
        Platform::setClipboard(clipboard = new ClipboardStandIn);
        Platform::setMessageBox(messages = new MessageBoxRecorder);
        Platform::setOpener(opener = new OpenerRecorder);
        Platform::setClock(clock = new ClockStandIn);
        Platform::setResolver(resolver = new ResolverStandIn);
        Platform::setFolders(folders = new FoldersStandIn);
        Platform::setProxySettings(proxySettings = new ProxySettingsStandIn);
        Platform::setHeap(heap = new HeapRecorder);
        Platform::setLanguage(language = new LanguageStandIn);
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
};
