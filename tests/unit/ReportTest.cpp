// The one reporter on stderr: the line's form, a trouble said once per cause, and whole lines from many threads.
#include "Report.h"

#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string captured(const std::function<void()>& say)
{
    testing::internal::CaptureStderr();
    say();
    return testing::internal::GetCapturedStderr();
}

// Stderr through a pipe whose other end a thread drains, as a terminal or a log collector reads it: a line
// longer than the pipe holds goes out in several writes, where another thread's line could come between.
class StderrPipe {
public:
    StderrPipe()
    {
        EXPECT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_pipe[1], STDERR_FILENO);
        ::close(m_pipe[1]);
        m_reader = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(m_pipe[0], buffer, sizeof buffer)) > 0)
                m_text.append(buffer, size_t(n));
        });
    }
    ~StderrPipe() { finish(); }

    const std::string& finish()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO); // the pipe's last writer goes: the reader sees its end
            ::close(m_saved);
            m_saved = -1;
            m_reader.join();
            ::close(m_pipe[0]);
        }
        return m_text;
    }

private:
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
    std::thread m_reader;
    std::string m_text;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends with its newline";
    return lines;
}

} // namespace

TEST(Report, ALineNamesTheProgramAndTheAreaAndStaysOneLine)
{
    const struct {
        const char* area;
        std::function<void()> say;
        std::string line;
    } cases[] = {
        {"plain", [] { Report::say("system volume", "no sound server"); }, "parlora: system volume: no sound server\n"},
        {"a text beyond ASCII", [] { Report::say("preferences", QStringLiteral("file /tmp/caf\u00e9 was damaged")); },
         "parlora: preferences: file /tmp/caf\xc3\xa9 was damaged\n"},
        {"a text over several lines",
         [] { Report::say("uncaught exception", "NilObjectException: first\r\nsecond\nthird"); },
         "parlora: uncaught exception: NilObjectException: first  second third\n"},
        {"an empty text", [] { Report::say("signals", ""); }, "parlora: signals: \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captured(c.say), c.line) << c.area;
}

TEST(Report, ATroubleIsSaidOncePerCauseUntilTheCallerSeesItBackToNormal)
{
    Report::Once once("speech");
    const struct {
        const char* cause; // nullptr: back to normal
        bool said;
    } steps[] = {
        {"away", true},   {"away", false},   {"refused", true}, {"away", false}, {"refused", false},
        {nullptr, false}, {"refused", true}, {"away", true},    {"away", false},
    };
    std::string expected;
    const std::string output = captured([&] {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.cause ? step.cause : "back to normal");
            if (!step.cause) {
                once.clear();
                continue;
            }
            EXPECT_EQ(once.say(step.cause, std::string("the service is ") + step.cause), step.said);
            if (step.said)
                expected += std::string("parlora: speech: the service is ") + step.cause + "\n";
        }
    });
    EXPECT_EQ(output, expected);

    // A cause is the caller's key, not the text: a new text for a cause said already stays quiet.
    Report::Once server("system volume");
    EXPECT_EQ(captured([&] {
                  server.say("no server", "no sound server (connection refused)");
                  server.say("no server", "no sound server (no such file)");
              }),
              "parlora: system volume: no sound server (connection refused)\n");
}

TEST(Report, LinesSaidOnManyThreadsArriveWholeAndACauseOnce)
{
    // Each line is longer than a pipe holds, so it takes several writes.
    constexpr int kThreads = 6, kLines = 8, kLength = 100 * 1024;
    Report::Once shared("clipboard");
    StderrPipe pipe;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &shared] {
            for (int i = 0; i < kLines; ++i) {
                Report::say("speech", std::string(kLength, char('a' + t)));
                shared.say("stalled owner", "the owner did not answer");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = linesOf(pipe.finish());

    int ownerLines = 0;
    std::vector<int> perThread(kThreads);
    for (const std::string& line : lines) {
        if (line == "parlora: clipboard: the owner did not answer") {
            ++ownerLines;
            continue;
        }
        const std::string prefix = "parlora: speech: ";
        ASSERT_EQ(line.size(), prefix.size() + kLength) << line.substr(0, 80);
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line.substr(0, 80);
        const char fill = line[prefix.size()];
        ASSERT_TRUE(fill >= 'a' && fill < 'a' + kThreads);
        ASSERT_EQ(line.find_first_not_of(fill, prefix.size()), std::string::npos) << "lines of two threads mixed";
        ++perThread[fill - 'a'];
    }
    EXPECT_EQ(ownerLines, 1);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(perThread[t], kLines) << "thread " << t;
}
