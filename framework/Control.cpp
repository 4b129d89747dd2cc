#include "Control.h"
#include "Window.h"

Control::Control() = default;
Control::~Control() { delete widget(); }

void Control::attach(Window* window, const QString& name)
{
    m_window = window;
    m_name = name;
    setObjectName(name);
    if (QWidget* w = widget()) {
        w->setParent(window->contentWidget());
        w->setObjectName(name);
        updateGeometry();
        w->setVisible(m_visible);
        widgetAttached();
    }
}

void Control::detach() { m_window = nullptr; }

void Control::updateGeometry()
{
    // The widget gets what Qt can hold (its rectangles overflow beyond QWIDGETSIZE_MAX); the control
    // keeps the values it was given.
    const auto fit = [](int v, int low) { return std::clamp(v, low, QWIDGETSIZE_MAX); };
    if (QWidget* w = widget())
        w->setGeometry(fit(m_left, -QWIDGETSIZE_MAX), fit(m_top, -QWIDGETSIZE_MAX), fit(Width(), 0), fit(Height(), 0));
}

void Control::setLeft(int v)
{
    m_left = v;
    updateGeometry();
}
void Control::setTop(int v)
{
    m_top = v;
    updateGeometry();
}
void Control::setWidth(int v)
{
    m_width = v;
    updateGeometry();
}
void Control::setHeight(int v)
{
    m_height = v;
    updateGeometry();
}

void Control::setVisible(bool v)
{
    m_visible = v;
    if (QWidget* w = widget(); w && w->parentWidget())
        w->setVisible(v);
}

void Control::setEnabled(bool v)
{
    m_enabled = v;
    if (QWidget* w = widget())
        w->setEnabled(v);
}

void Control::setHelpTag(const QString& v)
{
    m_helpTag = v;
    if (QWidget* w = widget())
        w->setToolTip(v);
}

void Control::setFocus()
{
    if (QWidget* w = widget())
        w->setFocus(Qt::OtherFocusReason);
}

bool Control::hasFocus() const
{
    QWidget* w = widget();
    return w && w->hasFocus();
}

void Control::windowResized(qint64 dw, qint64 dh)
{
    // Locked to both edges: grow with the window. Locked to the far edge only: move with it.
    if (LockLeft && LockRight)
        m_width = SaturatedInt(m_width + dw);
    else if (LockRight)
        m_left = SaturatedInt(m_left + dw);
    if (LockTop && LockBottom)
        m_height = SaturatedInt(m_height + dh);
    else if (LockBottom)
        m_top = SaturatedInt(m_top + dh);
    updateGeometry();
}

void Control::_SetProperties(const QByteArray& stream) { ApplyPropertyStream(*this, properties(), stream); }

Control::Table Control::rectProperties()
{
    using T = PropertyType;
    Table t;
    t.add("Name", T::Text, {}, [](const Control& c, const PropertyValue& v) {
         if (!c.m_name.isEmpty() && asText(v) != c.m_name)
             throw PropertyStreamException(QStringLiteral("property stream names '%1' for control '%2'")
                                               .arg(asText(v), c.m_name));
     })
        .ignored("Index", T::Integer)
        .add("Left", T::Integer, [](Control& c, const PropertyValue& v) { c.setLeft(asInt(v)); })
        .add("Top", T::Integer, [](Control& c, const PropertyValue& v) { c.setTop(asInt(v)); })
        .add("Width", T::Integer, [](Control& c, const PropertyValue& v) { c.setWidth(asInt(v)); })
        .add("Height", T::Integer, [](Control& c, const PropertyValue& v) { c.setHeight(asInt(v)); })
        .add("LockLeft", T::Boolean, [](Control& c, const PropertyValue& v) { c.LockLeft = asBool(v); })
        .add("LockTop", T::Boolean, [](Control& c, const PropertyValue& v) { c.LockTop = asBool(v); })
        .add("LockRight", T::Boolean, [](Control& c, const PropertyValue& v) { c.LockRight = asBool(v); })
        .add("LockBottom", T::Boolean, [](Control& c, const PropertyValue& v) { c.LockBottom = asBool(v); })
        .ignored("TabPanelIndex", T::Integer)
        .add("TabIndex", T::Integer, [](Control& c, const PropertyValue& v) { c.TabIndex = asInt(v); })
        .add("TabStop", T::Boolean, [](Control& c, const PropertyValue& v) { c.TabStop = asBool(v); })
        .ignored("AutoDeactivate", T::Boolean)
        .ignored("UseFocusRing", T::Boolean)
        .add("Visible", T::Boolean, [](Control& c, const PropertyValue& v) { c.setVisible(asBool(v)); })
        .add("Enabled", T::Boolean, [](Control& c, const PropertyValue& v) { c.setEnabled(asBool(v)); })
        .add("HelpTag", T::Text, [](Control& c, const PropertyValue& v) { c.setHelpTag(asText(v)); })
        .ignored("InitialParent", T::Text);
    return t;
}

const Control::Table& Control::properties() const
{
    static const Table table = rectProperties();
    return table;
}

QHash<QString, std::type_index> Control::events() const
{
    return {{QStringLiteral("Open"), typeid(std::function<void(Control*)>)}};
}

void Control::checkEvent(const QString& event, const std::type_info& type) const
{
    const auto known = events();
    const auto it = known.constFind(event);
    if (it == known.constEnd())
        throw RuntimeException(QStringLiteral("control '%1' has no event '%2'").arg(m_name, event));
    if (*it != std::type_index(type))
        throw RuntimeException(QStringLiteral("event '%1' of control '%2' takes another kind of handler").arg(event, m_name));
}
