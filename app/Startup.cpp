#include "Startup.h"
#include "App.h"
#include "Application.h"
#include "BuildSettings.h"
#include "MenuBar1.h"
#include "ParloraWindow.h"
#include "Services.h"
#include "UpdaterEngine.h"

#include <QCoreApplication>
#include <functional>

namespace {
// The framework's initialisation: sets up its services and calls the start-up routine back once.
void _RunFrameworkInitialization(const std::function<void()>& startup)
{
    startup();
}
} // namespace

int _Main()
{
    int exitCode = 0;
    try {
        std::function<void()> callback = _Startup;
        _RunFrameworkInitialization(callback);
        callback = nullptr;
        exitCode = _RuntimeRun();
    } catch (const std::exception& error) {
        Dispatch::reportUncaught(error);
    } catch (...) {
        Dispatch::reportUnknownUncaught();
    }
    _ReleaseModuleObjects();
    return exitCode;
}

void _Startup()
{
    // The platform services this layer stands on: speech and volume start connecting now.
    Platform::InstallRealServices();
    _InitFileTypes();
    _NewAppInstance();
    _ApplicationAddMenuHandlers();
    _MakeDefaultView();
}

void _InitFileTypes() {} // Parlora opens no documents.

void _NewAppInstance()
{
    auto* app = new parlora::App;
    app->MajorVersion = PARLORA_MAJOR_VERSION;
    app->MinorVersion = PARLORA_MINOR_VERSION;
    app->ShortVersion = QStringLiteral(PARLORA_SHORT_VERSION);
    app->setParent(QCoreApplication::instance());
    app->setMenuBar(::MenuBar1());
    _RuntimeRegisterAppObject(app);
}

void _MakeDefaultView() { (void)::Parlora(); }

void _ReleaseModuleObjects()
{
    Platform::EndServices();
    parlora::MenuBar1::_ReleaseImplicitInstance();
    UpdaterEngine::ReleaseModuleProperties();
}

