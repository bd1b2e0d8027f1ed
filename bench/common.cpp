/*
 * Holds the benchmark's shared helpers: clock arithmetic, a stop flag, readings from /proc and a
 * set of busy-loop children. The signal handler does no more than set the flag; checkstop turns it
 * into an exception at a point where the stack can unwind, so waiting loops have to call it. The
 * children of busyload are killed and reaped by stop, which both the destructor and a failed
 * constructor use.
 */
#include "common.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

volatile sig_atomic_t stoprequest = 0;

void onstop(int)
{
    stoprequest = 1;
}

// In a child just forked: dies with the benchmark, even if the benchmark is
// killed without a chance to clean up.
void tiedtoparent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, and then no death signal would come; a
    // changed parent pid shows that.
    if (getppid() != parent)
        _exit(1);
}

void reap(pid_t pid)
{
    // catchstop installs its handlers without SA_RESTART, so a stop signal can interrupt this
    // wait; giving up then would leave a zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

double ms(clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void catchstop()
{
    struct sigaction sa {};
    sa.sa_handler = onstop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

void checkstop()
{
    if (stoprequest)
        throw std::runtime_error("stopped by a signal");
}

double cputime(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream in(dir + "/stat");
    std::string line;
    if (!std::getline(in, line))
        throw std::runtime_error("cannot read " + dir + "/stat");
    // The command name may hold spaces and parentheses; the fields after it
    // start with the state (field 3).
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double children = 0;
    // Counting starts at 3 because the line was cut after the name; fields 16 and 17 are cutime
    // and cstime.
    for (int n = 3; n <= 17 && fields >> field; ++n)
        if (n >= 16)
            children += std::stod(field);
    double own = 0;
    // A thread that ends between the listing and the read gives no figure and adds nothing.
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task")) {
        std::ifstream sched(task.path() / "schedstat");
        double ns = 0;
        if (sched >> ns)
            own += ns;
    }
    // Nanoseconds and clock ticks both become seconds: at 100 ticks a second, 250 ticks add 2.5.
    return own / 1e9 + children / double(sysconf(_SC_CLK_TCK));
}

long peakkib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    throw std::runtime_error("no VmHWM in /proc/" + std::to_string(pid) + "/status");
}

unsigned processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(CPU_COUNT(&set));
    // hardware_concurrency may return 0 when it cannot tell.
    return std::max(1u, std::thread::hardware_concurrency());
}

busyload::busyload(unsigned count)
{
    const pid_t parent = getpid();
    try {
        for (unsigned i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid < 0)
                throw std::system_error(errno, std::generic_category(), "fork");
            if (pid == 0) {
                tiedtoparent(parent);
                // The benchmark's own handlers would keep a Ctrl-C from
                // ending the loop; the benchmark ends it instead.
                signal(SIGINT, SIG_IGN);
                // The volatile counter keeps the loop from being optimised away, and the child
                // never leaves it to run the parent's code.
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            pids.push_back(pid);
        }
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the children already
        // forked are ended here.
        stop();
        throw;
    }
}

busyload::~busyload()
{
    stop();
}

void busyload::stop()
{
    // All are killed before the first is waited for, so none keeps running meanwhile.
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    for (pid_t pid : pids)
        reap(pid);
    pids.clear();
}

}  // namespace bench
