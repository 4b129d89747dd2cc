#pragma once
#include <QString>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// The program's one way to tell the user something on stderr: one line, "parlora: <area>: <what>", where the
// area is the concern that speaks (speech, system volume, clipboard, preferences...) and the text says what
// happened and where it looked. Each line goes out whole in one write, at once: lines said on several threads
// never mix, and none waits in a buffer.
namespace Report {

void say(std::string_view area, std::string_view what);
void say(std::string_view area, const QString& what);
inline void say(std::string_view area, const char* what) { say(area, std::string_view(what)); }

// A trouble met again and again (every request, every retry, every file read) is said once per cause: a new
// cause is said, one said already stays quiet, whatever came between, until the caller sees things back to
// normal (clear()); then each cause is said again the next time it comes. Safe to use from any thread.
class Once {
public:
    explicit Once(std::string_view area) : m_area(area) {}
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    // Says `what` unless `cause` has been said since the last clear(); true when the line went out.
    bool say(std::string_view cause, std::string_view what);
    bool say(std::string_view cause, const QString& what);
    bool say(std::string_view cause, const char* what) { return say(cause, std::string_view(what)); }
    void clear();

private:
    const std::string m_area;
    std::mutex m_mutex;
    std::set<std::string, std::less<>> m_said;
};

} // namespace Report
