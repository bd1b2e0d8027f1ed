#include "runtime/terminal/tty.h"

#include "runtime/common/signalend.h"
#include "runtime/common/speaker.h"
#include "runtime/common/stdstreams.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace rt::term {

namespace {

// Plain data only: the signal handlers read it.
int fd = -1;
termios saved;
volatile sig_atomic_t raw = 0;
volatile sig_atomic_t graphics = 0;
volatile sig_atomic_t console = 0;
volatile sig_atomic_t synced = 0;
// A frame inside a synchronized update is being written: an ending now
// closes the update, which a finished frame has closed itself.
volatile sig_atomic_t framing = 0;
char background[64];
volatile sig_atomic_t backgroundsize = 0;
volatile sig_atomic_t titled = 0;
char title[256];
volatile sig_atomic_t titlesize = 0;

// Entering the alternate screen saves the cursor, its attributes and (in
// some terminals) its visibility, and leaving restores them. It is entered
// again after a stop that the program could not catch, while flashing: so the
// attributes are reset first, and the cursor is shown after leaving.
constexpr char graphicson[] = "\x1b[0m\x1b[?1049h\x1b[?25l\x1b[?7l";
// CAN first: it abandons any control sequence that a signal cut short.
constexpr char graphicsoff[] = "\x18\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h";
constexpr char syncoff[] = "\x1b[?2026l";
// The Linux console has no alternate screen: reset the palette and clear.
constexpr char consoleoff[] = "\x1b]R\x1b[H\x1b[2J";
// XTWINOPS: the terminal's title (and icon name) onto its stack, and back.
constexpr char titlesave[] = "\x1b[22;0t";
constexpr char titleback[] = "\x1b[23;0t";

void rawwrite(const char* bytes, std::size_t size)
{
    while (size > 0 && fd >= 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= std::size_t(n);
    }
}

void showtitle()
{
    if (!titled) {
        rawwrite(titlesave, sizeof titlesave - 1);
        titled = 1;
    }
    rawwrite("\x1b]2;", 4);
    rawwrite(title, std::size_t(titlesize));
    rawwrite("\a", 1);
}

// when: TCSAFLUSH at the start, dropping keys typed ahead so that none of
// them passes over the title's warning; TCSADRAIN after a stop, keeping the
// keys typed since the continue.
void applyraw(int when)
{
    termios t = saved;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, when, &t);
}

void onstop(int)
{
    int e = errno;
    int wasgraphics = graphics;
    int wasraw = raw;
    int wastitled = titled;
    restoretty();
    raise(SIGSTOP);
    // Continued: take the terminal back as it was.
    if (wasraw) {
        applyraw(TCSADRAIN);
        raw = 1;
    }
    if (wastitled)
        showtitle();
    if (wasgraphics) {
        rawwrite(graphicson, sizeof graphicson - 1);
        graphics = 1;
    }
    errno = e;
}

void oncontinue(int)
{
    int e = errno;
    if (raw)
        applyraw(TCSADRAIN);
    if (graphics)
        rawwrite(graphicson, sizeof graphicson - 1);
    errno = e;
}

}  // namespace

void opentty()
{
    guardstreams();
    int opened = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Above the standard streams even if /dev/null could not be opened.
    if (opened >= 0 && opened <= 2) {
        int moved = ::fcntl(opened, F_DUPFD_CLOEXEC, 3);
        int e = errno;
        ::close(opened);
        opened = moved;
        errno = e;
    }
    if (opened < 0 || tcgetattr(opened, &saved) != 0) {
        std::fprintf(stderr, "flarix: no terminal to read keys from (/dev/tty: %s)\n", std::strerror(errno));
        std::exit(1);
    }
    fd = opened;
}

int ttyfd()
{
    return fd;
}

void enterraw()
{
    applyraw(TCSAFLUSH);
    raw = 1;
}

void entergraphics(bool linuxconsole, bool sync, std::string_view bg)
{
    console = linuxconsole;
    synced = sync;
    const std::size_t size = bg.size() < sizeof background ? bg.size() : 0;
    std::memcpy(background, bg.data(), size);
    backgroundsize = sig_atomic_t(size);
    graphics = 1;
    rawwrite(graphicson, sizeof graphicson - 1);
}

void settitle(std::string_view text)
{
    // The stop handler shows the title too: never a half-copied one.
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);
    const std::size_t size = std::min(text.size(), sizeof title);
    std::memcpy(title, text.data(), size);
    titlesize = sig_atomic_t(size);
    showtitle();
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

void ttywrite(std::string_view bytes)
{
    rawwrite(bytes.data(), bytes.size());
}

void writeframe(std::string_view bytes)
{
    framing = synced;
    rawwrite(bytes.data(), bytes.size());
    framing = 0;
}

void restoretty()
{
    speakersilence();
    if (graphics) {
        if (framing)
            rawwrite(syncoff, sizeof syncoff - 1);
        rawwrite(graphicsoff, sizeof graphicsoff - 1);
        if (backgroundsize > 0) {
            rawwrite("\x1b]11;", 5);
            rawwrite(background, std::size_t(backgroundsize));
            rawwrite("\x1b\\", 2);
        }
        if (console)
            rawwrite(consoleoff, sizeof consoleoff - 1);
        graphics = 0;
    }
    if (titled) {
        rawwrite(titleback, sizeof titleback - 1);
        titled = 0;
    }
    if (raw) {
        tcsetattr(fd, TCSADRAIN, &saved);
        raw = 0;
    }
}

void catchsignals()
{
    catchterminating(restoretty);
    catchsignal(SIGTSTP, signalhandler(onstop));
    catchsignal(SIGCONT, signalhandler(oncontinue, SA_RESTART));
}

}  // namespace rt::term
