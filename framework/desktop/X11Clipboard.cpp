#include "ClipboardLimits.h"
#include "OwnerClipboard.h"
#include "Services.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;
using ClipboardLimits::kAnswerTime;
using ClipboardLimits::kMaxBytes;
using ClipboardLimits::kTotalTime;

using Outcome = OwnerOutcome;
using ReadResult = OwnerRead;

// One conversation with the X server about the CLIPBOARD selection, on a connection of its own, so that
// it can run on a worker thread and give up at a deadline (Qt's own reader waits 5 s for each step).
// The owner is asked first which formats it offers; a text is read only in a text format it offers, and
// only a reply in that format counts. A whole transfer (pieces included) is bounded in time and size.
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
        const char* names[] = {"CLIPBOARD", "UTF8_STRING", "INCR", "PARLORA_CLIPBOARD", "TARGETS", "TEXT",
                               "text/plain;charset=utf-8", "text/plain"};
        constexpr int kNames = int(std::size(names));
        xcb_intern_atom_cookie_t cookies[kNames];
        for (int i = 0; i < kNames; ++i)
            cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(names[i])), names[i]);
        xcb_atom_t* atoms[kNames] = {&m_clipboard, &m_utf8, &m_incr, &m_property, &m_targets, &m_text, &m_plainUtf8, &m_plain};
        bool interned = true;
        for (int i = 0; i < kNames; ++i) {
            std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
                xcb_intern_atom_reply(m_connection, cookies[i], nullptr), &std::free);
            interned = interned && reply;
            *atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        return interned;
    }

    // Asks a read under way to end at its next wait (from any thread).
    void stop() { m_stop = true; }

    // The text of the CLIPBOARD selection (or of PRIMARY, the text last selected). Runs on the worker thread,
    // once connect has succeeded.
    ReadResult read(bool primary)
    {
        m_stop = false;
        m_selection = primary ? xcb_atom_t(XCB_ATOM_PRIMARY) : m_clipboard;
        m_deadline = Clock::now() + kTotalTime;
        m_outcome = Outcome::NoAnswer;
        const xcb_window_t requestor = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, requestor, m_root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        ReadResult result = readFrom(requestor);
        // An owner that answers late writes to a window that is gone, never into a later read.
        xcb_destroy_window(m_connection, requestor);
        xcb_flush(m_connection);
        return result;
    }

private:
    // The text formats, the most faithful first.
    std::vector<xcb_atom_t> textFormats() const
    {
        return {m_utf8, m_plainUtf8, xcb_atom_t(XCB_ATOM_STRING), m_text, m_plain};
    }

    ReadResult readFrom(xcb_window_t requestor)
    {
        std::vector<xcb_atom_t> asked = textFormats();
        xcb_atom_t type = XCB_ATOM_NONE;
        std::optional<std::optional<QByteArray>> offered = convert(requestor, m_targets, &type);
        if (!offered)
            return {m_outcome, {}};
        if (*offered && type == XCB_ATOM_ATOM) {
            // Only what the owner offers; a picture's owner offers no text format, and has no text.
            const auto* list = reinterpret_cast<const xcb_atom_t*>((*offered)->constData());
            const std::vector<xcb_atom_t> offers(list, list + (*offered)->size() / qsizetype(sizeof(xcb_atom_t)));
            std::erase_if(asked, [&](xcb_atom_t format) { return std::find(offers.begin(), offers.end(), format) == offers.end(); });
        }
        // An owner that lists no formats (old programs) is asked for the text formats in turn.
        for (const xcb_atom_t target : asked) {
            const std::optional<std::optional<QByteArray>> converted = convert(requestor, target, &type);
            if (!converted)
                return {m_outcome, {}};
            if (!*converted)
                continue; // refused: the next format
            // TEXT is answered in a format of the owner's choice; otherwise only the format asked for counts.
            const bool utf8 = type == m_utf8 || type == m_plainUtf8 || type == m_plain;
            if (target == m_text ? (type != m_utf8 && type != XCB_ATOM_STRING) : type != target)
                continue;
            return {Outcome::Text, utf8 ? QString::fromUtf8(**converted) : QString::fromLatin1(**converted)};
        }
        return {Outcome::NoText, {}};
    }

    // The next event for `requestor` of the given type, or nullptr once a deadline has passed (the step's or
    // the whole transfer's, which m_outcome then tells) or the read was stopped.
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> waitFor(uint8_t type, xcb_window_t requestor)
    {
        const Clock::time_point step = Clock::now() + kAnswerTime;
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
            const Clock::time_point now = Clock::now();
            m_outcome = m_stop ? Outcome::Stopped : now >= m_deadline ? Outcome::TooSlow : Outcome::NoAnswer;
            if (xcb_connection_has_error(m_connection) || m_stop || now >= step || now >= m_deadline)
                return {nullptr, &std::free};
            // Short waits, so that a stop is seen soon.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(step, m_deadline) - now);
            pollfd wait{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&wait, 1, int(std::min<qint64>(left.count() + 1, 50)));
        }
    }

    // The property's whole value, deleted as it is read (which, for a text in pieces, asks for the next);
    // nothing when it is larger than `room` bytes.
    std::optional<QByteArray> take(xcb_window_t requestor, xcb_atom_t* type, qsizetype room)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 1, requestor, m_property, XCB_GET_PROPERTY_TYPE_ANY,
                                                    0, uint32_t(room / 4 + 1)),
                                   nullptr),
            &std::free);
        if (!reply)
            return std::nullopt;
        *type = reply->type;
        const int length = xcb_get_property_value_length(reply.get());
        if (reply->bytes_after > 0 || length > room) {
            m_outcome = Outcome::TooLarge;
            return std::nullopt;
        }
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    }

    // Outer nothing: no answer in time, too large, or stopped (m_outcome tells). Inner nothing: the owner
    // refused this format. `type` is the reply's type (for a text in pieces, that of its pieces).
    std::optional<std::optional<QByteArray>> convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t* type)
    {
        xcb_convert_selection(m_connection, requestor, m_selection, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        const auto notified = waitFor(XCB_SELECTION_NOTIFY, requestor);
        if (!notified)
            return std::nullopt;
        if (reinterpret_cast<xcb_selection_notify_event_t*>(notified.get())->property == XCB_ATOM_NONE)
            return std::optional<QByteArray>();
        *type = XCB_ATOM_NONE;
        std::optional<QByteArray> value = take(requestor, type, kMaxBytes);
        if (!value)
            return m_outcome == Outcome::TooLarge ? std::nullopt : std::optional<std::optional<QByteArray>>(std::optional<QByteArray>());
        if (*type != m_incr)
            return value;
        // A large text comes in pieces: each one is announced by a new value of the property, and an
        // empty piece ends it. Deleting the announcement (done above) asked for the first piece.
        // The announcement's size is a lower bound of the whole.
        if (value->size() >= 4 && qsizetype(*reinterpret_cast<const quint32*>(value->constData())) > kMaxBytes) {
            m_outcome = Outcome::TooLarge;
            return std::nullopt;
        }
        QByteArray whole;
        *type = XCB_ATOM_NONE;
        for (;;) {
            if (!waitFor(XCB_PROPERTY_NOTIFY, requestor))
                return std::nullopt;
            xcb_atom_t pieceType = XCB_ATOM_NONE;
            std::optional<QByteArray> piece = take(requestor, &pieceType, kMaxBytes - whole.size());
            if (!piece)
                return std::nullopt;
            if (piece->isEmpty())
                return std::optional<QByteArray>(std::move(whole));
            if (*type == XCB_ATOM_NONE)
                *type = pieceType;
            else if (pieceType != *type)
                *type = m_incr; // pieces of differing types: no format at all
            whole += *piece;
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE, m_utf8 = XCB_ATOM_NONE, m_incr = XCB_ATOM_NONE,
               m_property = XCB_ATOM_NONE, m_selection = XCB_ATOM_NONE, m_targets = XCB_ATOM_NONE,
               m_text = XCB_ATOM_NONE, m_plainUtf8 = XCB_ATOM_NONE, m_plain = XCB_ATOM_NONE;
    Clock::time_point m_deadline;
    Outcome m_outcome = Outcome::NoAnswer;
    std::atomic<bool> m_stop = false;
};

// The X11 clipboard: the selection's owner asked on a connection of the reader's own.
class X11Clipboard : public OwnerClipboard {
public:
    ~X11Clipboard() override { endReads(); }

private:
    bool canAsk(bool) override { return m_reader.connect(); }
    OwnerRead ask(bool primary) override { return m_reader.read(primary); }
    void stopAsking() override { m_reader.stop(); }

    SelectionReader m_reader; // used by one worker at a time
};

} // namespace

ClipboardService* createX11ClipboardService() { return new X11Clipboard; }

} // namespace Platform
