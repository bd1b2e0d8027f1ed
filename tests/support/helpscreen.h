// The help screen as a terminal must show it.
#pragma once

#include "support/helptext.h"
#include "support/ptyterm.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// The whole help text from the top-left corner, tabs at every eighth column,
// and the cursor right after its last line.
inline ::testing::AssertionResult showshelp(const ptyterm::Session& s)
{
    std::istringstream lines(helptext);
    std::string line;
    int row = 0;
    for (; std::getline(lines, line); ++row) {
        auto tab = line.find('\t');
        if (tab != std::string::npos)
            line.replace(tab, 1, std::string(8 - tab % 8, ' '));
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (s.row_text(row) != line)
            return ::testing::AssertionFailure() << "row " << row << " is \"" << s.row_text(row) << "\"\n"
                                                 << s.screen_text();
    }
    if (s.cursor() != ptyterm::Pos{row - 1, 21})
        return ::testing::AssertionFailure() << "the cursor is at " << s.cursor();
    return ::testing::AssertionSuccess();
}
