// What /proc tells the tests about a running program.
#pragma once

#include "support/files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

// A number from /proc/PID/FILE on the line that starts with `name`, or -1.
inline long long procnumber(pid_t pid, const char* file, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, name.size(), name) == 0)
            return std::atoll(line.c_str() + name.size());
    return -1;
}

inline long long rsskb(pid_t pid) { return procnumber(pid, "status", "VmRSS:"); }
inline long long bytesread(pid_t pid) { return procnumber(pid, "io", "rchar:"); }

// The process state letter of /proc/PID/stat (R, S, T for stopped, Z and so
// on), '?' once it has gone; and its user plus system time.
inline char procstate(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

inline double cpuseconds(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The first child of a process, or 0 while it has none.
inline pid_t firstchild(pid_t pid)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    return pid_t(std::atol(slurp(task + "/children").c_str()));
}
