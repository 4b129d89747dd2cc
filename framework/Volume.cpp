// The system output volume and mute: the default sink of the PulseAudio sound server (PipeWire's
// PulseAudio server speaks the same protocol), through libpulse. libpulse runs its own thread; every call
// here waits for the server's answer at most kAnswerTimeout, so a slow or missing sound server never holds
// up the user interface for long. Without a server the volume reads 0, not muted, and the setters do nothing.
//
// The volume is the loudest channel over PA_VOLUME_NORM, the figure desktop volume controls show for a sink;
// setting it gives every channel the same volume.
#include "Services.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerTimeout = std::chrono::seconds(2);
// After a failed connection, calls go on without a server this long before the next attempt.
constexpr auto kReconnectInterval = std::chrono::seconds(5);
// The server's own name for whatever sink is the default at the moment of the request.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";
constexpr const char* kNoServer = "no sound server";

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
        // Connect in the background: the first call waits for the answer, start-up does not.
        Locked lock(m_loop);
        connectLocked();
    }

    ~PulseVolume() override
    {
        if (!m_loop)
            return;
        {
            Locked lock(m_loop);
            dropContextLocked();
        }
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    double volume() override
    {
        SinkRequest sink(this);
        if (!readDefaultSink(sink, Clock::now() + kAnswerTimeout))
            return 0.0;
        return double(pa_cvolume_max(&sink.volume)) / double(PA_VOLUME_NORM);
    }

    void setVolume(double fraction) override
    {
        if (!std::isfinite(fraction))
            return;
        const auto deadline = Clock::now() + kAnswerTimeout;
        // The channel count is the sink's own, so read the sink first.
        SinkRequest sink(this);
        if (!readDefaultSink(sink, deadline))
            return;
        const double clamped = std::clamp(fraction, 0.0, 1.0);
        pa_cvolume target;
        pa_cvolume_set(&target, sink.volume.channels, pa_volume_t(std::lround(clamped * double(PA_VOLUME_NORM))));
        SuccessRequest done(this);
        run(deadline, done, "cannot set the volume of the default output", [&](pa_context* c) {
            return pa_context_set_sink_volume_by_name(c, kDefaultSink, &target, &PulseVolume::onSuccess, &done);
        });
    }

    bool mute() override
    {
        SinkRequest sink(this);
        return readDefaultSink(sink, Clock::now() + kAnswerTimeout) && sink.muted;
    }

    void setMute(bool muted) override
    {
        SuccessRequest done(this);
        run(Clock::now() + kAnswerTimeout, done, "cannot mute or unmute the default output", [&](pa_context* c) {
            return pa_context_set_sink_mute_by_name(c, kDefaultSink, muted ? 1 : 0, &PulseVolume::onSuccess, &done);
        });
    }

private:
    struct Locked {
        explicit Locked(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
        pa_threaded_mainloop* m_loop;
    };

    // What one request's callback hands back; written on libpulse's thread under its lock.
    struct Request {
        explicit Request(PulseVolume* owner) : owner(owner) {}
        PulseVolume* owner;
        bool answered = false;
        bool ok = false;
    };
    struct SinkRequest : Request {
        using Request::Request;
        pa_cvolume volume{};
        bool muted = false;
    };
    using SuccessRequest = Request;

    static void onContextState(pa_context*, void* self) { static_cast<PulseVolume*>(self)->wake(); }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto* request = static_cast<SinkRequest*>(data);
        if (info && eol == 0) {
            request->volume = info->volume;
            request->muted = info->mute != 0;
            request->ok = true;
            return;
        }
        // The end of the list, or an error (eol < 0, such as no sink at all).
        request->answered = true;
        request->owner->wake();
    }

    static void onSuccess(pa_context*, int success, void* data)
    {
        auto* request = static_cast<Request*>(data);
        request->ok = success != 0;
        request->answered = true;
        request->owner->wake();
    }

    void wake()
    {
        {
            std::lock_guard lock(m_wakeMutex);
            ++m_wakes;
        }
        m_woken.notify_all();
    }

    quint64 wakes()
    {
        std::lock_guard lock(m_wakeMutex);
        return m_wakes;
    }

    // Waits for the next callback; False when the deadline passed first.
    bool waitForWake(quint64 seen, Clock::time_point deadline)
    {
        std::unique_lock lock(m_wakeMutex);
        return m_woken.wait_until(lock, deadline, [&] { return m_wakes != seen; });
    }

    bool readDefaultSink(SinkRequest& sink, Clock::time_point deadline)
    {
        return run(deadline, sink, "cannot read the default output", [&](pa_context* c) {
            return pa_context_get_sink_info_by_name(c, kDefaultSink, &PulseVolume::onSink, &sink);
        }) && sink.ok;
    }

    // Starts one request on a ready connection and waits for its answer until the deadline.
    template <class Start>
    bool run(Clock::time_point deadline, Request& request, const char* failure, Start start)
    {
        if (!connected(deadline))
            return false;
        pa_operation* operation = nullptr;
        {
            Locked lock(m_loop);
            if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
                operation = start(m_context);
            if (!operation) {
                report(failure);
                return false;
            }
        }
        for (;;) {
            const quint64 seen = wakes();
            {
                Locked lock(m_loop);
                const pa_operation_state_t state = pa_operation_get_state(operation);
                if (state != PA_OPERATION_RUNNING || request.answered) {
                    pa_operation_unref(operation);
                    if (request.answered && request.ok) {
                        m_lastReport.clear();
                        return true;
                    }
                    report(failure);
                    return false;
                }
            }
            if (!waitForWake(seen, deadline)) {
                // No callback may run once the request is cancelled, so the request can go out of scope.
                Locked lock(m_loop);
                pa_operation_cancel(operation);
                pa_operation_unref(operation);
                report("the sound server did not answer in time");
                return false;
            }
        }
    }

    // A ready connection, or False; a dead one is replaced, though not more often than kReconnectInterval.
    bool connected(Clock::time_point deadline)
    {
        if (!m_loop)
            return false;
        for (;;) {
            const quint64 seen = wakes();
            {
                Locked lock(m_loop);
                const pa_context_state_t state = m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED;
                if (state == PA_CONTEXT_READY)
                    return true;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    if (m_context) {
                        reportNoServer(pa_strerror(pa_context_errno(m_context)));
                        dropContextLocked();
                    }
                    if (Clock::now() - m_lastAttempt < kReconnectInterval)
                        return false;
                    connectLocked();
                    continue;
                }
            }
            if (!waitForWake(seen, deadline)) {
                Locked lock(m_loop);
                reportNoServer("it did not answer in time");
                dropContextLocked();
                return false;
            }
        }
    }

    void connectLocked()
    {
        m_lastAttempt = Clock::now();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Parlora");
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, &PulseVolume::onContextState, this);
        // The server comes from libpulse's own lookup (PULSE_SERVER, the desktop session); never spawn one.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            reportNoServer(pa_strerror(pa_context_errno(m_context)));
            dropContextLocked();
        }
    }

    void dropContextLocked()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    // One line on stderr per trouble: the same trouble again stays quiet until a request succeeds.
    // Only the user-interface thread reports.
    void report(const std::string& line)
    {
        if (line == m_lastReport)
            return;
        m_lastReport = line;
        std::fprintf(stderr, "parlora: system volume: %s\n", line.c_str());
    }
    void reportNoServer(const char* why)
    {
        // A lost server is one trouble, whether it went away or refuses the next attempt.
        if (m_lastReport.rfind(kNoServer, 0) == 0)
            return;
        report(std::string(kNoServer) + " (" + why + "); the volume reads 0 and is left as it is");
    }

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr; // used under the loop's lock
    Clock::time_point m_lastAttempt{};
    std::string m_lastReport;

    std::mutex m_wakeMutex;
    std::condition_variable m_woken;
    quint64 m_wakes = 0;
};

} // namespace

VolumeService* createPulseVolumeService() { return new PulseVolume; }

} // namespace Platform
