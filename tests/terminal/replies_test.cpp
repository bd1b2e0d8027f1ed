// The terminal's answers taken out of what it sends, whatever keys come
// between them and however the reads split them.
#include "runtime/terminal/replies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rt::term::replies;

// Fed in pieces of the given size; the keys that passed on.
std::string feed(replies& r, const std::string& in, std::size_t piece)
{
    std::string keys;
    for (std::size_t i = 0; i < in.size(); i += piece) {
        const std::string part = in.substr(i, piece);
        r.feed(reinterpret_cast<const unsigned char*>(part.data()), part.size(), keys);
    }
    r.finish(keys);
    return keys;
}

TEST(TerminalReplies, TakeTheAnswersOutAndPassTheKeys)
{
    const std::string in = "a\x1bP1$r0;48:2::1:2:3m\x1b\\" "b\x1b[?2026;1$y\x1bx\x1b]11;rgb:0000/0000/0000\a"
                           "\x1bP1+r524742\x1b\\\x1b[>65;7006;1c\x1bP>|Konsole 22.12.3\x1b\\\x1b[A\x1b[?62;22c" "c";
    for (std::size_t piece : {std::size_t(1), std::size_t(3), in.size()}) {
        SCOPED_TRACE(piece);
        replies r;
        EXPECT_EQ(feed(r, in, piece), "ab\x1bx\x1b[Ac");
        EXPECT_EQ(r.fences, 1);
        EXPECT_TRUE(r.rgb);
        EXPECT_TRUE(r.sync);
        EXPECT_EQ(r.background, "rgb:0000/0000/0000");
        EXPECT_EQ(r.attributes, "?62;22");
        EXPECT_EQ(r.secondary, "65;7006;1");
        EXPECT_EQ(r.version, "Konsole 22.12.3");
    }
    // The secondary attributes are not the primary ones, which end the answers.
    replies r;
    EXPECT_EQ(feed(r, "\x1b[>1;4000;26c", 1), "");
    EXPECT_EQ(r.fences, 0);
}

TEST(TerminalReplies, ReadNothingThatAnAnswerDoesNotSay)
{
    struct {
        const char* name;
        std::string in;
        bool rgb, sync;
    } cases[] = {
        {"a direct colour not kept", "\x1bP1$r0;48;5;16m\x1b\\\x1b[?1;2c", false, false},
        {"DECRQSS and XTGETTCAP refused", "\x1bP0$r\x1b\\\x1bP0+r\x1b\\\x1b[?1;2c", false, false},
        {"mode 2026 unknown", "\x1b[?2026;0$y\x1b[?1;2c", false, false},
        {"mode 2026 kept reset", "\x1b[?2026;2$y\x1b[?1;2c", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replies r;
        EXPECT_EQ(feed(r, c.in, 1), "");
        EXPECT_EQ(r.rgb, c.rgb);
        EXPECT_EQ(r.sync, c.sync);
    }
}

TEST(TerminalReplies, PassAKeyCutShort)
{
    // Alt-Shift-P and a lone Esc look like the start of an answer.
    replies r;
    EXPECT_EQ(feed(r, "\x1bPq\x1b", 1), "\x1bPq\x1b");
    EXPECT_EQ(r.fences, 0);
}

}  // namespace
