#pragma once
// Side-by-side timing: each case runs Parlora's side and its baseline in turn, several rounds, and reports the
// median of each side. Only the ratio of the medians is the figure; the times themselves tell where it stands.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// One result line the driver reads: RESULT <case> <Parlora's median ms> <baseline's median ms> <rounds>
// <median of the rounds' ratios>. Each round's two sides run back to back, so the ratio of a round sees the
// machine as it was then; its median holds up better than the ratio of the medians when other work comes and
// goes on the machine.
inline void report(const std::string& name, const std::vector<double>& parlora, const std::vector<double>& baseline)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < parlora.size() && i < baseline.size(); ++i)
        ratios.push_back(parlora[i] / baseline[i]);
    std::printf("RESULT %s %.3f %.3f %zu %.4f\n", name.c_str(), median(parlora), median(baseline), parlora.size(),
                median(ratios));
    std::fflush(stdout);
}

// Runs both sides `rounds` times, alternating which goes first, after one untimed round of each.
// Each side returns its own measured milliseconds, so set-up between rounds stays out of the figure.
inline void sideBySide(const std::string& name, int rounds, const std::function<double()>& parlora,
                       const std::function<double()>& baseline)
{
    parlora();
    baseline();
    std::vector<double> p, b;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2) {
            b.push_back(baseline());
            p.push_back(parlora());
        } else {
            p.push_back(parlora());
            b.push_back(baseline());
        }
    }
    report(name, p, b);
}

// Runs a command to its end with its output discarded; returns the wall time from spawn to exit.
inline double timeCommand(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = msSince(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(2);
    }
    return ms;
}

} // namespace bench
