#include "Control.h"
#include "Window.h"

#include <QApplication>
#include <QFontInfo>

QFont NamedFont(const QString& name, const QWidget* widget)
{
    const QFont normal = QApplication::font(widget);
    if (name == QLatin1String("SmallSystem")) {
        const QFont small = QApplication::font("QSmallFont");
        if (QFontInfo(small).pixelSize() < QFontInfo(normal).pixelSize())
            return small;
        // The desktop names no small font: the normal one at the size the small system font has beside it (11 to 13).
        QFont derived = normal;
        if (normal.pointSizeF() > 0)
            derived.setPointSizeF(std::min(normal.pointSizeF() - 1, normal.pointSizeF() * 11 / 13));
        else
            derived.setPixelSize(std::max(1, std::min(normal.pixelSize() - 1, normal.pixelSize() * 11 / 13)));
        return derived;
    }
    if (name.isEmpty() || name == QLatin1String("System"))
        return normal;
    QFont named = normal;
    named.setFamilies({name});
    return named;
}

Control::Control() = default;
Control::~Control() = default; // the widget belongs to the window's content and goes with it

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
    if (QWidget* w = widget()) {
        w->setToolTip(v);
        // Screen readers name the control by its help tag; a captioned one keeps its caption as its name, and
        // its help tag is read as the description (the tooltip).
        if (!captioned())
            w->setAccessibleName(v);
    }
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
        .ignored("Index", T::Integer) // no control here is a member of a control array
        .add("Left", T::Integer, [](Control& c, const PropertyValue& v) { c.setLeft(asInt(v)); })
        .add("Top", T::Integer, [](Control& c, const PropertyValue& v) { c.setTop(asInt(v)); })
        .add("Width", T::Integer, [](Control& c, const PropertyValue& v) { c.setWidth(asInt(v)); })
        .add("Height", T::Integer, [](Control& c, const PropertyValue& v) { c.setHeight(asInt(v)); })
        .add("LockLeft", T::Boolean, [](Control& c, const PropertyValue& v) { c.LockLeft = asBool(v); })
        .add("LockTop", T::Boolean, [](Control& c, const PropertyValue& v) { c.LockTop = asBool(v); })
        .add("LockRight", T::Boolean, [](Control& c, const PropertyValue& v) { c.LockRight = asBool(v); })
        .add("LockBottom", T::Boolean, [](Control& c, const PropertyValue& v) { c.LockBottom = asBool(v); })
        .ignored("TabPanelIndex", T::Integer) // no window here has tab panels
        .add("TabIndex", T::Integer, [](Control& c, const PropertyValue& v) { c.TabIndex = asInt(v); })
        .add("TabStop", T::Boolean, [](Control& c, const PropertyValue& v) { c.TabStop = asBool(v); })
        .ignored("AutoDeactivate", T::Boolean) // the desktop's style draws the controls of an inactive window
        .ignored("UseFocusRing", T::Boolean)   // the desktop's style marks the control that has the focus
        .add("Visible", T::Boolean, [](Control& c, const PropertyValue& v) { c.setVisible(asBool(v)); })
        .add("Enabled", T::Boolean, [](Control& c, const PropertyValue& v) { c.setEnabled(asBool(v)); })
        .add("HelpTag", T::Text, [](Control& c, const PropertyValue& v) { c.setHelpTag(asText(v)); })
        .ignored("InitialParent", T::Text); // empty: every control sits on its window
    return t;
}

namespace {
// Changes the widget's font only when the change shows, so a control at the desktop's font keeps following it.
template <class Change>
void changeFont(Control& c, Change change)
{
    QWidget* w = c.widget();
    QFont font = w->font();
    change(font);
    if (font != w->font())
        w->setFont(font);
}
} // namespace

void Control::addFontProperties(Table& t)
{
    using T = PropertyType;
    t.add("TextFont", T::Text, [](Control& c, const PropertyValue& v) {
         changeFont(c, [&](QFont& font) {
             QFont named = NamedFont(asText(v), c.widget());
             named.setBold(font.bold());
             named.setItalic(font.italic());
             named.setUnderline(font.underline());
             font = named;
         });
     })
        .add("Bold", T::Boolean, [](Control& c, const PropertyValue& v) { changeFont(c, [&](QFont& f) { f.setBold(asBool(v)); }); })
        .add("Italic", T::Boolean, [](Control& c, const PropertyValue& v) { changeFont(c, [&](QFont& f) { f.setItalic(asBool(v)); }); })
        .add("Underline", T::Boolean,
             [](Control& c, const PropertyValue& v) { changeFont(c, [&](QFont& f) { f.setUnderline(asBool(v)); }); });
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
