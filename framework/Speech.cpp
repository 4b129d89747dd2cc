// Speech through speech-dispatcher. The connection lives on a worker thread, so neither connecting
// nor a slow or missing speech service can ever hold up the user interface.
#include "Services.h"

#include <QDebug>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <libspeechd.h>

namespace Platform {
namespace {

class SpeechDispatcher : public SpeechService {
public:
    SpeechDispatcher() : m_worker([this] { run(); }) {}
    ~SpeechDispatcher() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_worker.join();
    }

    void speak(const QString& text, bool interrupt) override
    {
        {
            std::lock_guard lock(m_mutex);
            // An interrupting request makes everything still waiting pointless.
            if (interrupt)
                m_pending.clear();
            m_pending.push_back({text.toUtf8(), interrupt});
        }
        m_wake.notify_one();
    }

private:
    struct Request {
        QByteArray text;
        bool interrupt;
    };

    void run()
    {
        for (;;) {
            Request request;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
                if (m_stopping)
                    break;
                request = std::move(m_pending.front());
                m_pending.pop_front();
            }
            perform(request);
        }
        if (m_connection)
            spd_close(m_connection);
    }

    bool connect()
    {
        if (m_connection)
            return true;
        char* error = nullptr;
        m_connection = spd_open2("parlora", "main", nullptr, SPD_MODE_SINGLE, nullptr, 1, &error);
        if (!m_connection) {
            if (!m_reported) {
                std::fprintf(stderr, "parlora: no speech: cannot reach speech-dispatcher (%s)\n",
                             error ? error : "unknown error");
                m_reported = true;
            }
            free(error);
            return false;
        }
        m_reported = false;
        return true;
    }

    void perform(const Request& request)
    {
        // A connection that broke (the service restarted) is opened again once before giving up.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connect())
                return;
            if (request.interrupt && spd_cancel(m_connection) != 0) {
                reconnectLater();
                continue;
            }
            // A blank text is the program's way of asking for silence: cancelling is all it takes.
            if (request.text.trimmed().isEmpty())
                return;
            if (spd_say(m_connection, SPD_TEXT, request.text.constData()) >= 0)
                return;
            reconnectLater();
        }
    }

    void reconnectLater()
    {
        spd_close(m_connection);
        m_connection = nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_pending;
    bool m_stopping = false;
    bool m_reported = false;
    SPDConnection* m_connection = nullptr;
    std::thread m_worker;
};

} // namespace

SpeechService* createSpeechDispatcherService() { return new SpeechDispatcher; }

} // namespace Platform
