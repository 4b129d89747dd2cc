#pragma once
// What every update-checker test starts from: stand-ins for the desktop services (a private configuration
// folder, so the stored values start empty, and no proxy), the registered application object with a running
// version, a fresh engine (no socket, no framework, flags cleared), and the update window's offer to look at.
#include "AppFixture.h"
#include "FeedReader.h"
#include "StoredState.h"
#include "UpdateWindow.h"
#include "UpdaterEngine.h"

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

class UpdaterFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        App()->ShortVersion = QStringLiteral("1.0");
        folders->executable = folders->path(QStringLiteral("bin/parlora"));
        UpdaterEngine::ReleaseModuleProperties();
    }
    void TearDown() override
    {
        AppFixture::TearDown(); // the update window among the others
        UpdaterEngine::ReleaseModuleProperties();
    }

    // What the update window offers while it is open, as the feed reader gave it: none while it is closed.
    static QList<Offer> offers()
    {
        auto* w = static_cast<parlora::UpdateWindow*>(Window::_GetImplicitWindow(kWindowClass));
        if (!w || !w->Visible())
            return {};
        const QString line = w->control<StaticText>(QStringLiteral("StaticText1"))->Text();
        return {{line.section(QStringLiteral(": "), -1), w->control<HTMLViewer>(QStringLiteral("web"))->URL(), w->DownloadURL,
                 w->DownloadLength, w->DownloadCheckSum}};
    }
    // Closes the update window, so the next offer is seen afresh.
    static void forgetOffer()
    {
        if (Window* w = Window::_GetImplicitWindow(kWindowClass))
            w->Close();
    }
    static inline const QString kWindowClass = QStringLiteral("UpdateWindow.UpdateWindow");
};
