/*
 * Extends the services fixture so that every test runs with the application object registered, and
 * leaves no window open behind it: teardown closes every open window and then runs the pending
 * deferred deletions.
 */
#pragma once
// A registered application object and no main window left over between tests.
#include "App.h"
#include "ParloraWindow.h"
#include "Recorders.h"

#include <QCoreApplication>

class AppFixture : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        // Registers only when none exists yet, so one object serves every later test in the same
        // process.
        if (!App())
            _RuntimeRegisterAppObject(new parlora::App);
    }
    void TearDown() override
    {
        for (Window* w : Window::openWindows())
            w->Close();
        // Deletions scheduled by the closes would otherwise wait for an event loop; running them
        // now frees those objects before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Looks the main window up by its implicit name without building it, unlike asking for it
    // through Parlora(), which builds it on demand.
    static Window* openMainWindow() { return Window::_GetImplicitWindow(QStringLiteral("Parlora.Parlora")); }
};
