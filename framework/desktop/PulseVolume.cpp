// The system output volume and mute: the default sink of the PulseAudio sound server (PipeWire's
// PulseAudio server speaks the same protocol), through libpulse, which runs its own thread (its threaded main
// loop: the one thread of the program that is not one of Async.h's shapes; what it learns reaches the window
// through Async::postToUi).
//
// Nothing here waits on the server. The back end keeps the default sink's state, read afresh on every
// change the server reports (a sink changed, another default sink, a new connection), and answers reads
// from it. Writes go out at once without waiting for the answer; while one volume (or mute) request is on
// its way, later ones coalesce into the newest value. A request the server leaves unanswered for
// kAnswerTimeout is given up. A lost connection is noticed at once and tried again every kRetryInterval.
//
// The volume is the loudest channel over PA_VOLUME_NORM, the figure desktop volume controls show for a
// sink. A new volume scales the channels, as pa_cvolume_scale does, so the loudest becomes the new level
// and the balance between them stays. A write of what the back end shows (to the percent, the slider's
// step) is no change: showing the server's state therefore never writes it back, a volume above 100%
// stays until another value is chosen, and nothing is written before the sink has been read.
//
// The state the user-interface thread sees changes only on that thread (sync), so a value read there and
// written back a moment later is still compared with what was read.
#include "Async.h"
#include "Report.h"
#include "Services.h"

#include <pulse/pulseaudio.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>

namespace Platform {
namespace {

constexpr pa_usec_t kAnswerTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kRetryInterval = PA_USEC_PER_SEC / 2;
// The server's own name for whatever sink is the default at the moment of the request.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";
constexpr const char* kNoServer = "no sound server";

// What the window shows of a volume: whole percent, the top of the slider for anything above it.
long shownPercent(double fraction) { return std::lround(std::clamp(fraction, 0.0, 1.0) * 100.0); }

class PulseVolume : public VolumeService {
public:
    PulseVolume()
    {
        m_loop = pa_threaded_mainloop_new();
        if (m_loop)
            pa_threaded_mainloop_set_name(m_loop, "parlora-volume");
        if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
            report("cannot start the sound server client");
            if (m_loop)
                pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
            return;
        }
        // Once the event loop has ended nothing may be posted to it: the application object goes next.
        if (auto* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, &m_ui, [this] {
                Locked lock(m_loop);
                m_loopEnded = true;
            });
        Locked lock(m_loop);
        connectLocked();
    }

    ~PulseVolume() override
    {
        if (!m_loop)
            return;
        {
            Locked lock(m_loop);
            abandonRequestsLocked();
            freeTimer(m_retry);
            dropContextLocked();
        }
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    double volume() override { return m_shown.volume; }
    bool mute() override { return m_shown.muted; }

    void setVolume(double fraction) override
    {
        if (!std::isfinite(fraction) || !m_shown.known || shownPercent(fraction) == shownPercent(m_shown.volume))
            return;
        const auto target = pa_volume_t(std::lround(std::clamp(fraction, 0.0, 1.0) * double(PA_VOLUME_NORM)));
        m_shown.volume = double(target) / double(PA_VOLUME_NORM);
        Locked lock(m_loop);
        m_volume.wanted = target;
        m_volume.target = target;
        if (!m_volume.request.operation)
            sendVolumeLocked();
    }

    void setMute(bool muted) override
    {
        if (!m_shown.known || muted == m_shown.muted)
            return;
        m_shown.muted = muted;
        Locked lock(m_loop);
        m_mute.wanted = muted;
        m_mute.target = muted;
        if (!m_mute.request.operation)
            sendMuteLocked();
    }

    void setChangeHandler(std::function<void()> handler) override { m_changed = std::move(handler); }

private:
    struct Locked {
        explicit Locked(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
        pa_threaded_mainloop* m_loop;
    };

    struct State {
        bool known = false;
        double volume = 0.0;
        bool muted = false;
        bool operator==(const State&) const = default;
    };

    struct Sink {
        uint32_t index = PA_INVALID_INDEX;
        pa_cvolume volume{};
        bool muted = false;
    };

    // One request on its way to the server, with the timer that gives it up.
    struct Request {
        PulseVolume* owner = nullptr;
        pa_operation* operation = nullptr;
        pa_time_event* timer = nullptr;
    };

    // A kind of write: the newest value not yet sent, and the value shown until a reading has seen it.
    template <class T>
    struct Write {
        Request request;
        std::optional<T> wanted;
        std::optional<T> target;
        quint64 sent = 0; // writes sent so far
    };

    // ---- on libpulse's thread, under its lock ----

    static void onContextState(pa_context* context, void* data)
    {
        auto* self = static_cast<PulseVolume*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(context, &PulseVolume::onServerEvent, self);
            if (pa_operation* o = pa_context_subscribe(
                    context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr, nullptr))
                pa_operation_unref(o);
            self->readLocked();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->lostLocked(pa_strerror(pa_context_errno(context)));
            break;
        default:
            break;
        }
    }

    static void onServerEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data)
    {
        auto* self = static_cast<PulseVolume*>(data);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // The server's events cover a change of default sink; a sink's own, changes of volume and mute.
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER || !self->m_server.known || index == self->m_sink.index)
            self->readLocked();
    }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto* self = static_cast<PulseVolume*>(data);
        if (info && eol == 0) {
            self->m_reading = {info->index, info->volume, info->mute != 0};
            self->m_readingOk = true;
            return;
        }
        // The end of the list, or an error (eol < 0, such as no default sink).
        self->finish(self->m_read);
        if (self->m_readingOk) {
            self->m_sink = self->m_reading;
            self->m_server = {true, double(pa_cvolume_max(&self->m_sink.volume)) / double(PA_VOLUME_NORM),
                              self->m_sink.muted};
            // A write stops overlaying the server's state once a reading sent after it has come back.
            if (!self->m_volume.wanted && self->m_readSaw.first == self->m_volume.sent)
                self->m_volume.target.reset();
            if (!self->m_mute.wanted && self->m_readSaw.second == self->m_mute.sent)
                self->m_mute.target.reset();
            self->m_trouble.clear();
        } else {
            self->m_server.known = false;
            self->report("cannot read the default output");
        }
        self->postSyncLocked();
        if (self->m_readAgain)
            self->readLocked();
    }

    static void onVolumeWritten(pa_context*, int success, void* data)
    {
        auto* self = static_cast<PulseVolume*>(data);
        self->finish(self->m_volume.request);
        if (!success)
            self->report("cannot set the volume of the default output");
        if (self->m_volume.wanted)
            self->sendVolumeLocked();
    }

    static void onMuteWritten(pa_context*, int success, void* data)
    {
        auto* self = static_cast<PulseVolume*>(data);
        self->finish(self->m_mute.request);
        if (!success)
            self->report("cannot mute or unmute the default output");
        if (self->m_mute.wanted)
            self->sendMuteLocked();
    }

    static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        auto* request = static_cast<Request*>(data);
        PulseVolume* self = request->owner;
        // The callback of a cancelled request never runs; what waited behind it goes out now.
        pa_operation_cancel(request->operation);
        self->finish(*request);
        self->report("the sound server did not answer in time; the request was given up");
        if (request == &self->m_read && self->m_readAgain)
            self->readLocked();
        else if (request == &self->m_volume.request && self->m_volume.wanted)
            self->sendVolumeLocked();
        else if (request == &self->m_mute.request && self->m_mute.wanted)
            self->sendMuteLocked();
    }

    static void onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        auto* self = static_cast<PulseVolume*>(data);
        self->freeTimer(self->m_retry);
        self->dropContextLocked();
        self->connectLocked();
    }

    bool readyLocked() const { return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY; }

    // Reads the default sink; a reading already on its way is followed by one more.
    void readLocked()
    {
        if (m_read.operation) {
            m_readAgain = true;
            return;
        }
        m_readAgain = false;
        if (!readyLocked())
            return;
        m_readingOk = false;
        m_readSaw = {m_volume.sent, m_mute.sent};
        start(m_read, pa_context_get_sink_info_by_name(m_context, kDefaultSink, &PulseVolume::onSink, this));
    }

    void sendVolumeLocked()
    {
        if (!readyLocked() || !m_server.known) {
            // The sink went away before the user-interface thread heard of it: nowhere to write.
            m_volume.wanted.reset();
            m_volume.target.reset();
            return;
        }
        pa_cvolume scaled = m_sink.volume;
        pa_cvolume_scale(&scaled, *m_volume.wanted);
        m_volume.wanted.reset();
        ++m_volume.sent;
        start(m_volume.request, pa_context_set_sink_volume_by_index(m_context, m_sink.index, &scaled,
                                                                    &PulseVolume::onVolumeWritten, this));
        readLocked();
    }

    void sendMuteLocked()
    {
        if (!readyLocked() || !m_server.known) {
            m_mute.wanted.reset();
            m_mute.target.reset();
            return;
        }
        const bool muted = *m_mute.wanted;
        m_mute.wanted.reset();
        ++m_mute.sent;
        start(m_mute.request, pa_context_set_sink_mute_by_index(m_context, m_sink.index, muted ? 1 : 0,
                                                                &PulseVolume::onMuteWritten, this));
        readLocked();
    }

    void start(Request& request, pa_operation* operation)
    {
        request.owner = this;
        request.operation = operation;
        if (!operation) {
            report(pa_strerror(pa_context_errno(m_context)));
            return;
        }
        request.timer = newTimer(kAnswerTimeout, &PulseVolume::onTimeout, &request);
    }

    void finish(Request& request)
    {
        if (request.operation)
            pa_operation_unref(request.operation);
        request.operation = nullptr;
        freeTimer(request.timer);
    }

    void abandonRequestsLocked()
    {
        for (Request* request : {&m_read, &m_volume.request, &m_mute.request}) {
            if (request->operation)
                pa_operation_cancel(request->operation);
            finish(*request);
        }
        m_readAgain = false;
        m_volume.wanted.reset();
        m_volume.target.reset();
        m_mute.wanted.reset();
        m_mute.target.reset();
    }

    // The connection is gone: what was on its way is lost, and nothing is written until a new one has read
    // the sink afresh.
    void lostLocked(const char* why)
    {
        reportNoServer(why);
        abandonRequestsLocked();
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        m_server.known = false;
        postSyncLocked();
        if (!m_retry)
            m_retry = newTimer(kRetryInterval, &PulseVolume::onRetry, this);
    }

    void connectLocked()
    {
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Parlora");
        if (!m_context) {
            report("cannot start the sound server client");
            return;
        }
        pa_context_set_state_callback(m_context, &PulseVolume::onContextState, this);
        // The server comes from libpulse's own lookup (PULSE_SERVER, the desktop session); never spawn one.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lostLocked(pa_strerror(pa_context_errno(m_context)));
    }

    void dropContextLocked()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    pa_time_event* newTimer(pa_usec_t after, pa_time_event_cb_t callback, void* data)
    {
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), after);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
        return api->time_new(api, &when, callback, data);
    }

    void freeTimer(pa_time_event*& timer)
    {
        if (!timer)
            return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
        api->time_free(timer);
        timer = nullptr;
    }

    // What the window is to show: the server's state, overlaid by the writes it has not yet confirmed.
    State stateLocked() const
    {
        State state = m_server;
        if (m_volume.target)
            state.volume = double(*m_volume.target) / double(PA_VOLUME_NORM);
        if (m_mute.target)
            state.muted = *m_mute.target;
        return state;
    }

    void postSyncLocked()
    {
        if (!m_loopEnded && !m_syncPosted.exchange(true))
            Async::postToUi(&m_ui, [this] { sync(); });
    }

    // One line on stderr per trouble: the same trouble again stays quiet until a reading succeeds.
    void report(const std::string& line) { m_trouble.say(line, line); }
    void reportNoServer(const char* why)
    {
        // A lost server is one trouble, whether it went away or refuses the next attempts.
        m_trouble.say(kNoServer, std::string(kNoServer) + " (" + why + "); the volume is left as it is");
    }

    // ---- on the user-interface thread ----

    void sync()
    {
        m_syncPosted = false;
        State state;
        {
            Locked lock(m_loop);
            state = stateLocked();
        }
        if (!state.known) {
            // Keep showing the last state; only writes stop until the sink has been read again.
            m_shown.known = false;
            return;
        }
        if (state == m_shown)
            return;
        m_shown = state;
        if (m_changed)
            m_changed();
    }

    pa_threaded_mainloop* m_loop = nullptr;

    // Under the loop's lock.
    pa_context* m_context = nullptr;
    pa_time_event* m_retry = nullptr;
    Request m_read;
    bool m_readAgain = false;
    Sink m_reading;
    bool m_readingOk = false;
    std::pair<quint64, quint64> m_readSaw; // the volume and mute writes sent before the reading on its way
    State m_server;
    Sink m_sink; // the default sink as last read
    Write<pa_volume_t> m_volume;
    Write<bool> m_mute;
    Report::Once m_trouble{"system volume"};
    bool m_loopEnded = false;

    // The user-interface thread's own.
    State m_shown;
    std::function<void()> m_changed;
    QObject m_ui;
    std::atomic<bool> m_syncPosted{false};
};

} // namespace

VolumeService* createPulseVolumeService() { return new PulseVolume; }

} // namespace Platform
