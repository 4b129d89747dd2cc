#include "X11FocusWatch.h"
#include "Async.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <mutex>
#include <poll.h>
#include <xcb/xcb.h>

namespace Platform {
namespace {

// Activation as the X server tells it. Qt's X11 back end calls the application inactive only 400 ms after
// its window lost the focus, so a quicker return would be no activation at all.
// Here every return of the focus to one of Parlora's windows from another program's window counts; a move
// between two of Parlora's own windows does not. The focus changes are followed on a connection and a
// thread of their own, so that where the focus went is asked at once, however busy the event loop is.
class FocusWatch : public QAbstractNativeEventFilter {
public:
    FocusWatch(xcb_connection_t* ours, void (*returned)()) : m_returned(returned)
    {
        const xcb_setup_t* setup = xcb_get_setup(ours);
        m_ourBase = setup->resource_id_base;
        m_ourMask = setup->resource_id_mask;
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection) || !m_worker.start([this] { run(); }))
            return;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->handle())
                watch(xcb_window_t(w->winId()));
        m_created.watch = this;
        qGuiApp->installEventFilter(&m_created);
    }

    ~FocusWatch() override
    {
        qGuiApp->removeEventFilter(&m_created);
        m_worker.stop();
        xcb_disconnect(m_connection);
    }

    bool working() const { return m_worker.running(); }

    // Each window of ours is followed from the moment it exists, before it can be mapped: a window followed only
    // once its mapping is seen could take the focus and lose it again unseen, and the return to the window
    // before it would look like a return from nowhere. Windows Qt maps without telling first (none today) are
    // still followed from their mapping on.
    struct Created : QObject {
        FocusWatch* watch = nullptr;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (event->type() == QEvent::PlatformSurface
                && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType()
                    == QPlatformSurfaceEvent::SurfaceCreated)
                if (auto* window = qobject_cast<QWindow*>(object); window && window->handle()
                    && !window->parent())
                    watch->watch(xcb_window_t(window->winId()));
            return false;
        }
    };

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            return false;
        const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (mapped->event == mapped->window && isOurs(mapped->window))
            watch(mapped->window);
        return false;
    }

private:
    bool isOurs(xcb_window_t window) const { return (window & ~m_ourMask) == m_ourBase; }

    void watch(xcb_window_t window)
    {
        const uint32_t events = XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
        // The focus may have come before the watch began.
        std::lock_guard lock(m_mutex);
        if (focusHolder() == window)
            arrived(window);
    }

    // The focus has come to `window`, one of ours.
    void arrived(xcb_window_t window)
    {
        // After the focus went nowhere (None, the root): back in the window that lost it is a return (under
        // Xwayland a native Wayland window held the keyboard meanwhile); on to another of ours is a move between
        // them, which window managers may pass through None, however long they take.
        if (m_leftFrom != XCB_WINDOW_NONE && m_leftFrom == window)
            m_away = true;
        m_leftFrom = XCB_WINDOW_NONE;
        returned();
    }

    // The window that holds the focus now (none, or the pointer's root, as they are).
    xcb_window_t focusHolder() const
    {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
        return reply ? reply->focus : xcb_window_t(XCB_NONE);
    }

    bool isRoot(xcb_window_t window) const
    {
        for (auto s = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); s.rem; xcb_screen_next(&s))
            if (s.data->root == window)
                return true;
        return false;
    }

    void returned()
    {
        if (!m_away)
            return;
        m_away = false;
        Async::postToUi([returned = m_returned] { returned(); });
    }

    void run()
    {
        pollfd waits[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_worker.wakeDescriptor(), POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(m_connection))
                return;
            ::poll(waits, 2, -1);
            if (waits[1].revents)
                return;
        }
    }

    void handle(const xcb_generic_event_t* event)
    {
        const uint8_t kind = event->response_type & 0x7f;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT)
            return;
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event); // FocusOut has the same form
        // Keyboard grabs (an open menu) and moves inside one window change nothing.
        if (focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB
            || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR || focus->detail == XCB_NOTIFY_DETAIL_POINTER
            || focus->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || focus->detail == XCB_NOTIFY_DETAIL_NONE)
            return;
        std::lock_guard lock(m_mutex);
        if (kind == XCB_FOCUS_IN) {
            // Back in the window that lost the focus a moment ago, with none of ours in between: a return.
            if (m_bounce == focus->event)
                m_away = true;
            m_bounce = XCB_WINDOW_NONE;
            arrived(focus->event);
            return;
        }
        // Gone to another program's window, or to another of ours; or it is back already, and the events that
        // follow tell from where. Gone nowhere (None, the root) is a leave too while the window that lost the
        // focus is still on screen: under Xwayland that is what a native Wayland window holding the keyboard
        // looks like. When the window closed instead, the focus is only on its way to another one.
        const xcb_window_t holder = focusHolder();
        if (holder == focus->event)
            m_bounce = holder;
        else if (holder == XCB_NONE || holder == XCB_INPUT_FOCUS_POINTER_ROOT || isRoot(holder)) {
            if (isViewable(focus->event))
                left(focus->event);
        } else if (!isOurs(holder))
            m_away = true;
    }

    void left(xcb_window_t window) { m_leftFrom = window; }

    bool isViewable(xcb_window_t window) const
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr),
            &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    void (*m_returned)();
    uint32_t m_ourBase = 0, m_ourMask = 0; // the ids of the windows Qt's connection makes
    xcb_connection_t* m_connection = nullptr;
    Async::Worker m_worker; // woken only to stop
    Created m_created;
    std::mutex m_mutex;
    bool m_away = true; // the first focus Parlora gets is its first activation
    xcb_window_t m_bounce = XCB_WINDOW_NONE;
    xcb_window_t m_leftFrom = XCB_WINDOW_NONE; // the window of ours that lost the focus to nowhere
};

} // namespace

std::unique_ptr<QAbstractNativeEventFilter> startX11FocusWatch(void (*returned)())
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    auto watch = std::make_unique<FocusWatch>(x11->connection(), returned);
    if (!watch->working())
        return nullptr;
    return watch;
}

} // namespace Platform
