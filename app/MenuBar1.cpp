/*
 * Builds the menu bar from a table of rows and binds menu item names to the application's command
 * methods. The constructor runs one builder per menu. Each builder scans the whole row table,
 * makes an item of the row's class, fills in its name, text and shortcut, and appends it. A menu's
 * own row goes on the bar; every other row goes onto that menu, which is looked up on the bar by
 * name. The bar is a single object held in a static pointer: the accessor creates it on first
 * call, and the release routine deletes it after detaching it from the application. The handler
 * routine registers one closure per binding row, and each closure calls that row's member on the
 * registered App.
 */
#include "MenuBar1.h"
#include "App.h"

#include <memory>

namespace {

enum class ItemClass { MenuItem, QuitMenuItem, AppleMenuItem };

// The menus and their items in the order they are built and shown. A menu's top item is the row whose
// name is the menu's own; a null shortcut is one never set (the separators).
struct ItemRow {
    const char* menu;
    const char* name;
    ItemClass itemClass;
    const char* text;
    const char* shortcut;
};

// Within its group, each menu's own row must come before its items, because buildMenu appends
// every other row to a menu it expects to find already on the bar.
const ItemRow kItems[] = {
    {"FileMenu", "FileMenu", ItemClass::MenuItem, "&File", ""},
    {"FileMenu", "FileVolumeUp", ItemClass::MenuItem, "Volume Up", "Cmd+Shift+="},
    {"FileMenu", "FileVolumeDown", ItemClass::MenuItem, "Volume Down", "Cmd+Shift+-"},
    {"FileMenu", "FileMuteVolume", ItemClass::MenuItem, "Mute Volume", "Cmd+Shift+M"},
    {"FileMenu", "FileToggleWindow", ItemClass::MenuItem, "Toggle Window", "Cmd+T"},
    {"FileMenu", "FileCloseWindow", ItemClass::MenuItem, "Close Window", "Cmd+W"},
    {"FileMenu", "FileQuit", ItemClass::QuitMenuItem, "&Quit", "Cmd+Q"},
    {"EditMenu", "EditMenu", ItemClass::MenuItem, "&Edit", ""},
    {"EditMenu", "EditUndo", ItemClass::MenuItem, "&Undo", "Cmd+Z"},
    {"EditMenu", "UntitledMenu1", ItemClass::MenuItem, "-", nullptr},
    {"EditMenu", "EditCut", ItemClass::MenuItem, "Cu&t", "Cmd+X"},
    {"EditMenu", "EditCopy", ItemClass::MenuItem, "&Copy", "Cmd+C"},
    {"EditMenu", "EditPaste", ItemClass::MenuItem, "&Paste", "Cmd+V"},
    {"EditMenu", "EditClear", ItemClass::MenuItem, "&Delete", ""},
    {"EditMenu", "UntitledMenu0", ItemClass::MenuItem, "-", nullptr},
    {"EditMenu", "EditSelectAll", ItemClass::MenuItem, "Select &All", "Cmd+A"},
    {"HelpMenu", "HelpMenu", ItemClass::MenuItem, "Help", ""},
    {"HelpMenu", "HelpAboutParlora", ItemClass::AppleMenuItem, "About Parlora...", ""},
    {"HelpMenu", "HelpMinimize", ItemClass::MenuItem, "Minimize...", "Cmd+M"},
    {"HelpMenu", "HelpVisitQMWWebSite", ItemClass::MenuItem, "Visit QMW Web Site...", ""},
    {"HelpMenu", "HelpCheckforUpdates", ItemClass::MenuItem, "Check for Updates...", ""},
};

// The menu commands of the application object, in the order they are bound.
const struct {
    const char* itemName;
    bool (parlora::App::*action)();
} kBindings[] = {
    {"HelpAboutParlora", &parlora::App::HelpAboutParlora_Action},
    {"HelpVisitQMWWebSite", &parlora::App::HelpVisitQMWWebSite_Action},
    {"FileCloseWindow", &parlora::App::FileCloseWindow_Action},
    {"FileVolumeDown", &parlora::App::FileVolumeDown_Action},
    {"FileVolumeUp", &parlora::App::FileVolumeUp_Action},
    {"HelpMinimize", &parlora::App::HelpMinimize_Action},
    {"FileMuteVolume", &parlora::App::FileMuteVolume_Action},
    {"FileToggleWindow", &parlora::App::FileToggleWindow_Action},
    {"HelpCheckforUpdates", &parlora::App::HelpCheckforUpdates_Action},
};

// Only the two special classes get their own subclasses; every other row, MenuItem included, falls
// through to a plain MenuItem.
std::unique_ptr<MenuItem> newItem(ItemClass itemClass)
{
    switch (itemClass) {
    case ItemClass::QuitMenuItem: return std::make_unique<QuitMenuItem>();
    case ItemClass::AppleMenuItem: return std::make_unique<AppleMenuItem>();
    case ItemClass::MenuItem: break;
    }
    return std::make_unique<MenuItem>();
}

// Builds one menu: its top item on the bar, then each of its items on it, found by the top item's name.
void buildMenu(MenuBar& bar, const char* menu)
{
    for (const ItemRow& row : kItems) {
        // Rows of other menus are skipped, so each builder walks all rows and the three builders
        // scan the table three times.
        if (qstrcmp(row.menu, menu) != 0)
            continue;
        auto item = newItem(row.itemClass);
        item->Name = QString::fromLatin1(row.name);
        item->AutoEnable = true;
        item->Text = QString::fromUtf8(row.text);
        if (row.shortcut)
            item->KeyboardShortcut = QString::fromLatin1(row.shortcut);
        // A row whose name equals the menu's name is the menu itself and goes on the bar; every
        // other row is appended to that top item, found by the menu's name.
        if (qstrcmp(row.name, menu) == 0)
            bar.Append(item.release());
        else
            bar.Child(QString::fromLatin1(menu))->Append(item.release());
    }
}

} // namespace

namespace parlora {

MenuBar1* MenuBar1::_implicitInstance = nullptr;

MenuBar1::MenuBar1()
{
    // The bar shows its menus in the order they are appended, so these calls fix the order File,
    // Edit, Help.
    Untitled0();
    Untitled1();
    Untitled2();
}

void MenuBar1::Untitled0() { buildMenu(*this, "FileMenu"); }
void MenuBar1::Untitled1() { buildMenu(*this, "EditMenu"); }
void MenuBar1::Untitled2() { buildMenu(*this, "HelpMenu"); }

// The application drops its reference to the bar only if it still holds this instance, and that
// happens before the delete so it is not left pointing at freed memory. Deleting null when no bar
// was ever built does nothing, and resetting the pointer lets a later accessor call build a new
// bar.
void MenuBar1::_ReleaseImplicitInstance()
{
    if (Application* app = _GetAppObject(); app && app->menuBar() == _implicitInstance)
        app->setMenuBar(nullptr);
    delete _implicitInstance;
    _implicitInstance = nullptr;
}

} // namespace parlora

// Later calls return the same object until the release routine clears the pointer.
parlora::MenuBar1* MenuBar1()
{
    if (!parlora::MenuBar1::_implicitInstance)
        parlora::MenuBar1::_implicitInstance = new parlora::MenuBar1;
    return parlora::MenuBar1::_implicitInstance;
}

void _ApplicationAddMenuHandlers()
{
    for (const auto& binding : kBindings) {
        // The App is looked up through Ref on each pass, before any closure is stored, so the
        // application object must already be registered; start-up creates it just before calling
        // this routine.
        parlora::App* app = &Ref<parlora::App>(::App()).get();
        const auto action = binding.action;
        // The closure keeps the App pointer and the member pointer, so each item name runs its own
        // member on that App.
        app->_AddMenuHandler(QString::fromLatin1(binding.itemName), [app, action] { return (app->*action)(); });
    }
}
