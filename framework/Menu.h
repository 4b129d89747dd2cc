#pragma once
#include "Ref.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

class QMenuBar;
class QWidget;
class Window;

// A menu item of the model the program builds at run time. Windows show it through their own native menu
// bar; the model itself holds no toolkit objects, so one model serves every window that sets it.
class MenuItem : public QObject {
    Q_OBJECT
public:
    MenuItem();
    ~MenuItem() override;

    QString Name;             // handlers are bound by this name, and a menu is found in the bar by it
    QString Text;             // "&" marks the mnemonic letter; "-" makes the item a separator
    QString KeyboardShortcut; // "Cmd+Shift+M": modifier names and the key, joined by "+"; empty for none
    bool AutoEnable = false;

    bool isSeparator() const { return Text == QLatin1String("-"); }

    // The item takes ownership of what is appended to it.
    void Append(MenuItem* item);
    Ref<MenuItem> Child(const QString& name) const; // the direct child of that name, nil when none
    int Count() const { return int(m_children.size()); }
    MenuItem* Item(int index) const { return m_children.value(index); }

    // The layer's own handling of a command that no handler of the program took.
    virtual bool frameworkAction(Window* window);

private:
    QList<MenuItem*> m_children;
};

// The framework's item for the quit command: it ends the application by itself.
class QuitMenuItem : public MenuItem {
    Q_OBJECT
public:
    bool frameworkAction(Window* window) override;
};

// The framework's item for the application menu. On this desktop it stays where the program puts it.
class AppleMenuItem : public MenuItem {
    Q_OBJECT
};

// A menu bar: the menus are its children, each with its items.
class MenuBar : public MenuItem {
    Q_OBJECT
public:
    // A native menu bar showing this model in one window; its commands come from that window.
    QMenuBar* createNativeMenuBar(Window* window) const;
    // The same commands as window-wide shortcuts without a visible bar, for a window that has no menu bar
    // of its own but belongs to an application that has one.
    void addShortcutsTo(Window* window) const;
};

// The key combinations a shortcut text stands for, Cmd as Ctrl. A Shift shortcut on a key whose shifted
// character the keyboard reports instead ("Cmd+Shift+=" arrives as Ctrl+Shift+'+') also gets that form.
// Throws RuntimeException on a text it cannot read.
QList<QKeySequence> ShortcutKeySequences(const QString& shortcutText);

namespace Menus {
// A chosen item's command, delivered as a program handler in its turn. window is the window the command
// came from; nullptr means the frontmost window.
void Choose(MenuItem* item, Window* window);
// Routes a command by the item's name: the window's controls (the focused one first), then the
// application's handlers, then the layer's own handling. True when something handled it.
bool Route(MenuItem& item, Window* window);
}
