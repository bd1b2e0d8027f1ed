// Terminals from one cell to a hundred thousand, from the start and changed
// at the title: every phase fills the whole of what is there.
#include "program.h"

namespace reliability {
namespace {

class sizes : public program {};

TEST_F(sizes, startsatanysize)
{
    struct {
        int rows, cols;
    } cases[] = {{1, 1}, {200, 500}, {500, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        session s(options(c.rows, c.cols));
        ASSERT_TRUE(s.waitfor([](const session& t) { return t.output().find("Press a key to begin.") != std::string::npos; }, 10s));
        s.send(" ");
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 20s));
        EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, black); }, 20s));
        s.send("q");
        EXPECT_EQ(s.waitexit(20s), exitstatus::exited(0));
        restored(s);
    }
}

TEST_F(sizes, resizedatthetitle)
{
    session s(options());
    ASSERT_NO_FATAL_FAILURE(title(s));
    s.resize(200, 500);
    drain(s, 100ms);
    s.resize(3, 7);
    s.send(" ");
    EXPECT_TRUE(s.waitfor([](const session& t) { return uniform(t, white); }, 10s));
    s.send("q");
    EXPECT_EQ(s.waitexit(10s), exitstatus::exited(0));
    restored(s);
}

}  // namespace
}  // namespace reliability
