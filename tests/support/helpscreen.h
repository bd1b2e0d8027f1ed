// The help screen as a terminal must show it.
#pragma once

#include "support/helptext.h"
#include "support/ptyterm.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// The whole help text from the top-left corner, tabs at every eighth column,
// and the cursor right after its last line.
inline ::testing::AssertionResult showshelp(const ptyterm::session& s)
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
        if (s.rowtext(row) != line)
            return ::testing::AssertionFailure() << "row " << row << " is \"" << s.rowtext(row) << "\"\n"
                                                 << s.screentext();
    }
    if (s.cursor() != ptyterm::pos{row - 1, 21})
        return ::testing::AssertionFailure() << "the cursor is at " << s.cursor();
    return ::testing::AssertionSuccess();
}
