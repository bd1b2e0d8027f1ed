// What every ending of the terminal edition must leave behind.
#pragma once

#include "support/ptyterm.h"

#include <gtest/gtest.h>

// Echo, line editing, signal keys and output processing back on; out of the
// alternate screen, with the cursor shown.
inline void expectrestored(const ptyterm::Session& s)
{
    EXPECT_FALSE(s.alt_screen());
    EXPECT_TRUE(s.cursor_visible());
    auto t = s.child_termios();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->c_lflag & ECHO);
    EXPECT_TRUE(t->c_lflag & ICANON);
    EXPECT_TRUE(t->c_lflag & ISIG);
    EXPECT_TRUE(t->c_oflag & OPOST);
}
