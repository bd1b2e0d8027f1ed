/*
 * Starts a program with fork and exec, gathers what it writes through a pipe, and reaps it. The
 * other calls rest on running(), which drains the pipe and then asks waitpid without blocking.
 * Once the child is reaped its status is stored, and from then on its pid is neither waited for
 * nor signalled, since the system may give that number to another process.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace support {

namespace {

std::vector<std::string> environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        // Compared together with the equals sign, so that a change to PATH leaves PATHEXT alone.
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(it) : it + 1;
        // Longer than its name means that it holds an equals sign: A= sets an empty value, while A
        // alone only removes.
        if (change.size() > name.size())
            env.push_back(change);
    }
    return env;
}

// The pointers lead into the strings themselves, which must outlive the result and stay unchanged.
// exec needs the null at the end.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
void reopen(int fd, const char* path, int flags)
{
    int f = ::open(path, flags, 0644);
    if (f < 0)
        ::_exit(126);
    ::dup2(f, fd);
    ::close(f);
}

}  // namespace

bool onpath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        std::size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        if (::access((dirs.substr(from, to - from) + "/" + name).c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

child::child(const spawn& how)
{
    // Prepared before fork, as the parent may have other threads.
    std::vector<std::string> envstore = environment(how.env);
    std::vector<char*> envp = pointers(envstore);
    std::vector<std::string> argstore = how.argv;
    std::vector<char*> argv = pointers(argstore);
    const bool piped = how.out == "|";
    int fds[2] = {-1, -1};
    if (piped && ::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");

    const pid_t parent = ::getpid();
    id = ::fork();
    if (id < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (id == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no death signal would come;
        // a changed parent pid shows it.
        if (::getppid() != parent)
            ::_exit(126);
        // A Ctrl-C meant for the starter reaches the child only through the
        // starter's clean-up.
        ::setpgid(0, 0);
        reopen(STDIN_FILENO, "/dev/null", O_RDONLY);
        // The copy that dup2 makes lacks the pipe's close-on-exec flag, so standard output
        // survives exec.
        if (piped)
            ::dup2(fds[1], STDOUT_FILENO);
        else
            reopen(STDOUT_FILENO, how.out.empty() ? "/dev/null" : how.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        if (how.err == "-")
            ::close(STDERR_FILENO);
        else
            reopen(STDERR_FILENO, how.err.empty() ? "/dev/null" : how.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        // Clears close-on-exec, which would otherwise shut the descriptor at exec.
        if (how.keepfd >= 0)
            ::fcntl(how.keepfd, F_SETFD, 0);
        if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0)
            ::_exit(126);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // While the parent held the write end too, its reads would never meet the end of the pipe.
    if (piped) {
        ::close(fds[1]);
        pipe = fds[0];
    }
}

child::~child()
{
    kill();
    if (pipe >= 0)
        ::close(pipe);
}

// The source is left with id -1, for which running() is false, so its destructor kills nothing.
child::child(child&& other) noexcept
    : id(std::exchange(other.id, -1)), pipe(std::exchange(other.pipe, -1)), status(std::move(other.status)),
      written(std::move(other.written))
{
}

child& child::operator=(child&& other) noexcept
{
    if (this != &other) {
        kill();
        if (pipe >= 0)
            ::close(pipe);
        id = std::exchange(other.id, -1);
        pipe = std::exchange(other.pipe, -1);
        status = std::move(other.status);
        written = std::move(other.written);
    }
    return *this;
}

std::optional<exitstatus> child::wait(std::chrono::milliseconds timeout)
{
    // Looked at often, for the tests that time how soon it ends.
    const auto end = std::chrono::steady_clock::now() + timeout;
    // running() is asked first, so even a timeout of zero makes one check.
    while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return status;
}

bool child::running()
{
    if (status || id <= 0)
        return false;
    drain();
    int raw = 0;
    if (::waitpid(id, &raw, WNOHANG) == id)
        status = exitstatus::ofwait(raw);
    return !status;
}

void child::signal(int sig)
{
    if (running())
        ::kill(id, sig);
}

void child::kill()
{
    if (!running())
        return;
    ::kill(id, SIGTERM);
    // This wait goes on draining the pipe, so a child blocked in a write can still finish in good
    // order.
    if (wait(std::chrono::seconds(5)))
        return;
    ::kill(-id, SIGKILL);
    ::kill(id, SIGKILL);
    int raw = 0;
    while (::waitpid(id, &raw, 0) < 0 && errno == EINTR) {
    }
    status = exitstatus::ofwait(raw);
}

std::string child::output()
{
    running();
    // running() drains before it reaps, so the last output may have come in between; it is read
    // here up to the end of the pipe.
    if (status && pipe >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe, buf, sizeof buf)) > 0)
            written.append(buf, std::size_t(n));
    }
    return written;
}

// As it comes, so that a full pipe never holds the child up.
void child::drain()
{
    if (pipe < 0)
        return;
    char buf[4096];
    pollfd p{pipe, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        // At the end of the pipe poll still reports it ready and read gives 0, so the break is
        // what ends the loop.
        ssize_t n = ::read(pipe, buf, sizeof buf);
        if (n <= 0)
            break;
        written.append(buf, std::size_t(n));
    }
}

}  // namespace support
