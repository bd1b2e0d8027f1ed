#include "runtime/terminal/terminfo.h"

// term.h defines a macro for every capability's name: kept to this file.
#include <curses.h>
#include <term.h>

namespace rt::term {

namespace {

bool flag(const char* name)
{
    return tigetflag(const_cast<char*>(name)) > 0;
}

}  // namespace

terminfo readterminfo(int fd)
{
    terminfo t;
    int error = 0;
    // Given an error code to fill in, setupterm writes nothing.
    if (setupterm(nullptr, fd, &error) != OK)
        return t;
    t.found = true;
    // RGB is a flag in some entries and a number in others.
    t.rgb = flag("RGB") || tigetnum(const_cast<char*>("RGB")) > 0 || flag("Tc");
    t.colours = tigetnum(const_cast<char*>("colors"));
    t.bce = flag("bce");
    del_curterm(cur_term);
    return t;
}

}  // namespace rt::term
