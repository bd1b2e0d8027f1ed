// Points standard error at /dev/null for as long as it lives. Audio and
// display libraries write their complaints straight to standard error, which
// may be the screen that is about to flash; SDL's error text says what
// matters.
#pragma once

namespace rt {

class quietstderr {
public:
    quietstderr();
    ~quietstderr();
    quietstderr(const quietstderr&) = delete;
    quietstderr& operator=(const quietstderr&) = delete;

private:
    int saved;
};

}  // namespace rt
