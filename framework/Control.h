#pragma once
#include "Application.h"
#include "PropertyStream.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <any>
#include <limits>
#include <functional>
#include <typeindex>

class Window;

// A position or size that does not fit an int stops at the nearest end of its range instead of wrapping.
inline int SaturatedInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The framework's font names: "System" is the desktop's normal font for the widget, "SmallSystem" its small
// font (smaller than the normal one even where the desktop names none); any other name is a font family.
QFont NamedFont(const QString& name, const QWidget* widget);

// A control of a window: placed by absolute position and size, anchored to window edges by its lock flags.
// Controls without a widget (a thread, a socket) have no geometry.
class Control : public QObject {
    Q_OBJECT
public:
    Control();
    ~Control() override;

    const QString& Name() const { return m_name; }
    Window* window() const { return m_window; }
    virtual QWidget* widget() const { return nullptr; }

    // Geometry, relative to the window's content area. A size is never shown below 0.
    int Left() const { return m_left; }
    int Top() const { return m_top; }
    int Width() const { return std::max(0, m_width); }
    int Height() const { return std::max(0, m_height); }
    void setLeft(int v);
    void setTop(int v);
    void setWidth(int v);
    void setHeight(int v);
    bool LockLeft = false, LockTop = false, LockRight = false, LockBottom = false;

    bool Visible() const { return m_visible; }
    void setVisible(bool v);
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool v);
    QString HelpTag() const { return m_helpTag; }
    void setHelpTag(const QString& v);
    int TabIndex = 0;
    bool TabStop = true;
    int TextUnit = 0;

    void setFocus();
    bool hasFocus() const;

    // Applies the control's initial values in one step; throws PropertyStreamException on a bad stream.
    void _SetProperties(const QByteArray& stream);

    // Binds a handler to one of this control's events by name. The handler receives the control first.
    template <class R, class... Args>
    void InstallEventHandler(const QString& event, std::function<R(Control*, Args...)> handler)
    {
        checkEvent(event, typeid(std::function<R(Control*, Args...)>));
        m_handlers.insert(event, std::any(std::move(handler)));
    }
    bool hasHandler(const QString& event) const { return m_handlers.contains(event); }

    // Menu commands this control handles while its window has the focus, by item name. A False result
    // means the control left the command to the next handler.
    void _AddMenuHandler(const QString& itemName, std::function<bool()> handler) { m_menuHandlers.insert(itemName, std::move(handler)); }
    bool hasMenuHandler(const QString& itemName) const { return m_menuHandlers.contains(itemName); }
    bool handleMenuCommand(const QString& itemName)
    {
        const auto it = m_menuHandlers.constFind(itemName);
        return it != m_menuHandlers.constEnd() && (*it)();
    }

    // The framework's own events of a new window's controls.
    void raiseOpen() { raise<void>(QStringLiteral("Open")); }

    // Called by the window.
    void attach(Window* window, const QString& name);
    void windowResized(qint64 dw, qint64 dh); // a change of the window's size, however large
    virtual bool busy() const { return false; } // still working after its window closed

signals:
    void becameIdle(); // a busy control has finished its work

protected:
    using Table = PropertyTable<Control>;
    virtual const Table& properties() const;
    static Table rectProperties(); // the entries every placed control accepts
    static void addFontProperties(Table& t); // TextFont, Bold, Italic, Underline, applied to the widget's font
    // A control whose caption or text names it; others are named by their help tag.
    virtual bool captioned() const { return false; }
    // The events this control raises, with the handler type each takes.
    virtual QHash<QString, std::type_index> events() const;

    template <class R, class... Args>
    R raise(const QString& event, Args... args)
    {
        const auto it = m_handlers.constFind(event);
        if (it == m_handlers.constEnd()) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        auto handler = std::any_cast<std::function<R(Control*, Args...)>>(*it);
        return handler(this, args...);
    }
    // Raises an event that came from the user: it waits its turn behind the running handler.
    template <class R = void, class... Args>
    void raiseFromUser(const QString& event, Args... args)
    {
        QPointer<Control> self(this);
        Dispatch::post([self, event, args...] {
            if (self)
                self->template raise<R>(event, args...);
        });
    }
    void updateGeometry();
    virtual void widgetAttached() {}

private:
    void checkEvent(const QString& event, const std::type_info& type) const;

    QString m_name;
    Window* m_window = nullptr; // the window owns the control
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    bool m_visible = true;
    bool m_enabled = true;
    QString m_helpTag;
    QHash<QString, std::any> m_handlers;
    QHash<QString, std::function<bool()>> m_menuHandlers;
};

// A handler made from a window and one of its methods, as the framework binds them.
template <class W, class C, class R, class... Args>
std::function<R(Control*, Args...)> MethodHandler(W* window, R (W::*method)(C*, Args...))
{
    QPointer<W> guard(window);
    return [guard, method](Control* sender, Args... args) -> R {
        if (!guard) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return (guard.data()->*method)(static_cast<C*>(sender), args...);
    };
}
