#include "runtime/terminal/session.h"

#include "runtime/common/clock.h"
#include "runtime/common/ending.h"
#include "runtime/common/options.h"
#include "runtime/common/speaker.h"
#include "runtime/terminal/guardian.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rt::term {

namespace {

// The Linux console, here or at the other end of a remote login.
bool linuxconsole(int tty)
{
    const char* name = std::getenv("TERM");
    char type;
    return (name && std::strncmp(name, "linux", 5) == 0) || ::ioctl(tty, KDGKBTYPE, &type) == 0;
}

bool dumbterminal()
{
    const char* name = std::getenv("TERM");
    return !name || !*name || std::strcmp(name, "dumb") == 0;
}

// The stream writes to the program's controlling terminal, under whatever
// name.
bool isterminal(int stream)
{
    pid_t sid;
    const int mode = ::fcntl(stream, F_GETFL) & O_ACCMODE;
    return ::isatty(stream) == 1 && ::ioctl(stream, TIOCGSID, &sid) == 0 && sid == ::getsid(0) &&
           (mode == O_WRONLY || mode == O_RDWR);
}

}  // namespace

session::takenoptions::takenoptions()
{
    takeoptions("flarix", "Turns the whole terminal into a flashing light: a colour, then black.");
}

session::session() : plain(dumbterminal()), titled(!plain && !linuxconsole(ttyfd()))
{
    catchsignals();
    enterraw();
    precisewaits();
    if (!isterminal(1)) {
        shown.emplace(ttyfd());
        // A reader of a pipe may write to this same terminal (head, tee):
        // the text goes out once the flashing starts, or at the end, so
        // that nothing is written over the help screen.
        if (!text.console())
            text.hold(true);
    }
}

session::~session()
{
    text.flush();
    if (shown)
        shown->flush();
    // Leave the shell's prompt on a line of its own.
    setmidline(screen().console() && screen().midline());
    restoretty();
    endguardian();
    if (fastest != 0 && std::getenv("VTE_VERSION"))
        std::fprintf(stderr, "flarix: this terminal shows at most about 33 changes a second; rate %d needs flarix-window\n",
                     fastest);
    speakerclose();
    reportend("flarix", text.error());
}

session& current()
{
    static session s;
    return s;
}

}  // namespace rt::term
