#pragma once
// What every update-checker test starts from: recorders for the desktop services, a registered application
// object with a running version, a fresh engine (no socket, no framework, flags cleared), empty stored values
// in a private config folder, and offers recorded instead of opening the update window.
#include "App.h"
#include "FeedReader.h"
#include "FolderItem.h"
#include "Recorders.h"
#include "StoredState.h"
#include "UpdaterEngine.h"

#include <QTemporaryDir>
#include <ostream>

struct Offer {
    QString version, notesURL, downloadURL;
    qint32 length = 0;
    QString digest;
    bool operator==(const Offer&) const = default;
};
inline void PrintTo(const Offer& o, std::ostream* out)
{
    *out << "{" << o.version.toStdString() << ", notes " << o.notesURL.toStdString() << ", url "
         << o.downloadURL.toStdString() << ", length " << o.length << ", digest " << o.digest.toStdString() << "}";
}

class UpdaterFixture : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        // Whatever proxy the machine names, a unit test's request stays on loopback.
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        if (!App())
            _RuntimeRegisterAppObject(new parlora::App);
        App()->ShortVersion = QStringLiteral("1.0");
        FolderItem::SetExecutableFileForTesting(home.filePath(QStringLiteral("bin/parlora")));
        UpdaterEngine::ReleaseModuleProperties();
        UpdaterEngine::setLastUpdateVersion(QString());
        UpdaterEngine::SavePrefValue(QStringLiteral("SecondLaunchFlag"), QString());
        savedOffer = UpdaterEngine::OfferUpdate;
        UpdaterEngine::OfferUpdate = [this](const QString& version, const QString& notes, const QString& url, qint32 length,
                                            const QString& digest) { offers.append({version, notes, url, length, digest}); };
    }
    void TearDown() override
    {
        UpdaterEngine::OfferUpdate = savedOffer;
        UpdaterEngine::ReleaseModuleProperties();
        FolderItem::SetExecutableFileForTesting(QString());
        if (savedConfigHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }

    QTemporaryDir home;
    QByteArray savedConfigHome;
    QList<Offer> offers;
    UpdaterEngine::OfferHandler savedOffer;
};
