#include "runtime/runtime.h"
#include "runtime/terminal/session.h"

#include <algorithm>

namespace rt {

int kbhit()
{
    term::session& s = term::current();
    s.text.settle();
    term::readkeys(s, 0);
    if (std::find(s.keys.begin(), s.keys.end(), 3) != s.keys.end())
        exit(130);
    return s.keys.empty() ? 0 : 1;
}

int getch()
{
    term::session& s = term::current();
    s.text.settle();
    while (s.keys.empty())
        term::readkeys(s, s.decoder.pending_ms(term::nowms()));
    int key = s.keys.front();
    s.keys.pop_front();
    return key;
}

}  // namespace rt
