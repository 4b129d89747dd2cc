/*
 * Gives the language the environment chooses, and the ordered preferences that LANGUAGE lists.
 */
#include "Services.h"

#include <QLocale>

namespace {

// The language the environment chooses, as the C library reads it.
class EnvironmentLanguage : public Platform::LanguageService {
public:
    QString locale() override
    {
        // Checked in this order, so LC_ALL wins over LC_MESSAGES, which wins over LANG; a variable
        // that is set but empty is passed over.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const QString value = qEnvironmentVariable(name);
            if (!value.isEmpty())
                return value;
        }
        return QLocale::system().name();
    }
    // "de:fr::en" gives de, fr, en, because empty entries are dropped.
    QStringList preferences() override { return qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts); }
};

} // namespace

Platform::LanguageService* Platform::createEnvironmentLanguageService() { return new EnvironmentLanguage; }
