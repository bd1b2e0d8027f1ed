#include "runtime/runtime.h"
#include "runtime/window/session.h"

#include <algorithm>

namespace rt {

int kbhit()
{
    win::session& s = win::current();
    s.settle();
    s.pump(0);
    if (std::find(s.keys.begin(), s.keys.end(), 3) != s.keys.end())
        exit(130);
    return s.keys.empty() ? 0 : 1;
}

int getch()
{
    win::session& s = win::current();
    s.settle();
    while (s.keys.empty())
        s.pump(-1);
    int key = s.keys.front();
    s.keys.pop_front();
    return key;
}

}  // namespace rt
