#include "Preferences.h"
#include "TemporaryConfigHome.h"

class Preferences : public TemporaryConfigHome {};

TEST_F(Preferences, StoreFollowsTheConfigurationFolderAtEachAccess)
{
    const QString home = folder.filePath(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(home));
    const struct { const char* what; bool set; QString config; QString file; } cases[] = {
        {"XDG_CONFIG_HOME", true, folder.filePath("xdg"), folder.filePath("xdg/Parlora/preferences.json")},
        {"unset", false, {}, home + "/.config/Parlora/preferences.json"},
        {"empty", true, {}, home + "/.config/Parlora/preferences.json"},
        {"relative, so ignored", true, QStringLiteral("relative/xdg"), home + "/.config/Parlora/preferences.json"},
    };
    for (const auto& c : cases) {
        if (c.set)
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(c.config));
        else
            qunsetenv("XDG_CONFIG_HOME");
        CFPreferencesMBS prefs;
        prefs.SetAppValue(NewCFStringMBS("where"), NewCFStringMBS(c.what), prefs.kCFPreferencesCurrentApplication);
        EXPECT_TRUE(prefs.AppSynchronize(prefs.kCFPreferencesCurrentApplication)) << c.what;
        EXPECT_TRUE(QFile::exists(c.file)) << c.what;
        const auto stored = std::dynamic_pointer_cast<const CFStringMBS>(
            prefs.CopyAppValue(NewCFStringMBS("where"), prefs.kCFPreferencesCurrentApplication));
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(stored->Text(), c.what);
    }
}

TEST_F(Preferences, ValuesKeepTheirKindAndNothingSetIsDropped)
{
    {
        CFPreferencesMBS prefs;
        const CFStringRef domain = prefs.kCFPreferencesCurrentApplication;
        prefs.SetAppValue(NewCFStringMBS("text"), NewCFStringMBS("12"), domain);
        prefs.SetAppValue(NewCFStringMBS("number"), std::make_shared<CFNumberMBS>(12), domain);
        prefs.SetAppValue(NewCFStringMBS("flag"), std::make_shared<CFBooleanMBS>(true), domain);
        prefs.SetAppValue(NewCFStringMBS("list"),
                          std::make_shared<CFArrayMBS>(QList<CFObjectRef>{NewCFStringMBS("a"), std::make_shared<CFNumberMBS>(2)}),
                          domain);
        prefs.SetAppValue(NewCFStringMBS("gone"), NewCFStringMBS("soon"), domain);
        prefs.SetAppValue(NewCFStringMBS("gone"), nullptr, domain);
        // No synchronise: the object's end writes what was set.
    }
    CFPreferencesMBS prefs;
    const auto read = [&](const char* key) { return prefs.CopyAppValue(NewCFStringMBS(key), prefs.kCFPreferencesCurrentApplication); };

    const auto text = std::dynamic_pointer_cast<const CFStringMBS>(read("text"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Text(), "12");
    const auto number = std::dynamic_pointer_cast<const CFNumberMBS>(read("number"));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->DoubleValue(), 12);
    EXPECT_FALSE(std::dynamic_pointer_cast<const CFStringMBS>(read("number")));
    const auto flag = std::dynamic_pointer_cast<const CFBooleanMBS>(read("flag"));
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->Value());
    const auto list = std::dynamic_pointer_cast<const CFArrayMBS>(read("list"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<const CFStringMBS>(list->Item(0)));
    EXPECT_TRUE(std::dynamic_pointer_cast<const CFNumberMBS>(list->Item(1)));
    EXPECT_EQ(read("gone"), nullptr);
    EXPECT_EQ(read("never set"), nullptr);
}
