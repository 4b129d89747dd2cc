#include "Localization.h"
#include "FolderItem.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <cstdio>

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
    QJsonObject entries;
};

const QJsonObject& catalogAt(const QString& path)
{
    static QHash<QString, Catalog> cache;
    static QSet<QString> reported;
    const QDateTime modified = QFileInfo(path).lastModified();
    Catalog& catalog = cache[path];
    if (catalog.modified.isValid() && catalog.modified == modified)
        return catalog.entries;
    catalog = {modified, {}};
    QFile file(path);
    QJsonParseError error{};
    QJsonDocument document;
    const bool opened = file.open(QIODevice::ReadOnly);
    if (opened)
        document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isObject()) {
        catalog.entries = document.object();
    } else if (!reported.contains(path)) {
        reported.insert(path);
        const QString why = !opened ? file.errorString()
                          : error.error != QJsonParseError::NoError ? error.errorString()
                                                                    : QStringLiteral("not a JSON object");
        std::fprintf(stderr, "parlora: translation catalog %s is not usable (%s); using the built-in texts\n",
                     qPrintable(path), qPrintable(why));
    }
    return catalog.entries;
}

} // namespace

namespace Localization {

QStringList CatalogLanguages()
{
    const char* const localeVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QString locale;
    for (const char* name : localeVariables) {
        locale = qEnvironmentVariable(name);
        if (!locale.isEmpty())
            break;
    }
    if (locale.isEmpty())
        locale = QLocale::system().name();
    const QString language = languageOf(locale);
    QStringList out;
    if (language.isEmpty())
        return out;
    // LANGUAGE is a list of preferences that counts only while a real locale is chosen.
    for (const QString& entry : qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts))
        addWithBareLanguage(out, languageOf(entry));
    addWithBareLanguage(out, language);
    return out;
}

} // namespace Localization

QString _GetLocalizedString(const QString& key, const QString& defaultText)
{
    const FolderItemPtr resources = _GetApplicationBundleResources();
    const FolderItemPtr folder = resources ? resources->Child(QStringLiteral("Localizations")) : nullptr;
    if (!folder || !folder->Directory())
        return defaultText;
    for (const QString& language : Localization::CatalogLanguages()) {
        const FolderItemPtr file = folder->Child(language + QStringLiteral(".json"));
        if (!file || !QFileInfo(file->NativePath()).isFile())
            continue;
        // A key the closer language lacks may still be in a wider one ("de_AT", then "de").
        const QJsonValue value = catalogAt(file->NativePath()).value(key);
        if (value.isString())
            return value.toString();
    }
    return defaultText;
}
