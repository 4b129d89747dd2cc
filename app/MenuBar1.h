#pragma once
#include "Menu.h"

namespace parlora {

// The application's one menu bar: File, Edit and Help, built at run time.
class MenuBar1 : public MenuBar {
    Q_OBJECT
public:
    MenuBar1(); // builds the three menus
    void Untitled0(); // File
    void Untitled1(); // Edit
    void Untitled2(); // Help

    // The single instance: nil until the accessor first runs, nil again once released at the end of the run.
    static MenuBar1* _implicitInstance;
    static void _ReleaseImplicitInstance();
};

} // namespace parlora

// The single menu bar, built on the first call.
parlora::MenuBar1* MenuBar1();

// Binds the menu item names to the application's menu commands. Start-up calls it once.
void _ApplicationAddMenuHandlers();
