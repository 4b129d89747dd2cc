#pragma once
#include <QString>
#include <QStringList>

// The text for a key in the application's translation catalog, or the default when there is none.
//
// A catalog is a JSON object of key -> text in <resources folder>/Localizations/<language>.json, for
// instance Localizations/de.json holding {"UpdateWindow.kInstall": "Installieren"}. The language is the
// user's message language (Platform::language()): the entries of its list of preferences, then its locale,
// each tried as given ("de_AT") and then as its bare language ("de"). The "C" and "POSIX" locales use the
// default texts. A key missing from one catalog is looked up in the next; where none has it as a text, the
// default is used. A catalog that cannot be read is reported once on stderr.
QString _GetLocalizedString(const QString& key, const QString& defaultText);

namespace Localization {
// The catalog names tried, best first, for the user's language ("de_AT", "de").
QStringList CatalogLanguages();

// While one of these lives (the outermost of nested ones counts), texts come from the catalogs as its first
// look-up found them: a loop that asks for the same texts again, like the update feed's walk, touches the file
// system once instead of at every turn. A catalog changed meanwhile is seen by the first look-up after it ends,
// so hold one for one program handler at most.
class SteadyTexts {
public:
    SteadyTexts();
    ~SteadyTexts();
    SteadyTexts(const SteadyTexts&) = delete;
    SteadyTexts& operator=(const SteadyTexts&) = delete;
};
}
