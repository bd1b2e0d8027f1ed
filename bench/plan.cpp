/*
 * Works out the phase length from the rate at each key, 30 giving 1000 / 30 = 33 ms, and lengthens
 * it by 0.5 ms a cycle in automatic mode.
 */
#include "plan.h"

#include <cctype>

namespace bench {

unsigned phaseplan::nextcycle()
{
    if (ato)
        wt = wt + 0.5f;
    return unsigned(wt);
}

void phaseplan::key(char k)
{
    k = char(std::toupper(static_cast<unsigned char>(k)));
    ato = false;
    if (k == 'M')
        ++persec;
    if (k == 'N')
        --persec;
    if (persec < 1)
        persec = 1;
    if (persec > 40)
        persec = 40;
    if (k == 'A') {
        persec = 40;
        ato = true;
    }
    wt = float(short(1000 / persec));
}

}  // namespace bench
