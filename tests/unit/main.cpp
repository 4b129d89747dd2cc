#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing a test stores may land in the real user's configuration.
    // A child process started by a test keeps the folder its parent chose.
    QTemporaryDir configHome;
    if (qEnvironmentVariableIsEmpty("PARLORA_TEST_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        qputenv("PARLORA_TEST_CONFIG_HOME", "1");
    }
    // The desktop's settings (GNOME's proxy among them) in memory only: tests set what they need.
    qputenv("GSETTINGS_BACKEND", "memory");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
