#include "Clipboard.h"
#include "Services.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

namespace {
const Clipboard* g_open = nullptr;
}

Clipboard::Clipboard()
{
    std::optional<QString> text = Platform::clipboard().read();
    m_answered = text.has_value();
    if (text)
        m_text = std::move(*text);
    if (!g_open)
        g_open = this;
}

Clipboard::~Clipboard() { Close(); }

void Clipboard::Close()
{
    if (!m_open)
        return;
    m_open = false;
    if (g_open == this)
        g_open = nullptr;
}

std::optional<QString> Clipboard::TextForPaste()
{
    if (g_open)
        return g_open->Answered() ? std::optional<QString>(g_open->Text()) : std::nullopt;
    return Platform::clipboard().read();
}

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

// An owner that has not answered within this time (or, for a text sent in pieces, has not sent the next
// piece) counts as not answering.
constexpr auto kAnswerTime = std::chrono::milliseconds(1000);

// Qt's clipboard: used where the session is not X11, and for what Parlora itself put on the clipboard.
class QtClipboard : public ClipboardService {
public:
    QString text() override { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }
    std::optional<QString> readSelection() override
    {
        return QGuiApplication::clipboard()->text(QClipboard::Selection);
    }
};

// One conversation with the X server about the CLIPBOARD selection, on a connection of its own, so that
// it can run on a worker thread and give up at a deadline (Qt's own reader waits 5 s for each step).
class SelectionReader {
public:
    ~SelectionReader()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // The connection and the names it asks with; false when the X server cannot be reached.
    bool connect()
    {
        if (m_connection && !xcb_connection_has_error(m_connection))
            return true;
        if (m_connection)
            xcb_disconnect(m_connection);
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        m_root = screens.data->root;
        const char* names[] = {"CLIPBOARD", "UTF8_STRING", "INCR", "PARLORA_CLIPBOARD"};
        xcb_intern_atom_cookie_t cookies[4];
        for (int i = 0; i < 4; ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
        xcb_atom_t* atoms[] = {&m_clipboard, &m_utf8, &m_incr, &m_property};
        bool interned = true;
        for (int i = 0; i < 4; ++i) {
            std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
                xcb_intern_atom_reply(m_connection, cookies[i], nullptr), &std::free);
            interned = interned && reply;
            *atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        return interned;
    }

    // The text of the CLIPBOARD selection (or of PRIMARY, the text last selected), or nothing when its owner
    // did not answer in time. Runs on the worker thread, once connect has succeeded.
    std::optional<QString> read(bool primary)
    {
        m_selection = primary ? xcb_atom_t(XCB_ATOM_PRIMARY) : m_clipboard;
        const xcb_window_t requestor = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, requestor, m_root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        std::optional<QString> text;
        for (const xcb_atom_t target : {m_utf8, xcb_atom_t(XCB_ATOM_STRING)}) {
            const std::optional<std::optional<QByteArray>> converted = convert(requestor, target);
            if (!converted) // no answer
                break;
            if (*converted) {
                text = target == m_utf8 ? QString::fromUtf8(**converted) : QString::fromLatin1(**converted);
                break;
            }
            text = QString(); // refused: the next format, or no text at all
        }
        // An owner that answers late writes to a window that is gone, never into a later read.
        xcb_destroy_window(m_connection, requestor);
        xcb_flush(m_connection);
        return text;
    }

private:
    // The next event for `requestor` of the given type, or nullptr once the deadline has passed.
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> waitFor(uint8_t type, xcb_window_t requestor,
                                                                        Clock::time_point deadline)
    {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
                if ((event->response_type & 0x7f) != type)
                    continue;
                if (type == XCB_SELECTION_NOTIFY
                    && reinterpret_cast<xcb_selection_notify_event_t*>(event)->requestor == requestor)
                    return owned;
                if (type == XCB_PROPERTY_NOTIFY) {
                    const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    if (change->window == requestor && change->atom == m_property
                        && change->state == XCB_PROPERTY_NEW_VALUE)
                        return owned;
                }
            }
            if (xcb_connection_has_error(m_connection))
                return {nullptr, &std::free};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return {nullptr, &std::free};
            pollfd wait{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&wait, 1, int(left.count()));
        }
    }

    // The property's whole value, deleted as it is read (which, for a text in pieces, asks for the next).
    std::optional<QByteArray> take(xcb_window_t requestor, xcb_atom_t* type)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 1, requestor, m_property, XCB_GET_PROPERTY_TYPE_ANY,
                                                    0, UINT32_MAX / 4),
                                   nullptr),
            &std::free);
        if (!reply)
            return std::nullopt;
        *type = reply->type;
        const int length = xcb_get_property_value_length(reply.get());
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    }

    // Outer nothing: no answer in time. Inner nothing: the owner refused this format (or there is none).
    std::optional<std::optional<QByteArray>> convert(xcb_window_t requestor, xcb_atom_t target)
    {
        xcb_convert_selection(m_connection, requestor, m_selection, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        const auto notified = waitFor(XCB_SELECTION_NOTIFY, requestor, Clock::now() + kAnswerTime);
        if (!notified)
            return std::nullopt;
        if (reinterpret_cast<xcb_selection_notify_event_t*>(notified.get())->property == XCB_ATOM_NONE)
            return std::optional<QByteArray>();
        xcb_atom_t type = XCB_ATOM_NONE;
        std::optional<QByteArray> value = take(requestor, &type);
        if (!value)
            return std::optional<QByteArray>();
        if (type != m_incr)
            return value;
        // A large text comes in pieces: each one is announced by a new value of the property, and an
        // empty piece ends it. Deleting the announcement (done above) asked for the first piece.
        QByteArray whole;
        for (;;) {
            if (!waitFor(XCB_PROPERTY_NOTIFY, requestor, Clock::now() + kAnswerTime))
                return std::nullopt;
            std::optional<QByteArray> piece = take(requestor, &type);
            if (!piece)
                return std::nullopt;
            if (piece->isEmpty())
                return std::optional<QByteArray>(std::move(whole));
            whole += *piece;
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE, m_utf8 = XCB_ATOM_NONE, m_incr = XCB_ATOM_NONE,
               m_property = XCB_ATOM_NONE, m_selection = XCB_ATOM_NONE;
};

// The X11 clipboard: read on a worker thread while the event loop runs on.
class X11Clipboard : public ClipboardService {
public:
    QString text() override { return read().value_or(QString()); }

    std::optional<QString> read() override
    {
        // What Parlora itself put there, Qt hands over without asking anyone.
        if (QGuiApplication::clipboard()->ownsClipboard())
            return m_qt.text();
        return readFromOwner(false);
    }

    std::optional<QString> readSelection() override
    {
        if (QGuiApplication::clipboard()->ownsSelection())
            return m_qt.readSelection();
        return readFromOwner(true);
    }

private:
    std::optional<QString> readFromOwner(bool primary)
    {
        // A paste typed while an activation waits for the owner finds the reader busy: it pastes nothing
        // rather than wait behind the same owner.
        if (m_reading)
            return std::nullopt;
        if (!m_reader.connect())
            return primary ? m_qt.readSelection() : std::optional<QString>(m_qt.text());
        m_reading = true;
        QEventLoop loop;
        QObject receiver;
        std::optional<QString> text;
        std::thread worker([&] {
            text = m_reader.read(primary);
            QMetaObject::invokeMethod(&receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        // Program handlers that come meanwhile wait in the dispatcher: the caller is one.
        loop.exec();
        worker.join();
        m_reading = false;
        if (!text)
            std::fprintf(stderr, "parlora: the %s owner did not answer within %g s; %s\n",
                         primary ? "selection's" : "clipboard's", std::chrono::duration<double>(kAnswerTime).count(),
                         primary ? "nothing was pasted" : "the clipboard counts as unchanged");
        return text;
    }

    QtClipboard m_qt;
    SelectionReader m_reader; // used by one worker at a time
    bool m_reading = false;
};

} // namespace

ClipboardService* createDesktopClipboardService()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return new X11Clipboard;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return createWaylandClipboardService();
    return new QtClipboard;
}

} // namespace Platform
