#include "runtime/runtime.h"
#include "runtime/terminal/session.h"

namespace rt {

int kbhit()
{
    term::session& s = term::current();
    s.settle();
    term::readkeys(s, 0);
    term::breakcheck(s);
    return s.keys.empty() ? 0 : 1;
}

int getch()
{
    term::session& s = term::current();
    s.settle();
    while (s.keys.empty())
        term::readkeys(s, s.decoder.pendingms(term::nowms()));
    int key = s.keys.front();
    s.keys.pop_front();
    return key;
}

}  // namespace rt
