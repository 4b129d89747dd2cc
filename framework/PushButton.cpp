/*
 * Wraps a QPushButton whose clicks raise the Action event. It also gives the button Return, Enter
 * and Escape shortcuts. The shortcuts are created only in widgetAttached(), once a window exists.
 * After that, syncKeys() switches them on or off whenever Default or Cancel changes.
 */
#include "PushButton.h"

#include <QShortcut>

namespace {
using T = PropertyType;
using Table = PropertyTable<Control>;
PushButton& as(Control& c) { return static_cast<PushButton&>(c); }
} // namespace

PushButton::PushButton() : m_button(new QPushButton)
{
    // With auto-default off, Qt does not make the button the default merely because it has focus,
    // so only the Default property decides which button Return presses.
    m_button->setAutoDefault(false);
    connect(m_button, &QPushButton::clicked, this, [this] { raiseFromUser(QStringLiteral("Action")); });
}

void PushButton::setDefault(bool value)
{
    m_default = value;
    // Qt's own default flag only governs the button's look and its dialog behaviour. The
    // window-wide Return and Enter shortcuts follow m_default through syncKeys().
    m_button->setDefault(value);
    syncKeys();
}

void PushButton::setCancel(bool value)
{
    m_cancel = value;
    // Cancel has no Qt counterpart, so it exists only as the Escape shortcut.
    syncKeys();
}

// The keys belong to the window, so they exist once the button is placed on one.
void PushButton::widgetAttached()
{
    QWidget* top = m_button->window();
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // The shortcuts are parented to the top-level window, so they fire wherever focus is
        // inside it, not only on the button.
        auto* shortcut = new QShortcut(QKeySequence(key), top);
        connect(shortcut, &QShortcut::activated, this, &PushButton::pressFromKey);
        m_defaultKeys.append(shortcut);
    }
    m_cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), top);
    connect(m_cancelKey, &QShortcut::activated, this, &PushButton::pressFromKey);
    syncKeys();
}

// Before widgetAttached() the list is empty and m_cancelKey is null, so this does nothing. The
// stored flags are applied once the shortcuts are made.
void PushButton::syncKeys()
{
    for (QShortcut* shortcut : std::as_const(m_defaultKeys))
        shortcut->setEnabled(m_default);
    if (m_cancelKey)
        m_cancelKey->setEnabled(m_cancel);
}

void PushButton::pressFromKey()
{
    // click() emits clicked, so a key press raises Action exactly as a mouse click does.
    if (m_button->isEnabled() && m_button->isVisible())
        m_button->click();
}

const Control::Table& PushButton::properties() const
{
    static const Table table = [] {
        Table t = rectProperties();
        t.add("Caption", T::Text, [](Control& c, const PropertyValue& v) { as(c).setCaption(asText(v)); })
            .add("Default", T::Boolean, [](Control& c, const PropertyValue& v) { as(c).setDefault(asBool(v)); })
            .add("Cancel", T::Boolean, [](Control& c, const PropertyValue& v) { as(c).setCancel(asBool(v)); });
        addFontProperties(t);
        return t;
    }();
    return table;
}

QHash<QString, std::type_index> PushButton::events() const
{
    const std::type_index plain = typeid(std::function<void(Control*)>);
    return {{QStringLiteral("Open"), plain}, {QStringLiteral("Action"), plain}};
}
