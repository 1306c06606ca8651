#ifndef PHAROLUX_BENCH_BENCHCLOCK_H
#define PHAROLUX_BENCH_BENCHCLOCK_H

#include <sys/resource.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

// Wall-clock and CPU readings of the benchmarks, on the clocks the Java peers
// read too (the wall clock, since the times cross processes).
struct BenchClock
{
    static long long nowMicros()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    static long long nowMillis() { return nowMicros() / 1000; }

    // CPU time (user and system) that the process has used so far.
    static long long cpuMillis()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    }

    // "name=ms/waited ms ..." for the threads of the process that have used
    // CPU time (utime and stime of /proc/self/task/*/stat), with the time
    // they waited, runnable, for a CPU.
    static std::string threadCpuMillis()
    {
        std::string result;
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks)
            return result;
        const long ticks = sysconf(_SC_CLK_TCK);
        while (dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            std::ifstream file(std::string("/proc/self/task/") + task->d_name + "/stat");
            std::string line;
            std::getline(file, line);
            const auto open = line.find('(');
            const auto close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            std::string field;
            long long utime = 0, stime = 0;
            for (int n = 3; n <= 15 && rest >> field; ++n) {
                if (n == 14)
                    utime = std::stoll(field);
                if (n == 15)
                    stime = std::stoll(field);
            }
            const long long ms = (utime + stime) * 1000 / ticks;
            // Time spent waiting for a CPU while runnable (schedstat's second
            // field, ns): a thread starved by the others shows it here.
            std::ifstream schedstat(std::string("/proc/self/task/") + task->d_name + "/schedstat");
            long long onCpu = 0, waiting = 0;
            schedstat >> onCpu >> waiting;
            if (ms > 0)
                result += (result.empty() ? "" : " ") + line.substr(open + 1, close - open - 1) + "=" + std::to_string(ms)
                    + "/waited " + std::to_string(waiting / 1000000);
        }
        closedir(tasks);
        return result;
    }
};

#endif
