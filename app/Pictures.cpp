/*
 * Lazily loads five pictures from the application's resources folder by file name and keeps each
 * one after its first successful read. Each public function forwards to its own cache entry. The
 * testing hook clears all five entries, so the next call reads the folder again.
 */
#include "Pictures.h"
#include "Exceptions.h"
#include "FolderItem.h"

namespace {

struct CachedPicture {
    const char* fileName;
    PicturePtr pic;

    PicturePtr get()
    {
        // A kept picture is returned at once, without touching the resources folder.
        if (pic)
            return pic;
        const FolderItemPtr resources = _GetApplicationBundleResources();
        // With no resources folder, the result is nullptr with nothing kept and nothing thrown; a
        // folder that lacks the named file throws NilObjectException instead.
        if (!resources)
            return nullptr;
        const FolderItemPtr file = resources->Child(QString::fromLatin1(fileName));
        if (!file)
            throw NilObjectException(QStringLiteral("no resource item for %1").arg(QLatin1String(fileName)));
        pic = file->OpenAsPicture(); // a failed read is not remembered
        return pic;
    }
};

CachedPicture g_play25{"Play25x25.png", nullptr};
CachedPicture g_play100{"Play100x100.png", nullptr};
CachedPicture g_stop25{"Stop25x25.png", nullptr};
CachedPicture g_stop100{"Stop100x100.png", nullptr};
CachedPicture g_icon100{"Parlora100x100.png", nullptr};

} // namespace

PicturePtr Play25x25() { return g_play25.get(); }
PicturePtr Play100x100() { return g_play100.get(); }
PicturePtr Stop25x25() { return g_stop25.get(); }
PicturePtr Stop100x100() { return g_stop100.get(); }
PicturePtr Parlora100x100() { return g_icon100.get(); }


void ForgetPicturesForTesting()
{
    for (CachedPicture* cached : {&g_play25, &g_play100, &g_stop25, &g_stop100, &g_icon100})
        cached->pic = nullptr;
}
