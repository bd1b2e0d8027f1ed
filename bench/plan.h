// The phase plan: the length the program gives each phase, worked out from
// the keys it has read in the same arithmetic as its flash loop, so that every
// measured phase has a length to be held against.
#pragma once

namespace bench {

class phaseplan {
public:
    // Starts the next cycle and gives the length in milliseconds of both of
    // its phases, lit and dark.
    unsigned nextcycle();
    // A key read at the end of a cycle, as the program reads one a cycle.
    void key(char k);

    int rate() const { return persec; }
    bool automatic() const { return ato; }

private:
    short persec = 30;
    float wt = float(short(1000 / persec));
    bool ato = false;
};

}  // namespace bench
