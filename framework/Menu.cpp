/*
 * Keeps the program's menu model as a tree of named items, each owning its children through Qt
 * parenting. It turns that model into a per-window QMenuBar, or into bare window shortcuts, with
 * shortcut text parsed into key sequences. Each triggered action posts its item through
 * Menus::Choose. Menus::Route then offers the item's name to the window's controls (focused one
 * first), then to the application, then to the item's own frameworkAction. For the standard Edit
 * names, that last step acts on the focused text widget itself.
 */
#include "Menu.h"
#include "Application.h"
#include "Controls.h"
#include "Services.h"
#include "Window.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

// ---- Items ----

MenuItem::MenuItem() = default;
MenuItem::~MenuItem() = default; // children are QObject children

void MenuItem::Append(MenuItem* item)
{
    // A null item throws; otherwise setParent makes the appended item go when this one is deleted.
    if (!item)
        throw NilObjectException(QStringLiteral("no menu item to append to '%1'").arg(Name));
    item->setParent(this);
    m_children.append(item);
}

// A linear search of direct children only; with duplicate names the first appended wins.
Ref<MenuItem> MenuItem::Child(const QString& name) const
{
    for (MenuItem* child : m_children)
        if (child->Name == name)
            return child;
    return {};
}

namespace {

enum class EditCommand { Undo, Cut, Copy, Paste, Clear, SelectAll };

// The Edit items the layer serves itself, by the names programs give them.
const struct {
    const char* name;
    EditCommand command;
} kEditItems[] = {
    {"EditUndo", EditCommand::Undo},   {"EditCut", EditCommand::Cut},     {"EditCopy", EditCommand::Copy},
    {"EditPaste", EditCommand::Paste}, {"EditClear", EditCommand::Clear}, {"EditSelectAll", EditCommand::SelectAll},
};

// QPlainTextEdit and QTextEdit (and so QTextBrowser) share these operations without a common base.
template <class Edit>
void applyEdit(Edit* edit, EditCommand command, TextArea* area)
{
    // Read once: Undo, Paste and Clear do nothing on a read-only control.
    const bool editable = !edit->isReadOnly();
    switch (command) {
    case EditCommand::Undo:
        if (editable)
            edit->undo();
        break;
    case EditCommand::Cut: edit->cut(); break; // a read-only control keeps its text
    case EditCommand::Copy: edit->copy(); break;
    case EditCommand::Paste:
        if (!editable)
            break;
        // A text area pastes through the layer's clipboard, as its own Paste does. The read does not hold the
        // program's handlers (a slow owner may take seconds): the text goes in by a handler of its own once
        // it has come.
        if (area)
            Platform::clipboard().readLater([target = QPointer<TextArea>(area)](std::optional<QString> text) {
                // The clipboard reply is posted again so the insert runs as a program event. The
                // QPointer drops the text if the area was destroyed while the read was pending.
                Dispatch::post([target, text = std::move(text)] {
                    if (target)
                        target->Insert(text);
                });
            });
        else
            edit->paste();
        break;
    case EditCommand::Clear:
        if (editable) {
            // The cursor is a copy, so removing through it edits the document and setTextCursor
            // puts the updated cursor back on the control.
            QTextCursor cursor = edit->textCursor();
            cursor.removeSelectedText();
            edit->setTextCursor(cursor);
        }
        break;
    case EditCommand::SelectAll: edit->selectAll(); break;
    }
}

// Null when there is no window or it has no native window yet.
QWidget* focusedWidget(Window* window)
{
    QMainWindow* native = window ? window->nativeWindow() : nullptr;
    return native ? native->focusWidget() : nullptr;
}

} // namespace

// Only the six Edit names are handled here, and any of them returns true even when the focus is no
// text edit. For example, EditPaste with a line edit focused does nothing but still counts as
// handled. area is the TextArea control whose widget has the focus; if several controls match, the
// last one wins.
bool MenuItem::frameworkAction(Window* window)
{
    for (const auto& row : kEditItems) {
        if (Name != QLatin1String(row.name))
            continue;
        QWidget* focus = focusedWidget(window);
        TextArea* area = nullptr;
        if (window)
            for (Control* c : window->controls())
                if (c->widget() == focus)
                    area = qobject_cast<TextArea*>(c);
        // Only a plain-text edit gets the TextArea, so only it pastes through the layer's
        // clipboard; a rich edit uses its own paste.
        if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
            applyEdit(plain, row.command, area);
        else if (auto* rich = qobject_cast<QTextEdit*>(focus))
            applyEdit(rich, row.command, nullptr);
        return true;
    }
    return false;
}

bool QuitMenuItem::frameworkAction(Window*)
{
    // Handled here without asking any other handler, as the last step of routing.
    Quit(0);
    return true;
}

// ---- Shortcuts ----

namespace {

// Names are matched case-insensitively; Cmd and Command both mean Control, and Option means Alt.
const struct {
    const char* name;
    Qt::KeyboardModifier modifier;
} kModifiers[] = {
    {"Cmd", Qt::ControlModifier}, {"Command", Qt::ControlModifier}, {"Ctrl", Qt::ControlModifier},
    {"Shift", Qt::ShiftModifier}, {"Option", Qt::AltModifier},      {"Alt", Qt::AltModifier},
};

// What Shift makes of a key on a US keyboard: the key event then names the shifted character.
const struct {
    Qt::Key key, shifted;
} kShiftedKeys[] = {
    {Qt::Key_QuoteLeft, Qt::Key_AsciiTilde}, {Qt::Key_1, Qt::Key_Exclam},       {Qt::Key_2, Qt::Key_At},
    {Qt::Key_3, Qt::Key_NumberSign},         {Qt::Key_4, Qt::Key_Dollar},       {Qt::Key_5, Qt::Key_Percent},
    {Qt::Key_6, Qt::Key_AsciiCircum},        {Qt::Key_7, Qt::Key_Ampersand},    {Qt::Key_8, Qt::Key_Asterisk},
    {Qt::Key_9, Qt::Key_ParenLeft},          {Qt::Key_0, Qt::Key_ParenRight},   {Qt::Key_Minus, Qt::Key_Underscore},
    {Qt::Key_Equal, Qt::Key_Plus},           {Qt::Key_BracketLeft, Qt::Key_BraceLeft},
    {Qt::Key_BracketRight, Qt::Key_BraceRight}, {Qt::Key_Backslash, Qt::Key_Bar}, {Qt::Key_Semicolon, Qt::Key_Colon},
    {Qt::Key_Apostrophe, Qt::Key_QuoteDbl},  {Qt::Key_Comma, Qt::Key_Less},     {Qt::Key_Period, Qt::Key_Greater},
    {Qt::Key_Slash, Qt::Key_Question},
};

RuntimeException badShortcut(const QString& text, const QString& why)
{
    return RuntimeException(QStringLiteral("keyboard shortcut '%1': %2").arg(text, why));
}

} // namespace

// For example, "Cmd+Shift+=" gives keyText "=", modifiers Ctrl|Shift and key Key_Equal. The result
// is then Ctrl+Shift+= followed by Ctrl+Shift++ from kShiftedKeys. Empty text means no shortcut,
// not an error.
QList<QKeySequence> ShortcutKeySequences(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The key comes last; it may itself be "+".
    QString keyText, modifierText;
    // For "Cmd++" the key is "+" and the modifier text is "Cmd" once the joining "+" is chopped. A
    // lone "+" has no modifiers.
    if (text.endsWith(u'+')) {
        keyText = QStringLiteral("+");
        modifierText = text.chopped(1);
        if (modifierText.endsWith(u'+'))
            modifierText.chop(1);
    } else {
        // With no "+", lastIndexOf gives -1, so the whole text (say "F5") is the key and there are
        // no modifiers.
        const qsizetype plus = text.lastIndexOf(u'+');
        keyText = text.mid(plus + 1);
        modifierText = plus < 0 ? QString() : text.left(plus);
    }
    Qt::KeyboardModifiers modifiers;
    if (!modifierText.isEmpty()) {
        // An empty part, as in "Cmd++Shift+A", matches no name and throws.
        for (const QString& part : modifierText.split(u'+')) {
            bool known = false;
            for (const auto& row : kModifiers)
                if (part.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0) {
                    modifiers |= row.modifier;
                    known = true;
                }
            if (!known)
                throw badShortcut(text, QStringLiteral("unknown modifier '%1'").arg(part));
        }
    }
    const QKeySequence keyOnly = QKeySequence::fromString(keyText, QKeySequence::PortableText);
    // The key text must parse to exactly one key without modifiers of its own. Text that parses to
    // several keys, or to nothing, becomes Key_unknown.
    const Qt::Key key = keyOnly.count() == 1 && keyOnly[0].keyboardModifiers() == Qt::NoModifier ? keyOnly[0].key() : Qt::Key_unknown;
    const bool modifierKey = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
    // A modifier given as the key, like "Cmd+Shift", is refused here.
    if (key == Qt::Key_unknown || modifierKey)
        throw badShortcut(text, QStringLiteral("no key in '%1'").arg(keyText));
    QList<QKeySequence> sequences{QKeySequence(QKeyCombination(modifiers, key))};
    if (modifiers & Qt::ShiftModifier)
        for (const auto& row : kShiftedKeys)
            if (row.key == key)
                sequences.append(QKeySequence(QKeyCombination(modifiers, row.shifted)));
    return sequences;
}

// ---- Native menu bars ----

namespace {

// A bad shortcut text throws out of here, and so out of building the bar or the shortcuts.
// WindowShortcut limits the keys to the action's own window. NoRole keeps Qt from moving the item
// by its text.
QAction* newAction(MenuItem* item, Window* window, QObject* parent)
{
    auto* action = new QAction(item->Text, parent);
    action->setObjectName(item->Name);
    action->setShortcuts(ShortcutKeySequences(item->KeyboardShortcut));
    action->setShortcutContext(Qt::WindowShortcut);
    action->setMenuRole(QAction::NoRole);
    QPointer<MenuItem> chosen(item);
    QPointer<Window> from(window);
    // QPointers let a trigger after the item is deleted do nothing; a deleted window arrives as
    // null, which Choose treats as frontmost.
    QObject::connect(action, &QAction::triggered, action, [chosen, from] {
        if (chosen)
            Menus::Choose(chosen.data(), from.data());
    });
    return action;
}

void fillMenu(QMenu* menu, const MenuItem& model, Window* window)
{
    for (int i = 0; i < model.Count(); ++i) {
        MenuItem* item = model.Item(i);
        // The separator test comes first, so a "-" item with children is still a separator.
        if (item->isSeparator()) {
            menu->addSeparator()->setObjectName(item->Name);
        } else if (item->Count() > 0) {
            QMenu* sub = menu->addMenu(item->Text);
            sub->setObjectName(item->Name);
            fillMenu(sub, *item, window);
        } else {
            menu->addAction(newAction(item, window, menu));
        }
    }
}

// Walks the same tree as fillMenu but makes actions only for leaves that have a shortcut. They are
// added straight to the widget, which lets the keys work with no menu shown.
void addShortcuts(QWidget* target, const MenuItem& model, Window* window)
{
    for (int i = 0; i < model.Count(); ++i) {
        MenuItem* item = model.Item(i);
        if (item->Count() > 0)
            addShortcuts(target, *item, window);
        else if (!item->isSeparator() && !item->KeyboardShortcut.isEmpty())
            target->addAction(newAction(item, window, target));
    }
}

} // namespace

QMenuBar* MenuBar::createNativeMenuBar(Window* window) const
{
    // No parent is given: the bar belongs to whoever installs it.
    auto* bar = new QMenuBar;
    bar->setNativeMenuBar(false); // shown inside the window on every desktop
    for (int i = 0; i < Count(); ++i) {
        MenuItem* top = Item(i);
        QMenu* menu = bar->addMenu(top->Text);
        menu->setObjectName(top->Name);
        fillMenu(menu, *top, window);
    }
    return bar;
}

void MenuBar::addShortcutsTo(Window* window) const
{
    if (window && window->nativeWindow())
        addShortcuts(window->nativeWindow(), *this, window);
}

// ---- Routing ----

namespace Menus {

// Posting defers the handlers until Qt's trigger has returned. The window is checked again at
// delivery, and a closed or deleted one falls back to Window::Frontmost.
void Choose(MenuItem* item, Window* window)
{
    QPointer<MenuItem> chosen(item);
    QPointer<Window> from(window);
    Dispatch::post([chosen, from] {
        if (!chosen)
            return;
        Window* target = from && from->isOpen() ? from.data() : Window::Frontmost();
        Route(*chosen, target);
    });
}

bool Route(MenuItem& item, Window* window)
{
    const QString name = item.Name;
    if (window && window->isOpen()) {
        // The focused control has the first word, then the window's other controls in order.
        QList<QPointer<Control>> order;
        const QWidget* focus = focusedWidget(window);
        for (Control* c : window->controls())
            if (focus && c->widget() == focus)
                order.prepend(c);
            else
                order.append(c);
        // A control is asked only when it has a handler bound to the name, and routing stops at
        // the first that reports it handled.
        for (const QPointer<Control>& c : order)
            if (c && c->hasMenuHandler(name) && c->handleMenuCommand(name))
                return true;
    }
    if (Application* app = _GetAppObject(); app && app->handleMenuCommand(name))
        return true;
    return item.frameworkAction(window);
}

} // namespace Menus
