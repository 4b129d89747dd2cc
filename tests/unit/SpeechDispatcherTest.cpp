// The speech back end against a stand-in speech service on a socket of its own: what it hands over, when,
// and how it lives with a service that goes away or freezes.
#include "ScopedEnv.h"
#include "Services.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Speaks the service's line protocol just enough: takes settings, messages and cancels, and tells the end
// of a message when the test says so. One client at a time.
class StandInSpeechService {
public:
    // The socket is bound and listening before the serving thread starts, so address() works at
    // once and a back end that connects early waits in the backlog of four.
    StandInSpeechService()
    {
        m_path = m_folder.filePath("speechd.sock").toUtf8();
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The last byte of sun_path stays zero from the {} initialisation, so the path is always
        // terminated.
        std::strncpy(address.sun_path, m_path.constData(), sizeof address.sun_path - 1);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        m_thread = std::thread([this] { serve(); });
    }
    // serve() checks m_stopping at the top of each pass, so the join waits at most about one 20 ms
    // poll; the listener is closed only after the join because serve() still polls it.
    ~StandInSpeechService()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_thread.join();
        ::close(m_listener);
    }
    QByteArray address() const { return "unix_socket:" + m_path; }

    // What the back end did, one entry each: "connect", "cancel", or the text of a message.
    std::vector<QByteArray> log()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    // The condition is checked against the log under the mutex, again on every record()
    // notification; false means the timeout passed first.
    bool waitFor(const std::function<bool(const std::vector<QByteArray>&)>& condition,
                 std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return condition(m_log); });
    }
    // Message texts are the entries that are neither "connect" nor "cancel".
    static size_t messages(const std::vector<QByteArray>& log)
    {
        return size_t(std::count_if(log.begin(), log.end(),
                                    [](const QByteArray& e) { return e != "connect" && e != "cancel"; }));
    }
    size_t messages() { return messages(log()); }
    // The id is the one a 225 reply gave; m_lastId is never reset, so ids keep counting across
    // connections and back ends: the second message this service ever received is 2.
    void endMessage(int id) { send("702-" + QByteArray::number(id) + "\r\n702-1\r\n702 END\r\n"); }
    // Closing happens on the service thread, so it never races with serve() using m_client.
    void dropClient() { run([this] { closeClient(); }); }
    // The connection stays open but serve() stops reading it, so the back end's writes get no
    // reply; the next accepted client clears the flag.
    void freeze() { run([this] { m_frozen = true; }); }

private:
    // With no client the data is dropped; MSG_NOSIGNAL makes a write to a closed peer fail with an
    // error instead of raising SIGPIPE.
    void send(const QByteArray& data)
    {
        run([this, data] {
            if (m_client >= 0)
                (void)!::send(m_client, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
        });
    }
    // Runs `task` on the service's own thread.
    void run(std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_changed.wait_for(lock, 5s, [this] { return m_tasks.empty(); });
    }
    // The notification wakes any waitFor() and run() waiting on the log or the queue.
    void record(const QByteArray& entry)
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(entry);
        m_changed.notify_all();
    }
    // Dropping unread input keeps a partial line of the old connection from being joined to the
    // next one's.
    void closeClient()
    {
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
        m_input.clear();
    }

    // Each pass runs the queued tasks, then polls for up to 20 ms; a frozen client is left out of
    // the poll, so its data stays unread in the socket.
    void serve()
    {
        for (;;) {
            std::vector<std::function<void()>> tasks;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    break;
                tasks.swap(m_tasks);
            }
            for (auto& task : tasks)
                task();
            if (!tasks.empty())
                m_changed.notify_all();
            // Without a client, or with a frozen one, only the listener is polled and
            // fds[1].revents stays zero.
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_client, POLLIN, 0}};
            ::poll(fds, m_client >= 0 && !m_frozen ? 2 : 1, 20);
            // A new connection replaces the current one: one client at a time.
            if (fds[0].revents & POLLIN) {
                closeClient();
                m_client = ::accept(m_listener, nullptr, nullptr);
                m_frozen = false;
                record("connect");
            }
            // POLLHUP counts too, so a peer that closed is seen through recv() returning 0.
            if (m_client >= 0 && !m_frozen && (fds[1].revents & (POLLIN | POLLHUP))) {
                char buffer[65536];
                const ssize_t n = ::recv(m_client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closeClient();
                    continue;
                }
                m_input.append(buffer, n);
                answer();
            }
        }
        closeClient();
    }

    // Only whole CRLF-ended lines are handled; a partial line stays in m_input until the rest
    // arrives.
    void answer()
    {
        for (qsizetype end; (end = m_input.indexOf("\r\n")) >= 0;) {
            const QByteArray line = m_input.left(end);
            m_input.remove(0, end + 2);
            QByteArray reply;
            // Between SPEAK and a lone "." the lines form the message, joined with newlines and a
            // leading doubled dot undone: "..x" becomes ".x".
            if (m_receiving) {
                if (line == ".") {
                    m_receiving = false;
                    record(m_message);
                    // The first message gets id 1, the next 2, and so on.
                    reply = "225-" + QByteArray::number(++m_lastId) + "\r\n225 OK MESSAGE QUEUED\r\n";
                } else {
                    m_message += (m_message.isEmpty() ? "" : "\n") + (line.startsWith("..") ? line.mid(1) : line);
                }
            } else if (line == "SPEAK") {
                m_receiving = true;
                m_message.clear();
                reply = "230 OK RECEIVING DATA\r\n";
            } else if (line == "CANCEL self") {
                record("cancel");
                reply = "210 OK CANCELED\r\n";
            } else {
                // Settings and any other command are simply acknowledged.
                reply = "208 OK\r\n";
            }
            // Body lines get no reply.
            if (!reply.isEmpty())
                (void)!::send(m_client, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        }
    }

    QTemporaryDir m_folder;
    QByteArray m_path;
    int m_listener = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QByteArray> m_log;
    std::vector<std::function<void()>> m_tasks;
    bool m_stopping = false;
    // The service thread's own.
    int m_client = -1;
    bool m_frozen = false;
    bool m_receiving = false;
    QByteArray m_input, m_message;
    int m_lastId = 0;
    std::thread m_thread;
};

// An empty log gives an empty QByteArray, which matches no entry.
QByteArray last(const std::vector<QByteArray>& log) { return log.empty() ? QByteArray() : log.back(); }

// Members are built in order: the service exists before its address is exported, and the back end
// is created after it; destruction runs backwards, so the back end goes first while the service
// still answers.
struct SpeechDispatcherTest : testing::Test {
    StandInSpeechService service;
    ScopedEnv address{"SPEECHD_ADDRESS", service.address()};
    std::unique_ptr<Platform::SpeechService> speech{Platform::createSpeechDispatcherService()};
};

} // namespace

TEST_F(SpeechDispatcherTest, ALongTextGoesInPiecesAsTheServiceFinishesEarlierOnes)
{
    QString text;
    // Numbered sentences make the text about 100000 characters long.
    for (int i = 1; text.size() < 100000; ++i)
        text += QStringLiteral("Sentence number %1 of a long text.\n").arg(i);
    speech->speak(text, true);
    ASSERT_TRUE(service.waitFor([](const auto& log) { return StandInSpeechService::messages(log) >= 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(service.messages(), 2u) << "more is handed over before the service has finished anything";

    service.endMessage(1);
    ASSERT_TRUE(service.waitFor([](const auto& log) { return StandInSpeechService::messages(log) >= 3; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(service.messages(), 3u);

    // The pieces, put together, are the start of the text, each of a bounded size.
    QByteArray received;
    for (const QByteArray& entry : service.log())
        if (entry != "connect" && entry != "cancel") {
            EXPECT_LE(entry.size(), 2100);
            // An entry holds its lines joined without a final newline, so one is added after each
            // piece before comparing with the text.
            received += entry + "\n";
        }
    EXPECT_TRUE(text.toUtf8().startsWith(received)) << received.left(200).toStdString();

    // Stop: the service is told to cancel, and nothing more of the text follows.
    speech->speak(" ", true);
    ASSERT_TRUE(service.waitFor([](const auto& log) { return last(log) == "cancel"; }));
    service.endMessage(2);
    service.endMessage(3);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(last(service.log()), "cancel");
}

TEST_F(SpeechDispatcherTest, AServiceThatWentAwayIsReachedAgainOnTheNextRequest)
{
    speech->speak("First", true);
    ASSERT_TRUE(service.waitFor([](const auto& log) { return last(log) == "First"; }));
    // The drop is followed by a pause so the back end's next request meets a closed connection and
    // must connect again, giving two "connect" entries.
    service.dropClient();
    std::this_thread::sleep_for(100ms);
    speech->speak("Second", true);
    ASSERT_TRUE(service.waitFor([](const auto& log) { return last(log) == "Second"; }));
    const auto log = service.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), QByteArray("connect")), 2);
}

TEST_F(SpeechDispatcherTest, QuitDoesNotWaitForAFrozenService)
{
    speech->speak("First", true);
    ASSERT_TRUE(service.waitFor([](const auto& log) { return last(log) == "First"; }));
    service.freeze();
    // Said after the freeze, this message is never read, so the back end waits on a reply that
    // does not come when it is destroyed.
    speech->speak("Said to a frozen service", true);
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    speech.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(SpeechDispatcherTest, WhatIsStillBeingSaidIsCancelledWhenTheProgramEnds)
{
    speech->speak("Still being read", true);
    ASSERT_TRUE(service.waitFor([](const auto& log) { return last(log) == "Still being read"; }));
    speech.reset();
    EXPECT_EQ(last(service.log()), "cancel");

    // Once the service has read everything to the end, there is nothing to cancel.
    speech.reset(Platform::createSpeechDispatcherService());
    speech->speak("Read to the end", true);
    ASSERT_TRUE(service.waitFor([](const auto& log) { return last(log) == "Read to the end"; }));
    // The service's ids continue from the first back end, so this is message 2.
    service.endMessage(2);
    std::this_thread::sleep_for(200ms);
    speech.reset();
    EXPECT_EQ(last(service.log()), "Read to the end");
}

TEST(SpeechDispatcher, AnAbsentServiceIsReportedOnceInOneLineNamingWhereItWasLookedFor)
{
    QTemporaryDir folder;
    const QByteArray path = folder.filePath("nowhere.sock").toUtf8();
    ScopedEnv address{"SPEECHD_ADDRESS", "unix_socket:" + path};
    testing::internal::CaptureStderr();
    {
        std::unique_ptr<Platform::SpeechService> speech{Platform::createSpeechDispatcherService()};
        // The blank text between the others is a stop request; all four calls must add just one
        // line to stderr.
        for (const char* text : {"One", " ", "Two", "Three"}) {
            speech->speak(text, true);
            std::this_thread::sleep_for(50ms);
        }
    }
    const QString output = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(output.count(u'\n'), 1) << output.toStdString();
    EXPECT_TRUE(output.contains("speech-dispatcher cannot be reached") && output.contains(path))
        << output.toStdString();
}
