// What every ending of the terminal edition must leave behind.
#pragma once

#include "support/ptyterm.h"

#include <gtest/gtest.h>

// Echo, line editing, signal keys and output processing back on; out of the
// alternate screen, with the cursor shown.
inline void expectrestored(const ptyterm::session& s)
{
    EXPECT_FALSE(s.altscreen());
    EXPECT_TRUE(s.cursorvisible());
    auto t = s.childtermios();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->c_lflag & ECHO);
    EXPECT_TRUE(t->c_lflag & ICANON);
    EXPECT_TRUE(t->c_lflag & ISIG);
    EXPECT_TRUE(t->c_oflag & OPOST);
}
