#include "runtime/terminal/tty.h"

#include "runtime/common/signalend.h"
#include "runtime/common/speaker.h"
#include "runtime/common/stdstreams.h"
#include "runtime/terminal/claim.h"
#include "runtime/terminal/guardian.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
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
// Longer than any answer the reader of the terminal's answers takes.
char background[320];
volatile sig_atomic_t backgroundsize = 0;
volatile sig_atomic_t titled = 0;
char title[256];
volatile sig_atomic_t titlesize = 0;
volatile sig_atomic_t midline = 0;
// Counts the times the terminal was given back while graphics were on: the
// rest of a frame queued before then must not follow what came after.
volatile sig_atomic_t cuts = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
int wake[2] = {-1, -1};

// The queue, the main thread's alone: the bytes not yet written, from
// done on; where the frame being written ends in them; the frame that waits
// for it.
std::string out;
std::size_t done = 0;
std::size_t frameend = 0;
std::string next;
sig_atomic_t queuedcut = 0;

// Entering the alternate screen saves the cursor, its attributes and (in
// some terminals) its visibility, and leaving restores them. It is entered
// again after a stop that the program could not catch, while flashing, and
// may then cut a sequence short: CAN abandons it, and the attributes are
// reset first.
constexpr char graphicson[] = "\x18\x1b[0m\x1b[?1049h\x1b[?25l\x1b[?7l";
constexpr char syncoff[] = "\x1b[?2026l";
// The screen erased in the terminal's own colours, so that a terminal
// without an alternate screen (GNU screen by default) keeps no flash colour.
constexpr char erase[] = "\x1b[2J\x1b[H";
constexpr char graphicsoff[] = "\x1b[?7h\x1b[?1049l\x1b[?25h";
// The Linux console has no alternate screen: reset the palette first.
constexpr char consolereset[] = "\x1b]R";
// XTWINOPS: the terminal's title (and icon name) onto its stack, and back.
constexpr char titlesave[] = "\x1b[22;0t";
constexpr char titleback[] = "\x1b[23;0t";

// A terminal that takes nothing for this long is given up on, so that no
// ending waits for it.
constexpr int stallms = 50;

void rawwrite(const char* bytes, std::size_t size)
{
    writewithin(fd, bytes, size, stallms);
}

// Appends to buf, within its size.
struct bytes {
    char* buf;
    std::size_t cap;
    std::size_t size = 0;
    void add(const char* s, std::size_t n)
    {
        n = std::min(n, cap - size);
        std::memcpy(buf + size, s, n);
        size += n;
    }
    template <std::size_t n>
    void add(const char (&s)[n])
    {
        add(s, n - 1);
    }
};

// What puts the terminal's screen back as it was, from what the program
// has changed now.
std::size_t undo(char* buf, std::size_t cap)
{
    bytes b{buf, cap};
    if (graphics) {
        b.add("\x18");
        if (framing)
            b.add(syncoff);
        b.add("\x1b[0m");
        if (backgroundsize > 0) {
            b.add("\x1b]11;");
            b.add(background, std::size_t(backgroundsize));
            b.add("\x1b\\");
        }
        if (console)
            b.add(consolereset);
        b.add(erase);
        b.add(graphicsoff);
    }
    if (titled)
        b.add(titleback);
    // The cursor is back after the text, or at the top of the console's
    // erased screen.
    if (midline && !(graphics && console))
        b.add("\r\n");
    return b.size;
}

void tellguardian()
{
    char buf[1024];
    guard(buf, undo(buf, sizeof buf), raw);
}

void applyraw(int when)
{
    const termios t = rawmodes(saved);
    tcsetattr(fd, when, &t);
}

// The bytes that show the title, saving the terminal's own first where
// that has not been done.
std::size_t titlebytes(char* buf, std::size_t cap)
{
    bytes b{buf, cap};
    if (!titled)
        b.add(titlesave);
    b.add("\x1b]2;");
    b.add(title, std::size_t(titlesize));
    b.add("\a");
    titled = 1;
    return b.size;
}

void showtitle()
{
    char buf[sizeof title + 32];
    rawwrite(buf, titlebytes(buf, sizeof buf));
}

void wakeup()
{
    const char byte = 0;
    // A full pipe has a wake waiting already.
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
}

// Takes the terminal back after a stop, as it was before.
void takeback(bool wasraw, bool wastitled, bool wasgraphics, bool wasmidline)
{
    midline = wasmidline;
    if (wasraw) {
        applyraw(TCSADRAIN);
        raw = 1;
    }
    if (wastitled)
        showtitle();
    if (wasgraphics) {
        ++cuts;
        rawwrite(graphicson, sizeof graphicson - 1);
        graphics = 1;
    }
    tellguardian();
    continued = 1;
    wakeup();
}

void onstop(int)
{
    const int e = errno;
    const bool wasgraphics = graphics;
    const bool wasraw = raw;
    const bool wastitled = titled;
    const bool wasmidline = midline;
    restoretty();
    raise(SIGSTOP);
    takeback(wasraw, wastitled, wasgraphics, wasmidline);
    errno = e;
}

// Continued after a stop that could not be caught (SIGSTOP).
void oncontinue(int)
{
    const int e = errno;
    if (raw || graphics)
        takeback(raw, false, graphics, midline);
    errno = e;
}

void onresize(int)
{
    const int e = errno;
    resized = 1;
    wakeup();
    errno = e;
}

}  // namespace

void writewithin(int to, const char* bytes, std::size_t size, int stall)
{
    while (size > 0 && to >= 0) {
        const ssize_t n = ::write(to, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{to, POLLOUT, 0};
            if (::poll(&p, 1, stall) <= 0)
                return;
        } else {
            return;
        }
    }
}

termios rawmodes(const termios& from)
{
    termios t = from;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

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
    const int claim = claimterminal(fd);
    // A write never blocks the program: keys and signals are watched while
    // the terminal takes its time.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        wake[0] = wake[1] = -1;
    startguardian(fd, saved, claim);
}

int ttyfd()
{
    return fd;
}

const termios& savedmodes()
{
    return saved;
}

void enterraw()
{
    // TCSAFLUSH: keys typed ahead are dropped, so that none of them passes
    // over the warning.
    applyraw(TCSAFLUSH);
    raw = 1;
    tellguardian();
}

void entergraphics(bool linuxconsole, bool sync, std::string_view bg)
{
    console = linuxconsole;
    synced = sync;
    const std::size_t size = bg.size() <= sizeof background ? bg.size() : 0;
    std::memcpy(background, bg.data(), size);
    backgroundsize = sig_atomic_t(size);
    graphics = 1;
    ttywrite(graphicson);
    tellguardian();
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
    const bool first = !titled;
    char buf[sizeof title + 32];
    // Behind a frame the terminal is still taking, never inside it.
    ttywrite(std::string_view(buf, titlebytes(buf, sizeof buf)));
    if (first)
        tellguardian();
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

void setmidline(bool open)
{
    if (bool(midline) == open)
        return;
    midline = open;
    tellguardian();
}

namespace {

void queue(std::string_view bytes)
{
    if (out.size() == done) {
        out.clear();
        done = frameend = 0;
        queuedcut = cuts;
    }
    out.append(bytes);
}

}  // namespace

void ttywrite(std::string_view bytes)
{
    queue(bytes);
    writesome();
}

void writeframe(std::string_view bytes)
{
    if (writing()) {
        next.assign(bytes);
    } else {
        queue(bytes);
        frameend = out.size();
        framing = synced;
    }
    writesome();
}

bool writing()
{
    return out.size() > done || !next.empty();
}

void writesome()
{
    for (;;) {
        // What was queued before the terminal was given back is stale.
        if (queuedcut != cuts) {
            out.clear();
            done = frameend = 0;
            framing = 0;
            queuedcut = cuts;
        }
        if (out.size() == done) {
            if (next.empty())
                return;
            out.swap(next);
            next.clear();
            done = 0;
            frameend = out.size();
            framing = synced;
        }
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            // The terminal has gone: its end of input tells the keyboard.
            out.clear();
            next.clear();
            done = frameend = 0;
            framing = 0;
            return;
        }
        done += std::size_t(n);
        if (frameend != 0 && done >= frameend) {
            frameend = 0;
            framing = 0;
        }
    }
}

void drain(int waitms)
{
    writesome();
    while (writing()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, waitms) <= 0)
            return;
        writesome();
    }
}

int wakefd()
{
    return wake[0];
}

woken takewake()
{
    char buf[64];
    while (::read(wake[0], buf, sizeof buf) > 0) {
    }
    woken w{resized != 0, continued != 0};
    resized = continued = 0;
    return w;
}

void restoretty()
{
    speakersilence();
    // A frame the terminal has not taken yet is never shown now.
    if (graphics) {
        ::tcflush(fd, TCOFLUSH);
        ++cuts;
    }
    char buf[1024];
    const std::size_t size = undo(buf, sizeof buf);
    // Told first: the helper must never put back what is already back.
    guard(nullptr, 0, false);
    rawwrite(buf, size);
    graphics = 0;
    framing = 0;
    titled = 0;
    midline = 0;
    if (raw) {
        tcsetattr(fd, TCSADRAIN, &saved);
        raw = 0;
    }
}

void catchsignals()
{
    catchterminating(restoretty);
    catchfaults();
    catchsignal(SIGTSTP, signalhandler(onstop));
    catchsignal(SIGCONT, signalhandler(oncontinue, SA_RESTART));
    if (wake[1] >= 0)
        catchsignal(SIGWINCH, signalhandler(onresize, SA_RESTART));
}

}  // namespace rt::term
