#include "Localization.h"
#include "FolderItem.h"
#include "Report.h"
#include "Services.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <optional>
#include <utility>
#include <vector>

namespace {

// "de_AT.UTF-8@euro" -> "de_AT"; "C" and "POSIX" name no language.
QString languageOf(QString locale)
{
    locale = locale.section(u'.', 0, 0).section(u'@', 0, 0).trimmed();
    if (locale == QStringLiteral("C") || locale == QStringLiteral("POSIX"))
        return {};
    return locale;
}

void addWithBareLanguage(QStringList& out, const QString& language)
{
    if (language.isEmpty() || language.contains(u'/') || language.startsWith(u'.'))
        return;
    if (!out.contains(language))
        out.append(language);
    const QString bare = language.section(u'_', 0, 0);
    if (!bare.isEmpty() && !out.contains(bare))
        out.append(bare);
}

// Catalogs are read once, and again only when their file changes.
struct Catalog {
    QDateTime modified;
    qint64 size = -1;
    QJsonObject entries;
};

const QJsonObject& catalogAt(const QString& path)
{
    static QHash<QString, Catalog> cache;
    static Report::Once unusable("translation catalog");
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    Catalog& catalog = cache[path];
    // The size too: a catalog rewritten within the clock's resolution keeps its time.
    if (catalog.modified.isValid() && catalog.modified == modified && catalog.size == info.size())
        return catalog.entries;
    catalog = {modified, info.size(), {}};
    QFile file(path);
    QJsonParseError error{};
    QJsonDocument document;
    const bool opened = file.open(QIODevice::ReadOnly);
    if (opened)
        document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isObject()) {
        catalog.entries = document.object();
    } else {
        const QString why = !opened ? file.errorString()
                          : error.error != QJsonParseError::NoError ? error.errorString()
                                                                    : QStringLiteral("not a JSON object");
        unusable.say(path.toStdString(), QStringLiteral("%1 is not usable (%2); using the built-in texts").arg(path, why));
    }
    return catalog.entries;
}

// The catalogs of the user's languages, best first, as found on one look-through of the folder: their files
// are known at once, their entries are read the first time a key reaches them (a key the closer language has
// never reads the wider catalog).
class Catalogs {
public:
    static Catalogs find()
    {
        Catalogs out;
        const FolderItemPtr resources = _GetApplicationBundleResources();
        const FolderItemPtr folder = resources ? resources->Child(QStringLiteral("Localizations")) : nullptr;
        if (!folder || !folder->Directory())
            return out;
        for (const QString& language : Localization::CatalogLanguages()) {
            const FolderItemPtr file = folder->Child(language + QStringLiteral(".json"));
            if (file && QFileInfo(file->NativePath()).isFile())
                out.m_files.push_back({file->NativePath(), std::nullopt});
        }
        return out;
    }

    QJsonValue value(const QString& key)
    {
        for (auto& [path, entries] : m_files) {
            if (!entries)
                entries = catalogAt(path);
            // A key the closer language lacks may still be in a wider one ("de_AT", then "de").
            const QJsonValue value = entries->value(key);
            if (value.isString())
                return value;
        }
        return {};
    }

private:
    std::vector<std::pair<QString, std::optional<QJsonObject>>> m_files;
};

// What the open SteadyTexts scopes hold: the catalogs as the outermost one's first look-up found them.
// Texts are looked up on the event-loop thread only.
struct Steady {
    int depth = 0;
    std::optional<Catalogs> catalogs;
};
Steady g_steady;

} // namespace

namespace Localization {

QStringList CatalogLanguages()
{
    Platform::LanguageService& user = Platform::language();
    const QString language = languageOf(user.locale());
    QStringList out;
    if (language.isEmpty())
        return out;
    // The preferences (LANGUAGE) count only while a real locale is chosen, as for the C library.
    for (const QString& entry : user.preferences())
        addWithBareLanguage(out, languageOf(entry));
    addWithBareLanguage(out, language);
    return out;
}

} // namespace Localization

Localization::SteadyTexts::SteadyTexts() { ++g_steady.depth; }

Localization::SteadyTexts::~SteadyTexts()
{
    if (--g_steady.depth == 0)
        g_steady.catalogs.reset();
}

QString _GetLocalizedString(const QString& key, const QString& defaultText)
{
    if (g_steady.depth == 0)
        return Catalogs::find().value(key).toString(defaultText);
    if (!g_steady.catalogs)
        g_steady.catalogs = Catalogs::find();
    return g_steady.catalogs->value(key).toString(defaultText);
}
