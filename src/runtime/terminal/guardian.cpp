#include "runtime/terminal/guardian.h"

#include "runtime/terminal/tty.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rt::term {

namespace {

// One message is written whole, below PIPE_BUF, so that the helper never
// reads half of one.
struct message {
    std::uint16_t size;
    std::uint8_t raw;
    char undo[1024];
};

int tohelper = -1;
pid_t helperpid = -1;

// Reads size bytes, which a whole message written at once holds.
bool readfull(int from, void* into, std::size_t size)
{
    auto* at = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::read(from, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= std::size_t(n);
    }
    return true;
}

bool samemodes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Not marked noreturn: a sanitizer's handling of such a call would write to
// the program's standard error from this forked copy of its stack.
void helper(int tty, int from, int keep, const termios& saved)
{
    // What reaches the program's whole group (a Ctrl-C turned into a signal
    // by someone, a hangup, a stop) is the program's to handle: the helper
    // stays until the program has gone.
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM})
        std::signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the program's stays open here: a reader of its pipes sees
    // their end when the program ends.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        if (null >= 0 && fd != null)
            ::dup2(null, fd);
    int kept[] = {tty, from, keep};
    std::sort(std::begin(kept), std::end(kept));
    unsigned next = 3;
    for (int fd : kept) {
        if (fd >= int(next)) {
            if (fd > int(next))
                ::close_range(next, unsigned(fd) - 1, 0);
            next = unsigned(fd) + 1;
        }
    }
    ::close_range(next, ~0U, 0);
    // Named so that what finds the program by its name (pkill, pidof,
    // killall) finds the program alone: killing both at once would leave
    // nobody to put the terminal back.
    ::prctl(PR_SET_NAME, "tty-restore");
    const std::size_t was = std::strlen(program_invocation_name);
    std::memset(program_invocation_name, 0, was);
    std::memcpy(program_invocation_name, "tty-restore", std::min<std::size_t>(was, 11));

    message last{};
    message m;
    while (readfull(from, &m, offsetof(message, undo)) && m.size <= sizeof m.undo && readfull(from, m.undo, m.size))
        last = m;
    termios now;
    // Only modes the program left: a shell that has taken the terminal back
    // already keeps its own. The modes first, so that the shell, which may
    // be reading already, has them at once.
    if (last.raw && ::tcgetattr(tty, &now) == 0 && samemodes(now, rawmodes(saved)))
        ::tcsetattr(tty, TCSANOW, &saved);
    writewithin(tty, last.undo, last.size, 1000);
    // A shell that took the terminal back while it was being put back may
    // have written its prompt on the alternate screen, gone now: a window
    // change has it draw its line again.
    const pid_t shell = ::tcgetpgrp(tty);
    if (last.size > 0 && shell > 0 && shell != ::getpgrp())
        ::kill(-shell, SIGWINCH);
    char type;
    if (::ioctl(tty, KDGKBTYPE, &type) == 0)
        ::ioctl(tty, KIOCSOUND, 0);
}

}  // namespace

void startguardian(int tty, const termios& saved, int keep)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[1]);
        helper(tty, p[0], keep, saved);
        _exit(0);
    }
    ::close(p[0]);
    if (pid < 0) {
        ::close(p[1]);
        return;
    }
    // A helper that is not reading never holds the program up.
    ::fcntl(p[1], F_SETFL, O_NONBLOCK);
    tohelper = p[1];
    helperpid = pid;
}

void endguardian()
{
    if (tohelper < 0)
        return;
    ::close(tohelper);
    tohelper = -1;
    // Reaped here, where it ends within a moment: nothing is left to undo.
    for (int tries = 0; tries < 50; ++tries) {
        const pid_t r = ::waitpid(helperpid, nullptr, WNOHANG);
        if (r != 0)
            return;
        ::usleep(1000);
    }
}

void guard(const char* undo, std::size_t size, bool raw)
{
    if (tohelper < 0)
        return;
    message m;
    m.size = std::uint16_t(size < sizeof m.undo ? size : 0);
    m.raw = raw ? 1 : 0;
    if (m.size > 0)
        std::memcpy(m.undo, undo, m.size);
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(tohelper, &m, offsetof(message, undo) + m.size);
    errno = e;
}

}  // namespace rt::term
