#pragma once
// A fresh application object with the menu bar and its command bindings, as start-up leaves them, over the
// recording services. Every window a test opens is closed again afterwards, and the update engine it may have
// started is released.
#include "App.h"
#include "MenuBar1.h"
#include "Recorders.h"
#include "UpdaterEngine.h"
#include "Window.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>

class MenuFixture : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        registerFreshApp();
    }
    // A new application object in place of the test's current one, as start-up registers it.
    void registerFreshApp()
    {
        delete app;
        app = new parlora::App;
        app->setMenuBar(::MenuBar1());
        _RuntimeRegisterAppObject(app);
        _ApplicationAddMenuHandlers();
    }
    void TearDown() override
    {
        for (Window* w : Window::openWindows())
            w->Close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UpdaterEngine::ReleaseModuleProperties();
        delete app;
    }

    // Chooses a menu item in a window, as a click on it in that window's menu does.
    static void choose(Window* window, const QString& itemName)
    {
        auto* action = window->nativeWindow()->findChild<QAction*>(itemName);
        ASSERT_NE(action, nullptr) << itemName.toStdString();
        action->trigger();
    }
    static MenuItem* item(const QString& menu, const QString& name) { return ::MenuBar1()->Child(menu)->Child(name).data(); }

    parlora::App* app = nullptr;
};
