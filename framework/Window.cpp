#include "Window.h"
#include "Menu.h"

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <algorithm>

namespace {
QList<Window*> g_openWindows; // front-most last
bool g_quitWhenLastGoes = false;

// On a Linux desktop a program without a window on screen cannot be brought to the front again.
void quitIfNoneShows()
{
    if (!g_quitWhenLastGoes)
        return;
    for (Window* w : std::as_const(g_openWindows))
        if (w->isOpen() && w->Visible())
            return;
    Quit(0);
}

// A window destroyed from outside (XDestroyWindow, as `xdotool windowclose` does) is gone for the user as
// surely as one closed with its close box, and is taken down the same way.
class DestroyedFromOutside : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        // The X protocol's DestroyNotify: type 17, then sequence, event window, destroyed window.
        struct DestroyNotify {
            quint8 responseType, pad;
            quint16 sequence;
            quint32 event, window;
        };
        const auto* e = static_cast<const DestroyNotify*>(message);
        if ((e->responseType & 0x7f) != 17)
            return false;
        for (Window* w : std::as_const(g_openWindows))
            if (w->isOpen() && w->nativeWindow() && w->nativeWindow()->internalWinId() == WId(e->window))
                w->userClosed();
        return false;
    }
};

void watchForWindowsDestroyedFromOutside()
{
    static DestroyedFromOutside filter;
    static QPointer<QCoreApplication> watching;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || watching == app)
        return;
    watching = app;
    app->installNativeEventFilter(&filter);
}
} // namespace

// The content area: controls live here; its size is what the program calls the window's size.
class ContentWidget : public QWidget {
public:
    explicit ContentWidget(Window* owner) : m_owner(owner) { setFocusPolicy(Qt::ClickFocus); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_owner)
            m_owner->userResized(event->size());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_owner)
            m_owner->mousePressed(int(event->position().x()), int(event->position().y()));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Keys that no control took end up here.
        if (m_owner)
            m_owner->keyPressed(KeyText(event->key(), event->text()));
    }

private:
    QPointer<Window> m_owner;
};

class WindowWidget : public QMainWindow {
public:
    explicit WindowWidget(Window* owner) : m_owner(owner)
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
        m_content = new ContentWidget(owner);
        setCentralWidget(m_content);
    }
    ContentWidget* content() const { return m_content; }

    // The content's size limits, plus the menu bar above it, bound the whole window, so that the window
    // manager keeps to them too (the strip layout cannot be made taller by dragging the frame).
    void applyLimits()
    {
        int chrome = 0;
        if (QWidget* bar = menuWidget(); bar && !bar->isHidden())
            chrome = bar->hasHeightForWidth() ? bar->heightForWidth(width()) : bar->sizeHint().height();
        const QSize min = m_content->minimumSize(), max = m_content->maximumSize();
        setMinimumSize(min.width(), min.height() + chrome);
        setMaximumSize(std::min(QWIDGETSIZE_MAX, max.width()), std::min(QWIDGETSIZE_MAX, max.height() + chrome));
    }

    // Keys pressed on a control that edits no text are the window's.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && m_owner) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
                return false;
            if (key->key() == Qt::Key_Space && !watched->inherits("QAbstractSlider"))
                return false;
            m_owner->keyPressed(KeyText(key->key(), key->text()));
            return true;
        }
        return QMainWindow::eventFilter(watched, event);
    }

protected:
    bool event(QEvent* event) override
    {
        // A menu bar that came or changed its height moves the limits.
        const bool result = QMainWindow::event(event);
        if (event->type() == QEvent::LayoutRequest)
            applyLimits();
        return result;
    }
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        if (m_owner)
            m_owner->userClosed();
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_owner) {
            g_openWindows.removeAll(m_owner.data());
            g_openWindows.append(m_owner.data());
        }
        QMainWindow::changeEvent(event);
    }

private:
    QPointer<Window> m_owner;
    ContentWidget* m_content;
};

QString KeyText(int qtKey, const QString& text)
{
    switch (qtKey) {
    case Qt::Key_Escape: return QString(QChar(27));
    case Qt::Key_Left: return QString(QChar(28));
    case Qt::Key_Right: return QString(QChar(29));
    case Qt::Key_Up: return QString(QChar(30));
    case Qt::Key_Down: return QString(QChar(31));
    case Qt::Key_Return:
    case Qt::Key_Enter: return QString(QChar(13));
    case Qt::Key_Tab: return QString(QChar(9));
    case Qt::Key_Backspace: return QString(QChar(8));
    case Qt::Key_Delete: return QString(QChar(127));
    default: return text.left(1);
    }
}

Window::Window(const QString& className) : m_className(className)
{
    m_native = new WindowWidget(this);
    g_openWindows.append(this);
    watchForWindowsDestroyedFromOutside();
}

Window::~Window()
{
    g_openWindows.removeAll(this);
    qDeleteAll(m_controls);
    qDeleteAll(m_closedControls);
    delete m_native;
}

QWidget* Window::contentWidget() const { return m_native ? m_native->content() : nullptr; }
QMainWindow* Window::nativeWindow() const { return m_native; }

void Window::Constructor()
{
    try {
        build();
    } catch (...) {
        // A window that could not be built is no window: nothing of it stays registered or on screen, so
        // whatever reaches for this class next builds it afresh.
        takeDown();
        throw;
    }
}

void Window::build()
{
    Layout();
    // A window without a menu bar of its own still takes the application's menu commands by their keys.
    if (Application* app = _GetAppObject(); !m_menuBar && app && app->menuBar())
        app->menuBar()->addShortcutsTo(this);
    CreateControls();
    // Keyboard focus follows TabIndex among controls that take it.
    QList<Control*> order = m_controls;
    std::stable_sort(order.begin(), order.end(), [](Control* a, Control* b) { return a->TabIndex < b->TabIndex; });
    QWidget* previous = nullptr;
    for (Control* c : order) {
        QWidget* w = c->widget();
        if (!w || w->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    m_constructed = true;
    syncNativeLimits();
    syncNativeSize();
    if (m_visible)
        Show();
    for (Control* c : QList<Control*>(m_controls))
        c->raiseOpen();
    Event_Open();
}

void Window::_SetProperties(const QByteArray& stream)
{
    using T = PropertyType;
    static const auto table = [] {
        PropertyTable<Window> t;
        t.ignored("Placement", T::Integer) // the window manager places new windows
            .add("Width", T::Integer, [](Window& w, const PropertyValue& v) { w.setWidth(asInt(v)); })
            .add("Height", T::Integer, [](Window& w, const PropertyValue& v) { w.setHeight(asInt(v)); })
            .add("MinWidth", T::Integer, [](Window& w, const PropertyValue& v) { w.setMinWidth(asInt(v)); })
            .add("MinHeight", T::Integer, [](Window& w, const PropertyValue& v) { w.setMinHeight(asInt(v)); })
            .add("MaxWidth", T::Integer, [](Window& w, const PropertyValue& v) { w.setMaxWidth(asInt(v)); })
            .add("MaxHeight", T::Integer, [](Window& w, const PropertyValue& v) { w.setMaxHeight(asInt(v)); })
            .ignored("Frame", T::Integer)          // every window is an ordinary top-level one; Resizeable fixes a size
            .ignored("Composite", T::Boolean)      // a Mac-only compositing flag
            .ignored("HasBackColor", T::Boolean)   // False in every window: the desktop's background
            .ignored("BackColor", T::Color)        // without effect while HasBackColor is False
            .add("Title", T::Text, [](Window& w, const PropertyValue& v) { w.setTitle(asText(v)); })
            .add("Visible", T::Boolean, [](Window& w, const PropertyValue& v) { w.m_visible = asBool(v); })
            .ignored("FullScreen", T::Boolean)     // False in every window: they open at their own size
            .ignored("MenuBarVisible", T::Boolean) // True: a window's menu bar is always shown
            .add("CloseButton", T::Boolean, [](Window& w, const PropertyValue& v) {
                w.m_native->setWindowFlag(Qt::WindowCloseButtonHint, asBool(v));
            })
            .add("Resizeable", T::Boolean, [](Window& w, const PropertyValue& v) { w.m_resizeable = asBool(v); })
            .ignored("LiveResize", T::Boolean)     // how a resize is drawn is the window manager's
            .add("MaximizeButton", T::Boolean, [](Window& w, const PropertyValue& v) {
                w.m_native->setWindowFlag(Qt::WindowMaximizeButtonHint, asBool(v));
            })
            .add("MinimizeButton", T::Boolean, [](Window& w, const PropertyValue& v) {
                w.m_native->setWindowFlag(Qt::WindowMinimizeButtonHint, asBool(v));
            })
            .ignored("MacProcID", T::Integer);     // a Mac-only window definition
        return t;
    }();
    ApplyPropertyStream(*this, table, stream);
    syncNativeLimits();
}

void Window::resizeTo(int width, int height)
{
    width = std::max(m_minWidth, std::min(width, m_maxWidth));
    height = std::max(m_minHeight, std::min(height, m_maxHeight));
    const qint64 dw = qint64(width) - m_width, dh = qint64(height) - m_height; // from one end of int to the other
    if (dw == 0 && dh == 0)
        return;
    m_width = width;
    m_height = height;
    for (Control* c : m_controls)
        c->windowResized(dw, dh);
    syncNativeSize();
}

void Window::setWidth(int v) { resizeTo(v, m_height); }
void Window::setHeight(int v) { resizeTo(m_width, v); }
// A new limit pulls the current size inside it at once.
void Window::setMinWidth(int v)
{
    m_minWidth = v;
    syncNativeLimits();
    resizeTo(m_width, m_height);
}
void Window::setMinHeight(int v)
{
    m_minHeight = v;
    syncNativeLimits();
    resizeTo(m_width, m_height);
}
void Window::setMaxWidth(int v)
{
    m_maxWidth = v;
    syncNativeLimits();
    resizeTo(m_width, m_height);
}
void Window::setMaxHeight(int v)
{
    m_maxHeight = v;
    syncNativeLimits();
    resizeTo(m_width, m_height);
}

void Window::syncNativeLimits()
{
    if (!m_native)
        return;
    QWidget* content = m_native->content();
    if (!m_resizeable) {
        content->setMinimumSize(m_width, m_height);
        content->setMaximumSize(m_width, m_height);
    } else {
        content->setMinimumSize(std::max(0, m_minWidth), std::max(0, m_minHeight));
        content->setMaximumSize(std::max(m_minWidth, m_maxWidth), std::max(m_minHeight, m_maxHeight));
    }
    m_native->applyLimits();
}

void Window::syncNativeSize()
{
    if (!m_native || !m_constructed)
        return;
    syncNativeLimits();
    QWidget* content = m_native->content();
    if (content->size() == QSize(m_width, m_height))
        return;
    // The window manager answers later; until it reports this size, its reports are old news.
    m_pendingNativeSize = QSize(m_width, m_height);
    // Before the first show the layout has not placed the menu bar yet: its height is the bar's own.
    QWidget* bar = m_native->menuWidget();
    const int barHeight = !bar ? 0 : bar->hasHeightForWidth() ? bar->heightForWidth(m_width) : bar->sizeHint().height();
    const int chrome = m_native->isVisible() ? m_native->height() - content->height() : barHeight;
    content->resize(m_width, m_height);
    m_native->resize(m_width, SaturatedInt(qint64(m_height) + std::max(0, chrome)));
}

void Window::userResized(const QSize& size)
{
    if (m_pendingNativeSize.isValid()) {
        if (size == m_pendingNativeSize)
            m_pendingNativeSize = QSize();
        return;
    }
    if (!m_constructed || size == QSize(m_width, m_height))
        return;
    resizeTo(size.width(), size.height());
}

void Window::setTitle(const QString& title)
{
    m_title = title;
    m_native->setWindowTitle(title);
}

void Window::setVisible(bool visible)
{
    m_visible = visible;
    if (visible) {
        Show();
    } else if (m_native) {
        m_native->hide();
        quitIfNoneShows();
    }
}

void Window::Show()
{
    if (!m_open || !m_native)
        return;
    m_visible = true;
    m_pendingNativeSize = QSize();
    m_native->show();
    if (m_native->isMinimized())
        m_native->showNormal();
    m_native->raise();
    m_native->activateWindow();
    g_openWindows.removeAll(this);
    g_openWindows.append(this);
}

void Window::Minimize()
{
    if (m_native)
        m_native->showMinimized();
}

bool Window::isMinimized() const { return m_native && m_native->isMinimized(); }

void Window::setMenuBar(MenuBar* bar)
{
    m_menuBar = bar;
    // Each window shows the model through a native bar of its own; its commands come from this window.
    if (m_native)
        m_native->setMenuBar(bar ? bar->createNativeMenuBar(this) : nullptr);
}

void Window::Close()
{
    if (!m_open)
        return;
    Event_Close();
    takeDown();
}

void Window::takeDown()
{
    m_open = false;
    m_visible = false;
    g_openWindows.removeAll(this);
    // Controls go with the window; a control that is still at work (a download) finishes first.
    for (Control* c : std::as_const(m_controls)) {
        if (c->busy())
            m_closedControls.append(c);
        else
            c->deleteLater();
    }
    m_controls.clear();
    if (m_native) {
        m_native->hide();
        m_native->deleteLater();
        m_native = nullptr;
    }
    releaseIfIdle();
    quitIfNoneShows();
}

void Window::releaseIfIdle()
{
    if (m_open)
        return;
    for (Control* c : std::as_const(m_closedControls))
        if (c->busy()) {
            // Check again once it is done.
            connect(c, &Control::becameIdle, this, &Window::releaseIfIdle, Qt::UniqueConnection);
            return;
        }
    deleteLater();
}

void Window::userClosed()
{
    QPointer<Window> self(this);
    Dispatch::post([self] {
        if (self)
            self->Close();
    });
}

void Window::keyPressed(const QString& key)
{
    if (key.isEmpty())
        return;
    QPointer<Window> self(this);
    Dispatch::post([self, key] {
        if (self && self->m_open)
            self->Event_KeyDown(key);
    });
}

void Window::mousePressed(int x, int y)
{
    QPointer<Window> self(this);
    Dispatch::post([self, x, y] {
        if (self && self->m_open)
            self->Event_MouseDown(x, y);
    });
}

void Window::_AddControl(const QString& name, Control* control)
{
    if (!control)
        throw NilObjectException(QStringLiteral("no control to add as '%1'").arg(name));
    control->setParent(this);
    control->attach(this, name);
    m_controls.append(control);
    if (QWidget* w = control->widget(); w && !qobject_cast<QPlainTextEdit*>(w))
        w->installEventFilter(m_native);
}

Control* Window::RuntimeWindowControlByName(const QString& name) const
{
    for (Control* c : m_controls)
        if (c->Name() == name)
            return c;
    return nullptr;
}

Window* Window::_GetImplicitWindow(const QString& className)
{
    for (auto it = g_openWindows.crbegin(); it != g_openWindows.crend(); ++it)
        if ((*it)->m_open && (*it)->m_className == className)
            return *it;
    return nullptr;
}

QList<Window*> Window::openWindows() { return g_openWindows; }

void Window::setQuitWhenLastGoes(bool quit) { g_quitWhenLastGoes = quit; }

Window* Window::Frontmost()
{
    for (auto it = g_openWindows.crbegin(); it != g_openWindows.crend(); ++it)
        if ((*it)->m_open)
            return *it;
    return nullptr;
}
