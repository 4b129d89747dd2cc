/*
 * A gtest fixture that gives each test its own temporary folder as XDG_CONFIG_HOME. SetUp saves
 * XDG_CONFIG_HOME and HOME, and TearDown restores them. Helpers read and write the
 * preferences.json file that lives under that folder.
 */
#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Points the preference store at a fresh configuration folder for one test, and puts the environment back after.
class TemporaryConfigHome : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // SetUp leaves HOME as it is, but saving it here means a test that changes HOME gets it
        // back in TearDown.
        saveVariable("XDG_CONFIG_HOME", m_config);
        saveVariable("HOME", m_home);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    }
    void TearDown() override
    {
        restoreVariable("XDG_CONFIG_HOME", m_config);
        restoreVariable("HOME", m_home);
    }

    QString storeFile() const { return folder.path() + QStringLiteral("/Parlora/preferences.json"); }
    void writeStoreFile(const QByteArray& bytes) const { writeFile(storeFile(), bytes); }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        // An ASSERT in a void helper returns only from the helper, so the calling test records the
        // failure and keeps running.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // A missing or unreadable file reads as an empty array, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;

private:
    // set tells an unset variable from one set to empty, because qgetenv returns an empty array
    // for both.
    struct Saved { bool set = false; QByteArray value; };
    static void saveVariable(const char* name, Saved& saved)
    {
        saved.set = qEnvironmentVariableIsSet(name);
        saved.value = qgetenv(name);
    }
    static void restoreVariable(const char* name, const Saved& saved)
    {
        // A variable that was unset before the test is unset again, not left behind as an empty
        // value.
        if (saved.set)
            qputenv(name, saved.value);
        else
            qunsetenv(name);
    }
    Saved m_config, m_home;
};
