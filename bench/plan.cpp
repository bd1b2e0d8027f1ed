#include "plan.h"

#include <cctype>

namespace bench {

unsigned phaseplan::nextcycle()
{
    if (ato_)
        wt_ = wt_ + 0.5f;
    return unsigned(wt_);
}

void phaseplan::key(char k)
{
    k = char(std::toupper(static_cast<unsigned char>(k)));
    ato_ = false;
    if (k == 'M')
        ++persec_;
    if (k == 'N')
        --persec_;
    if (persec_ < 1)
        persec_ = 1;
    if (persec_ > 40)
        persec_ = 40;
    if (k == 'A') {
        persec_ = 40;
        ato_ = true;
    }
    wt_ = float(short(1000 / persec_));
}

}  // namespace bench
