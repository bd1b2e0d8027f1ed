#include "runtime/runtime.h"
#include "runtime/terminal/session.h"

#include <cstdint>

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
    while (s.keys.empty()) {
        const int pending = s.decoder.pending_ms(term::nowms());
        term::readkeys(s, pending < 0 ? -1 : pending * std::int64_t(1000000));
    }
    int key = s.keys.front();
    s.keys.pop_front();
    return key;
}

}  // namespace rt
