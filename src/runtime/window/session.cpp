#include "runtime/window/session.h"

#include "runtime/common/edition.h"
#include "runtime/common/ending.h"
#include "runtime/common/options.h"
#include "runtime/common/speaker.h"
#include "runtime/window/connection.h"
#include "runtime/window/signals.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace rt::win {

namespace {

// A file or a pipe keeps the text for whoever reads it later. Anything else
// (the terminal the window was started from, /dev/null, a socket such as the
// journal) is not where the user of a window looks.
bool redirected()
{
    struct stat st;
    return fstat(1, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
}

session* live = nullptr;

}  // namespace

bool session::ownwindow(unsigned long xid)
{
    return live && live->view.owns(xid);
}

void session::writeout()
{
    if (live && live->tooutput)
        live->text.flush();
}

session::takenoptions::takenoptions()
{
    takeoptions("flarix-window", "Turns the whole monitor into a flashing light: a colour, then black.");
}

session::session()
    : glyphs(readfont(fontpath)),
      tooutput(redirected()),
      pixels(std::size_t(textscreen::width) * textscreen::height)
{
    catchsignals();
    if (Display* d = view.display())
        watchconnection(d, ownwindow, writeout);
    live = this;
}

session::~session()
{
    // The flashing ends before everything else, which takes a while.
    if (ingraphics())
        view.hide();
    text.flush();
    live = nullptr;
    speakerclose();
    reportend("flarix-window", tooutput ? text.error() : 0);
}

session& current()
{
    try {
        static session s;
        return s;
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "flarix-window: %s\n", e.what());
        std::exit(1);
    }
}

}  // namespace rt::win
