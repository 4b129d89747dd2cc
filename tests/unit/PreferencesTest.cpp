#include "ConfigFolderFixture.h"
#include "Preferences.h"
#include "ScopedEnv.h"

#include <memory>

class Preferences : public ConfigFolderFixture {};

TEST_F(Preferences, StoreFollowsTheConfigurationFolderAtEachAccess)
{
    for (const char* where : {"first", "second"}) {
        folders->config = folder.filePath(QString::fromLatin1(where));
        CFPreferencesMBS prefs;
        prefs.SetAppValue(NewCFStringMBS("where"), NewCFStringMBS(where), prefs.kCFPreferencesCurrentApplication);
        EXPECT_TRUE(prefs.AppSynchronize(prefs.kCFPreferencesCurrentApplication)) << where;
        EXPECT_TRUE(QFile::exists(folders->config + "/Parlora/preferences.json")) << where;
        const auto stored = std::dynamic_pointer_cast<const CFStringMBS>(
            prefs.CopyAppValue(NewCFStringMBS("where"), prefs.kCFPreferencesCurrentApplication));
        ASSERT_TRUE(stored) << where;
        EXPECT_EQ(stored->Text(), where);
    }
}

TEST(DesktopFolders, ConfigurationFolderFollowsXdgConfigHomeElseHome)
{
    QTemporaryDir folder;
    const QString home = folder.filePath(QStringLiteral("home"));
    const ScopedEnv homeVariable("HOME", QFile::encodeName(home));
    const struct { const char* what; std::optional<QByteArray> config; QString expected; } cases[] = {
        {"XDG_CONFIG_HOME", QFile::encodeName(folder.filePath("xdg")), folder.filePath("xdg")},
        {"unset", std::nullopt, home + "/.config"},
        {"empty", QByteArray(), home + "/.config"},
        {"relative, so ignored", QByteArray("relative/xdg"), home + "/.config"},
    };
    const std::unique_ptr<Platform::FoldersService> desktop(Platform::createDesktopFoldersService());
    for (const auto& c : cases) {
        const ScopedEnv config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(desktop->configFolder(), c.expected) << c.what;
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
