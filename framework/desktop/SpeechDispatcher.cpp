// Speech through speech-dispatcher, spoken to in its own line protocol (SSIP) from a worker thread, so neither
// connecting nor a slow, frozen or vanished speech service can ever hold up the user interface or the exit.
//
// Every wait of the worker is a poll on the service's socket and on a wake-up descriptor, with a deadline:
// a request, Quit or a service that stops answering ends it. A long text goes to the service a piece at a
// time, a piece or two ahead of what is being heard: the service tells the end of each message, and the next
// piece is cut from the text only then, so the first words of a huge text come as quickly as a short one's,
// and cancelling never waits behind a long hand-over.
#include "Async.h"
#include "Report.h"
#include "Services.h"

#include <QStringView>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <libspeechd.h>

namespace Platform {

namespace {
constexpr qsizetype kPieceLength = 2000;   // characters the service is handed at most in one message
constexpr int kMessagesAhead = 2;          // messages at the service not yet ended: the one heard and the next
constexpr int kAnswerWaitMs = 3000;        // a service that has not answered by then counts as gone
constexpr int kSpawnWaitMs = 5000;
constexpr int kStopWaitMs = 400;           // at the end, what the service still says is cancelled within this
} // namespace

qsizetype speechPieceEnd(const QString& text, qsizetype from)
{
    const qsizetype size = text.size();
    if (size - from <= kPieceLength)
        return size;
    qsizetype limit = from + kPieceLength;
    // Best at a line's end, then after a sentence, then between words; but never so early that pieces get tiny.
    for (qsizetype i = limit; i > from + kPieceLength / 2; --i)
        if (text[i - 1] == u'\n')
            return i;
    for (qsizetype i = limit; i > from + kPieceLength / 4; --i) {
        const QChar c = text[i - 2];
        if ((c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u':') && text[i - 1].isSpace())
            return i;
    }
    for (qsizetype i = limit; i > from + kPieceLength / 4; --i)
        if (text[i - 1].isSpace())
            return i;
    // One endless word: cut it, but not between the two halves of a character.
    if (text[limit - 1].isHighSurrogate())
        --limit;
    return limit;
}

QByteArray speechMessage(QStringView piece)
{
    // The service takes UTF-8 lines ended by CR LF, ended by a line holding only "."; a line of the text that
    // begins with "." has it doubled. Control characters (a NUL above all, which would end the text early)
    // become blanks, so what is spoken is what the window shows.
    QString clean;
    clean.reserve(piece.size() + 16);
    bool lineStart = true;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece[i];
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == 0x2028 || u == 0x2029) {
            if (u == u'\r' && i + 1 < piece.size() && piece[i + 1] == u'\n')
                ++i;
            clean += QLatin1String("\r\n");
            lineStart = true;
            continue;
        }
        if (lineStart && u == u'.')
            clean += u'.';
        lineStart = false;
        const bool control = (u < 0x20 && u != u'\t') || (u >= 0x7f && u <= 0x9f);
        const bool loneHalf = (c.isHighSurrogate() && !(i + 1 < piece.size() && piece[i + 1].isLowSurrogate()))
                              || (c.isLowSurrogate() && !(i > 0 && piece[i - 1].isHighSurrogate()));
        clean += (control || loneHalf) ? QChar(u' ') : c;
    }
    if (!lineStart)
        clean += QLatin1String("\r\n");
    return clean.toUtf8() + ".\r\n";
}

namespace {

struct Address {
    bool local = true;
    QByteArray path;    // the socket's path, or the host
    int port = 0;
    bool fromEnvironment = false;
    QByteArray problem; // set when the address itself is unusable

    QByteArray describe() const
    {
        return local ? "unix socket " + path : "inet socket " + path + ':' + QByteArray::number(port);
    }
};

Address serviceAddress()
{
    Address address;
    address.fromEnvironment = !qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS");
    char* error = nullptr;
    SPDConnectionAddress* found = spd_get_default_address(&error);
    if (!found) {
        address.problem = "SPEECHD_ADDRESS \"" + qgetenv("SPEECHD_ADDRESS") + "\" names no socket ("
                          + QByteArray(error ? error : "unknown method") + ")";
        free(error);
        return address;
    }
    address.local = found->method == SPD_METHOD_UNIX_SOCKET;
    address.path = address.local ? QByteArray(found->unix_socket_name) : QByteArray(found->inet_socket_host);
    address.port = found->inet_socket_port;
    SPDConnectionAddress__free(found);
    return address;
}

using Clock = std::chrono::steady_clock;

class SpeechDispatcher : public SpeechService {
public:
    SpeechDispatcher() { m_worker.start([this] { run(); }); }
    ~SpeechDispatcher() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_stopBy = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
        }
        // The worker finishes the exchange at hand and cancels what it asked for, but waits on the service
        // no longer than the stop wait.
        m_worker.stop();
    }

    void speak(const QString& text, bool interrupt) override
    {
        {
            std::lock_guard lock(m_mutex);
            // An interrupting request makes everything still waiting pointless.
            if (interrupt)
                m_requests.clear();
            m_requests.push_back({text, interrupt});
        }
        m_worker.wake();
    }

private:
    struct Request {
        QString text; // shared with the caller's copy: handing over a huge text costs nothing here
        bool interrupt;
    };
    struct Text {
        QString text;
        qsizetype spoken = 0; // characters already handed to the service
    };
    enum class Result { Ok, Lost, Stopping };

    bool stopping()
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    void run()
    {
        for (;;) {
            std::deque<Request> requests;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    break;
                requests.swap(m_requests);
            }
            for (Request& request : requests)
                take(std::move(request));
            if (feed() == Result::Stopping)
                break;
            if (waitForEvents() == Result::Stopping)
                break;
        }
        hangUp();
    }

    // The service reads what a client asked for to the end even after the client has gone: what this program
    // asked for ends with it. A service that left an exchange unanswered is not asked again.
    void hangUp()
    {
        takeBufferedNotices();
        if (m_fd >= 0 && !m_inExchange && !m_ahead.empty())
            (void)command("CANCEL self");
        disconnect();
    }

    void take(Request request)
    {
        if (request.interrupt) {
            m_texts.clear();
            // A blank text is the program's way of asking for silence: cancelling is all it takes. A service
            // that has gone away has nothing left to silence, so no connection is made for it.
            if (m_fd >= 0 && command("CANCEL self") == Result::Lost)
                disconnect();
            m_ahead.clear();
        }
        if (!QStringView(request.text).trimmed().isEmpty())
            m_texts.push_back({std::move(request.text), 0});
    }

    // Hands the service pieces of the waiting texts until it holds enough to go on with.
    Result feed()
    {
        while (!m_texts.empty() && int(m_ahead.size()) < kMessagesAhead) {
            if (stopping())
                return Result::Stopping;
            Text& current = m_texts.front();
            const qsizetype end = speechPieceEnd(current.text, current.spoken);
            const QStringView piece = QStringView(current.text).mid(current.spoken, end - current.spoken);
            current.spoken = end;
            if (!piece.trimmed().isEmpty()) {
                const Result result = say(speechMessage(piece));
                if (result == Result::Stopping)
                    return result;
                if (result == Result::Lost) {
                    m_texts.clear(); // reported already; the next request tries again
                    return Result::Ok;
                }
            }
            if (current.spoken >= current.text.size())
                m_texts.pop_front();
        }
        return Result::Ok;
    }

    Result say(const QByteArray& message)
    {
        // A connection that broke since the last request (the service restarted) is opened again once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool fresh = m_fd < 0;
            if (fresh && !connectToService())
                return stopping() ? Result::Stopping : Result::Lost;
            QByteArray reply;
            Result result = command("SPEAK", &reply);
            if (result == Result::Ok && reply.startsWith("230"))
                result = exchange(message, &reply);
            if (result == Result::Stopping)
                return result;
            if (result == Result::Ok && reply.startsWith("225")) {
                m_ahead.insert(messageId(reply));
                m_unavailable.clear();
                return Result::Ok;
            }
            disconnect();
            if (result == Result::Ok) {
                report("speech-dispatcher at " + m_address.describe() + " refused the text ("
                       + reply.trimmed().replace("\r\n", " ") + ")");
                return Result::Lost;
            }
            if (fresh)
                return Result::Lost;
        }
        return Result::Lost;
    }

    static qint64 messageId(const QByteArray& reply)
    {
        // "225-<id>\r\n225 OK MESSAGE QUEUED\r\n"
        return reply.mid(4, reply.indexOf('\r') - 4).toLongLong();
    }

    Result command(const QByteArray& line, QByteArray* reply = nullptr)
    {
        QByteArray ignored;
        return exchange(line + "\r\n", reply ? reply : &ignored);
    }

    // Sends `data` and waits for the service's reply to it, taking in the event notices that come between.
    Result exchange(const QByteArray& data, QByteArray* reply)
    {
        m_inExchange = true;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        qsizetype sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(m_fd, data.constData() + sent, size_t(data.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return Result::Lost;
            if (const Result r = waitFor(POLLOUT, deadline); r != Result::Ok)
                return r;
        }
        for (;;) {
            while (takeAnswer(reply)) {
                if (!reply->startsWith('7')) {
                    m_inExchange = false;
                    return Result::Ok;
                }
                notice(*reply);
            }
            if (const Result r = waitFor(POLLIN, deadline); r != Result::Ok)
                return r;
            if (!receive())
                return Result::Lost;
        }
    }

    // Waits until the socket is ready for `events`; Lost when the deadline passes first. Once the program
    // ends, Stopping when the stop wait is over first.
    Result waitFor(short events, Clock::time_point deadline)
    {
        for (;;) {
            Clock::time_point until = deadline;
            bool ending = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    ending = true;
                    until = std::min(deadline, m_stopBy);
                }
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) {
                if (ending)
                    return Result::Stopping;
                report("speech-dispatcher at " + m_address.describe() + " does not answer");
                return Result::Lost;
            }
            pollfd fds[2] = {{m_fd, events, 0}, {m_worker.wakeDescriptor(), POLLIN, 0}};
            if (::poll(fds, 2, int(left.count())) < 0 && errno != EINTR)
                return Result::Lost;
            if (fds[1].revents & POLLIN) {
                // A new request waits in its queue until this exchange is over; Quit is seen at the next turn.
                m_wokenMeanwhile = true;
                m_worker.drain();
            }
            if (fds[0].revents & (events | POLLHUP | POLLERR))
                return Result::Ok;
        }
    }

    // Between requests: listens to the service's notices until a request or Quit comes.
    Result waitForEvents()
    {
        takeBufferedNotices();
        while (!m_wokenMeanwhile && !stopping()) {
            if (int(m_ahead.size()) < kMessagesAhead && !m_texts.empty())
                break;
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_worker.wakeDescriptor(), POLLIN, 0}};
            const int count = m_fd >= 0 ? 2 : 1;
            pollfd* first = m_fd >= 0 ? fds : fds + 1;
            if (::poll(first, nfds_t(count), -1) < 0 && errno != EINTR)
                return Result::Lost;
            if (fds[1].revents & POLLIN) {
                m_worker.drain();
                break;
            }
            if (m_fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!receive()) {
                    // The service went away: what it still had to say is lost with it.
                    disconnect();
                    m_texts.clear();
                    break;
                }
                QByteArray answer;
                while (takeAnswer(&answer))
                    notice(answer);
                if (int(m_ahead.size()) < kMessagesAhead && !m_texts.empty())
                    break;
            }
        }
        m_wokenMeanwhile = false;
        return stopping() ? Result::Stopping : Result::Ok;
    }

    bool receive()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_input.append(buffer, n);
                if (n < ssize_t(sizeof buffer))
                    return true;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            return false; // closed or broken
        }
    }

    // Takes one whole answer (lines "NNN-..." ended by a line "NNN ...") from what has been received.
    bool takeAnswer(QByteArray* answer)
    {
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = m_input.indexOf("\r\n", start);
            if (end < 0)
                return false;
            const bool last = end - start >= 4 && m_input[start + 3] == ' ';
            start = end + 2;
            if (last)
                break;
        }
        *answer = m_input.left(start);
        m_input.remove(0, start);
        return true;
    }

    // Notices that came in behind the last reply (the end of a short message often does) are taken before
    // waiting for more: left in the buffer, they would hold back the next piece of a long text.
    void takeBufferedNotices()
    {
        QByteArray answer;
        while (takeAnswer(&answer))
            notice(answer);
    }

    void notice(const QByteArray& answer)
    {
        // "702-<message>\r\n702-<client>\r\n702 END\r\n"; a cancelled message (703) is over too.
        if (answer.startsWith("702") || answer.startsWith("703"))
            m_ahead.erase(messageId(answer));
    }

    bool connectToService()
    {
        m_address = serviceAddress();
        if (!m_address.problem.isEmpty()) {
            report("speech-dispatcher cannot be reached: " + m_address.problem);
            return false;
        }
        int error = open();
        // Where the desktop starts no speech-dispatcher itself, its first client does; once an outage.
        if (error && m_address.local && !m_address.fromEnvironment && !m_spawnTried) {
            m_spawnTried = true;
            error = spawnAndOpen();
        }
        if (error) {
            if (!stopping())
                report("speech-dispatcher cannot be reached at " + m_address.describe() + " ("
                       + QByteArray(std::strerror(error)) + ")");
            return false;
        }
        m_input.clear();
        QByteArray user = qgetenv("USER");
        if (const passwd* entry = getpwuid(getuid()); user.isEmpty() && entry)
            user = entry->pw_name;
        for (const QByteArray& line : {"SET SELF CLIENT_NAME " + user + ":parlora:main",
                                       QByteArray("SET SELF NOTIFICATION END on"),
                                       QByteArray("SET SELF NOTIFICATION CANCEL on")}) {
            QByteArray reply;
            if (command(line, &reply) != Result::Ok || !reply.startsWith('2')) {
                disconnect();
                return false;
            }
        }
        m_spawnTried = false;
        return true;
    }

    // Opens the socket; 0 or the reason it failed.
    int open()
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        addrinfo* found = nullptr;
        sockaddr_un local{};
        const sockaddr* target = nullptr;
        socklen_t targetSize = 0;
        int family = AF_UNIX;
        if (m_address.local) {
            if (size_t(m_address.path.size()) >= sizeof local.sun_path)
                return ENAMETOOLONG;
            local.sun_family = AF_UNIX;
            std::memcpy(local.sun_path, m_address.path.constData(), size_t(m_address.path.size()));
            target = reinterpret_cast<const sockaddr*>(&local);
            targetSize = sizeof local;
        } else {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            if (getaddrinfo(m_address.path.constData(), QByteArray::number(m_address.port).constData(), &hints,
                            &found) != 0 || !found)
                return EHOSTUNREACH;
            family = found->ai_family;
            target = found->ai_addr;
            targetSize = found->ai_addrlen;
        }
        m_fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int error = m_fd < 0 ? errno : 0;
        if (!error && ::connect(m_fd, target, targetSize) != 0) {
            error = errno;
            if (error == EINPROGRESS || error == EAGAIN) {
                error = waitFor(POLLOUT, deadline) == Result::Ok ? 0 : ETIMEDOUT;
                socklen_t size = sizeof error;
                if (!error)
                    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
            }
        }
        if (found)
            freeaddrinfo(found);
        if (error)
            disconnect();
        return error;
    }

    int spawnAndOpen()
    {
        // The service starts with every signal at its default: its start-up waits on signals of its own.
        Async::Child service({QByteArrayLiteral("speech-dispatcher"), QByteArrayLiteral("--spawn"),
                              QByteArrayLiteral("--communication-method"), QByteArrayLiteral("unix_socket"),
                              QByteArrayLiteral("--socket-path"), m_address.path},
                             Async::Child::Signals::EverySignal, true);
        if (!service.started())
            return ECONNREFUSED;
        int error = ECONNREFUSED;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kSpawnWaitMs);
        while (Clock::now() < deadline && !stopping()) {
            (void)service.ended(); // reaped as soon as it is done
            if ((error = open()) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return error; // one still running is reaped whenever it ends
    }

    void disconnect()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_input.clear();
        m_ahead.clear();
        m_inExchange = false;
    }

    void report(const QByteArray& what)
    {
        // Once while the service stays away; again only after it has come back.
        m_unavailable.say("no speech", std::string_view(what.constData(), size_t(what.size())));
    }

    std::mutex m_mutex;
    std::deque<Request> m_requests;
    bool m_stopping = false;
    Clock::time_point m_stopBy;

    // The worker's own state.
    Address m_address;
    int m_fd = -1;
    QByteArray m_input;
    std::deque<Text> m_texts;
    std::set<qint64> m_ahead; // messages handed to the service whose end has not been heard of yet
    bool m_wokenMeanwhile = false;
    bool m_inExchange = false; // a request has gone out and its answer is still due
    Report::Once m_unavailable{"speech"};
    bool m_spawnTried = false;
    Async::Worker m_worker; // started once everything above is built
};

} // namespace

SpeechService* createSpeechDispatcherService() { return new SpeechDispatcher; }

} // namespace Platform
