#include "Report.h"

#include <cerrno>
#include <unistd.h>

namespace Report {

namespace {
std::mutex g_writing;

void writeWhole(const std::string& line)
{
    // A long line may take several writes (a pipe takes 64 KiB at a time): the lock keeps other lines out of it.
    const std::lock_guard lock(g_writing);
    const char* at = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // stderr closed or full: nobody to tell
        at += written;
        left -= size_t(written);
    }
}
} // namespace

void say(std::string_view area, std::string_view what)
{
    std::string line;
    line.reserve(area.size() + what.size() + 12);
    line.append("parlora: ").append(area).append(": ");
    // One line, whatever the text carries (an exception's message, a peer's reply).
    for (const char c : what)
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    writeWhole(line);
}

void say(std::string_view area, const QString& what)
{
    const QByteArray text = what.toLocal8Bit();
    say(area, std::string_view(text.constData(), size_t(text.size())));
}

bool Once::say(std::string_view cause, std::string_view what)
{
    // Held while the line goes out, so that lines leave in the order their causes were decided.
    const std::lock_guard lock(m_mutex);
    if (!m_said.emplace(cause).second)
        return false;
    Report::say(m_area, what);
    return true;
}

bool Once::say(std::string_view cause, const QString& what)
{
    const QByteArray text = what.toLocal8Bit();
    return say(cause, std::string_view(text.constData(), size_t(text.size())));
}

void Once::clear()
{
    const std::lock_guard lock(m_mutex);
    m_said.clear();
}

} // namespace Report
