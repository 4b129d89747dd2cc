#pragma once
// The preference store in a fresh configuration folder of the test's own (through the folders stand-in).
#include "Recorders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

class ConfigFolderFixture : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        // Fails the test before the configuration path can be set to a folder that was never
        // created.
        ASSERT_TRUE(folder.isValid());
        folders->config = folder.path();
    }

    // The file lies in a Parlora subfolder that does not exist in a fresh folder until a write
    // creates it.
    QString storeFile() const { return folder.path() + QStringLiteral("/Parlora/preferences.json"); }
    void writeStoreFile(const QByteArray& bytes) const { writeFile(storeFile(), bytes); }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        // Creates any missing parent folders first, so writing into Parlora/ works in an empty
        // configuration folder.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A short write fails the test, so a case never runs against a partly written file.
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // A missing or unreadable file reads as an empty array, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
};
