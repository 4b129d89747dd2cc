#include "ClipboardLimits.h"
#include "OwnerClipboard.h"
#include "Services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

#include "primary-selection-client.h"

// The clipboard (and the primary selection) of a Wayland session, read from the offer itself on a worker thread. Qt's own reader waits on
// the user-interface thread (about a second for each text type it tries) and cannot tell an owner that did not
// answer from an empty clipboard. The compositor hands the clipboard only to the focused client, so the offer is
// followed on Qt's own connection, through a data device and an event queue of our own that only the worker
// dispatches.

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace ClipboardLimits;

// The text types an owner may offer, best first; all but the last are UTF-8.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};
constexpr int kLatin1Type = 4;

// What one selection (the clipboard, or the primary selection) offers now, as the compositor told it.
struct Selection {
    wl_proxy* device = nullptr;
    wl_proxy* current = nullptr;
    std::map<wl_proxy*, std::vector<std::string>> offers; // every live offer and the types it named
    void (*receive)(wl_proxy* offer, const char* type, int fd) = nullptr;
    void (*destroy)(wl_proxy* offer) = nullptr;

    void forget(wl_proxy* offer)
    {
        if (!offer)
            return;
        offers.erase(offer);
        destroy(offer);
    }
    void select(wl_proxy* offer)
    {
        if (current != offer)
            forget(current);
        current = offer;
    }
    void named(wl_proxy* offer, const char* type)
    {
        std::vector<std::string>& types = offers[offer];
        if (types.size() < 256) // a list without end from a hostile owner stays small
            types.emplace_back(type);
    }
};

class OfferWatch {
public:
    enum Which { Clipboard, Primary };

    // Nothing to watch when Qt's connection or seat cannot be had, or the compositor has no data devices.
    bool start()
    {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        if (!native)
            return false;
        m_display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
        auto* seat = static_cast<wl_seat*>(native->nativeResourceForIntegration("wl_seat"));
        if (!m_display || !seat)
            return false;
        m_queue = wl_display_create_queue(m_display);
        m_wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(m_display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(m_wrapper), m_queue);
        m_registry = wl_display_get_registry(m_wrapper);
        wl_registry_add_listener(m_registry, &kRegistryListener, this);
        if (!roundtrip(Clock::now() + kAnswerTime))
            return false;
        Selection& clipboard = m_selections[Clipboard];
        clipboard.receive = [](wl_proxy* offer, const char* type, int fd) {
            wl_data_offer_receive(reinterpret_cast<wl_data_offer*>(offer), type, fd);
        };
        clipboard.destroy = [](wl_proxy* offer) { wl_data_offer_destroy(reinterpret_cast<wl_data_offer*>(offer)); };
        if (m_manager) {
            wl_data_device* device = wl_data_device_manager_get_data_device(m_manager, seat);
            wl_data_device_add_listener(device, &kDeviceListener, &clipboard);
            clipboard.device = reinterpret_cast<wl_proxy*>(device);
        }
        Selection& primary = m_selections[Primary];
        primary.receive = [](wl_proxy* offer, const char* type, int fd) {
            zwp_primary_selection_offer_v1_receive(reinterpret_cast<zwp_primary_selection_offer_v1*>(offer), type, fd);
        };
        primary.destroy = [](wl_proxy* offer) {
            zwp_primary_selection_offer_v1_destroy(reinterpret_cast<zwp_primary_selection_offer_v1*>(offer));
        };
        if (m_primaryManager) {
            zwp_primary_selection_device_v1* device =
                zwp_primary_selection_device_manager_v1_get_device(m_primaryManager, seat);
            zwp_primary_selection_device_v1_add_listener(device, &kPrimaryDeviceListener, &primary);
            primary.device = reinterpret_cast<wl_proxy*>(device);
        }
        wl_display_flush(m_display);
        return clipboard.device;
    }

    // Torn down only while Qt's connection lives; at the process's end it goes with the connection.
    ~OfferWatch()
    {
        if (!QCoreApplication::instance() || !m_display)
            return;
        for (Selection& selection : m_selections)
            for (auto& [offer, types] : selection.offers)
                selection.destroy(offer);
        if (wl_proxy* device = m_selections[Clipboard].device)
            wl_data_device_destroy(reinterpret_cast<wl_data_device*>(device));
        if (wl_proxy* device = m_selections[Primary].device)
            zwp_primary_selection_device_v1_destroy(reinterpret_cast<zwp_primary_selection_device_v1*>(device));
        if (m_manager)
            wl_data_device_manager_destroy(m_manager);
        if (m_primaryManager)
            zwp_primary_selection_device_manager_v1_destroy(m_primaryManager);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_wrapper)
            wl_proxy_wrapper_destroy(m_wrapper);
        if (m_queue)
            wl_event_queue_destroy(m_queue);
        wl_display_flush(m_display);
    }

    bool watches(Which which) const { return m_selections[which].device; }

    // The selection's text, within the bounds. Runs on the worker thread, one read at a time.
    OwnerRead read(Which which)
    {
        m_stop = false;
        const Clock::time_point start = Clock::now();
        // What the compositor said before this moment (the newest selection) is in once it answers a sync.
        if (!roundtrip(start + kAnswerTime))
            return {m_stop ? OwnerOutcome::Stopped : OwnerOutcome::NoAnswer, {}};
        Selection& selection = m_selections[which];
        const auto offered = selection.offers.find(selection.current);
        if (offered == selection.offers.end())
            return {OwnerOutcome::NoText, {}}; // nothing selected
        int type = -1;
        for (int i = 0; i < int(std::size(kTextTypes)) && type < 0; ++i)
            if (std::find(offered->second.begin(), offered->second.end(), kTextTypes[i]) != offered->second.end())
                type = i;
        if (type < 0)
            return {OwnerOutcome::NoText, {}}; // a picture, or anything else that is not text
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return {OwnerOutcome::NoAnswer, {}};
        selection.receive(selection.current, kTextTypes[type], pipe[1]);
        wl_display_flush(m_display);
        ::close(pipe[1]); // the owner holds its own copy; the end of its copy is the end of the text
        QByteArray bytes;
        const OwnerOutcome outcome = drain(pipe[0], start, bytes);
        ::close(pipe[0]);
        if (outcome != OwnerOutcome::Text)
            return {outcome, {}};
        return {OwnerOutcome::Text, type == kLatin1Type ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes)};
    }

    void stop() { m_stop = true; }

private:
    // All the owner writes, until it closes the pipe; past a bound, or when stopped, what ended it.
    OwnerOutcome drain(int fd, Clock::time_point start, QByteArray& text)
    {
        char piece[65536];
        Clock::time_point step = Clock::now() + kAnswerTime; // the next piece is due by then
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (m_stop)
                return OwnerOutcome::Stopped;
            if (now >= start + kTotalTime)
                return OwnerOutcome::TooSlow;
            if (now >= step)
                return OwnerOutcome::NoAnswer;
            // Short waits, so that a stop is seen at once.
            const auto left = std::min({std::chrono::milliseconds(50),
                                        std::chrono::duration_cast<std::chrono::milliseconds>(step - now),
                                        std::chrono::duration_cast<std::chrono::milliseconds>(start + kTotalTime - now)});
            pollfd wait{fd, POLLIN, 0};
            const int ready = ::poll(&wait, 1, int(std::max<qint64>(1, left.count())));
            if (ready < 0 && errno != EINTR)
                return OwnerOutcome::NoAnswer;
            if (ready <= 0)
                continue;
            const ssize_t got = ::read(fd, piece, sizeof piece);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got < 0)
                return OwnerOutcome::NoAnswer;
            if (got == 0)
                return OwnerOutcome::Text;
            if (text.size() + got > kMaxBytes)
                return OwnerOutcome::TooLarge;
            text.append(piece, got);
            step = Clock::now() + kAnswerTime;
        }
    }

    // Dispatches our queue until the compositor has answered a sync, or the deadline has passed.
    bool roundtrip(Clock::time_point deadline)
    {
        bool done = false;
        wl_callback* callback = wl_display_sync(m_wrapper);
        wl_callback_add_listener(callback, &kSyncListener, &done);
        while (!done) {
            if (wl_display_dispatch_queue_pending(m_display, m_queue) < 0)
                break;
            if (done)
                break;
            // Another thread (Qt's) may read the connection meanwhile; libwayland shares out what it reads.
            if (wl_display_prepare_read_queue(m_display, m_queue) != 0)
                continue; // events for our queue came in: dispatch them first
            wl_display_flush(m_display);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                wl_display_cancel_read(m_display);
                break;
            }
            if (m_stop) {
                wl_display_cancel_read(m_display);
                break;
            }
            pollfd wait{wl_display_get_fd(m_display), POLLIN, 0};
            if (::poll(&wait, 1, int(std::min<qint64>(50, left.count()))) > 0)
                wl_display_read_events(m_display);
            else
                wl_display_cancel_read(m_display);
        }
        if (!done) // a late answer must not write into this frame
            wl_callback_destroy(callback);
        return done;
    }

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
    {
        auto* self = static_cast<OfferWatch*>(data);
        if (!self->m_manager && std::string(interface) == wl_data_device_manager_interface.name)
            self->m_manager = static_cast<wl_data_device_manager*>(
                wl_registry_bind(registry, name, &wl_data_device_manager_interface, std::min(version, 3u)));
        if (!self->m_primaryManager && std::string(interface) == zwp_primary_selection_device_manager_v1_interface.name)
            self->m_primaryManager = static_cast<zwp_primary_selection_device_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_primary_selection_device_manager_v1_interface, 1));
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}

    static void dataOffer(void* data, wl_data_device*, wl_data_offer* offer)
    {
        static_cast<Selection*>(data)->offers[reinterpret_cast<wl_proxy*>(offer)];
        wl_data_offer_add_listener(offer, &kOfferListener, data);
    }
    static void offerType(void* data, wl_data_offer* offer, const char* type)
    {
        static_cast<Selection*>(data)->named(reinterpret_cast<wl_proxy*>(offer), type);
    }
    static void sourceActions(void*, wl_data_offer*, uint32_t) {}
    static void action(void*, wl_data_offer*, uint32_t) {}
    // Drag and drop is not followed: its offers go at once.
    static void enter(void* data, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* offer)
    {
        static_cast<Selection*>(data)->forget(reinterpret_cast<wl_proxy*>(offer));
    }
    static void leave(void*, wl_data_device*) {}
    static void motion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void drop(void*, wl_data_device*) {}
    static void selection(void* data, wl_data_device*, wl_data_offer* offer)
    {
        static_cast<Selection*>(data)->select(reinterpret_cast<wl_proxy*>(offer));
    }

    static void primaryOffer(void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer)
    {
        static_cast<Selection*>(data)->offers[reinterpret_cast<wl_proxy*>(offer)];
        zwp_primary_selection_offer_v1_add_listener(offer, &kPrimaryOfferListener, data);
    }
    static void primaryType(void* data, zwp_primary_selection_offer_v1* offer, const char* type)
    {
        static_cast<Selection*>(data)->named(reinterpret_cast<wl_proxy*>(offer), type);
    }
    static void primarySelection(void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer)
    {
        static_cast<Selection*>(data)->select(reinterpret_cast<wl_proxy*>(offer));
    }

    static void syncDone(void* data, wl_callback* callback, uint32_t)
    {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(callback);
    }

    static constexpr wl_registry_listener kRegistryListener{&global, &globalRemove};
    static constexpr wl_data_device_listener kDeviceListener{&dataOffer, &enter, &leave, &motion, &drop, &selection};
    static constexpr wl_data_offer_listener kOfferListener{&offerType, &sourceActions, &action};
    static constexpr zwp_primary_selection_device_v1_listener kPrimaryDeviceListener{&primaryOffer, &primarySelection};
    static constexpr zwp_primary_selection_offer_v1_listener kPrimaryOfferListener{&primaryType};
    static constexpr wl_callback_listener kSyncListener{&syncDone};

    wl_display* m_display = nullptr;
    wl_display* m_wrapper = nullptr; // Qt's connection, with requests' new objects on our queue
    wl_event_queue* m_queue = nullptr;
    wl_registry* m_registry = nullptr;
    wl_data_device_manager* m_manager = nullptr;
    zwp_primary_selection_device_manager_v1* m_primaryManager = nullptr;
    Selection m_selections[2];
    std::atomic<bool> m_stop = false;
};

// The owner asked through the offer; without Qt's connection, a seat or a data device, Qt reads.
class WaylandClipboard : public OwnerClipboard {
public:
    WaylandClipboard() { m_watching = m_watch.start(); }
    ~WaylandClipboard() override { endReads(); }

private:
    bool canAsk(bool primary) override
    {
        return m_watching && m_watch.watches(primary ? OfferWatch::Primary : OfferWatch::Clipboard);
    }
    OwnerRead ask(bool primary) override { return m_watch.read(primary ? OfferWatch::Primary : OfferWatch::Clipboard); }
    void stopAsking() override { m_watch.stop(); }

    OfferWatch m_watch;
    bool m_watching = false;
};

} // namespace

ClipboardService* createWaylandClipboardService() { return new WaylandClipboard; }

} // namespace Platform
