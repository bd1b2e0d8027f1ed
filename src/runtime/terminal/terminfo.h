// What the terminal's terminfo entry says about colours and erasing.
#pragma once

namespace rt::term {

struct terminfo {
    bool found = false;
    bool rgb = false;    // the RGB or Tc capability: direct colour
    int colours = 0;
    bool bce = false;    // erased cells take the background colour
};

// The entry for TERM, for the terminal on fd.
terminfo readterminfo(int fd);

}  // namespace rt::term
