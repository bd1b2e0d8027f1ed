// The editions' arguments, answered before anything is opened: each runs
// without a controlling terminal and without a display, where starting the
// program itself ends with 1 at once.
#include "support/files.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using support::exitstatus;

// How one run ended and what it wrote, copied out of the child and its files so that it outlives
// the temporary directory.
struct outcome {
    exitstatus status;
    std::string out;
    std::string err;
};

// Runs program in a temporary directory and waits ten seconds at most. A run that hangs is killed
// and reported as killed(0), a status no test here expects, so the test fails instead of blocking.
outcome run(const std::string& program, const std::vector<std::string>& args, const std::string& out = "|")
{
    support::tempdir tmp("flarix-args");
    support::spawn how;
    // setsid gives the program a session of its own, which has no controlling terminal. With
    // --wait it stays until the program ends and passes on its exit status, so the status seen
    // here is the program's.
    how.argv = {"setsid", "--wait", program};
    how.argv.insert(how.argv.end(), args.begin(), args.end());
    how.env = {"DISPLAY", "WAYLAND_DISPLAY", "TERM=xterm-256color", "SDL_VIDEODRIVER"};
    how.cwd = tmp.path();
    how.out = out;
    // Standard error goes to a file, apart from standard output, so each can be checked alone. It
    // has to be read before tmp is destroyed on return.
    how.err = tmp / "err";
    support::child c(how);
    std::optional<exitstatus> status = c.wait(10s);
    if (!status) {
        c.kill();
        return {exitstatus::killed(0), c.output(), slurp(tmp / "err")};
    }
    return {*status, c.output(), slurp(tmp / "err")};
}

// The complete text expected on standard error. The argument stands in quotes, so an empty one
// still shows, as ''.
std::string refused(const std::string& name, const std::string& arg)
{
    return name + ": unknown option '" + arg + "'\nTry '" + name + " --help'\n";
}

TEST(CommandLine, HelpAndVersionAnswerAndAnyOtherArgumentIsRefusedBeforeAnythingOpens)
{
    // Two cases pin the order of the checks: --version --help answers the first of the two, while
    // --help now is refused without printing any help, so an answer may only be written once every
    // argument is known to be valid.
    struct {
        const char* name;
        const char* program;
        std::vector<std::string> args;
        exitstatus status;
        std::string out;  // the start of standard output
        std::string err;
    } cases[] = {
        {"flarix", TERMINAL_BINARY, {"--version"}, exitstatus::exited(0), "flarix " PROJECT_VERSION "\n", ""},
        {"flarix", TERMINAL_BINARY, {"--help"}, exitstatus::exited(0), "Usage: flarix [--help | --version]\n", ""},
        {"flarix", TERMINAL_BINARY, {"--version", "--help"}, exitstatus::exited(0), "flarix " PROJECT_VERSION "\n",
         ""},
        {"flarix", TERMINAL_BINARY, {"-h"}, exitstatus::exited(2), "", refused("flarix", "-h")},
        {"flarix", TERMINAL_BINARY, {"--help", "now"}, exitstatus::exited(2), "", refused("flarix", "now")},
        {"flarix", TERMINAL_BINARY, {""}, exitstatus::exited(2), "", refused("flarix", "")},
        {"flarix-window", WINDOW_BINARY, {"--version"}, exitstatus::exited(0),
         "flarix-window " PROJECT_VERSION "\n", ""},
        {"flarix-window", WINDOW_BINARY, {"--help"}, exitstatus::exited(0),
         "Usage: flarix-window [--help | --version]\n", ""},
        {"flarix-window", WINDOW_BINARY, {"--fullscreen"}, exitstatus::exited(2), "",
         refused("flarix-window", "--fullscreen")},
    };
    for (const auto& c : cases) {
        std::string args;
        for (const std::string& a : c.args)
            args += " '" + a + "'";
        SCOPED_TRACE(c.name + args);
        const outcome got = run(c.program, c.args);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.out.substr(0, c.out.size()), c.out);
        // The comparison above covers just the start, since the help goes on after its usage line.
        // An empty expectation would match any output there, so it is checked for in full here.
        if (c.out.empty()) {
            EXPECT_EQ(got.out, "");
        }
        EXPECT_EQ(got.err, c.err);
        if (c.out.rfind("Usage: ", 0) == 0) {
            for (const std::string& part : {std::string("WARNING: rapid flashing can trigger seizures"),
                                            std::string("  Q      quit\n"), "\nThe manual: man " + std::string(c.name) + "\n"})
                EXPECT_NE(got.out.find(part), std::string::npos) << part << "\n" << got.out;
            EXPECT_EQ(got.out.back(), '\n');
        }
    }
}

TEST(CommandLine, WithoutArgumentsEachEditionStartsAsEver)
{
    // Without a terminal or a display each ends as it always has, with 1.
    const outcome terminal = run(TERMINAL_BINARY, {});
    EXPECT_EQ(terminal.status, exitstatus::exited(1));
    // rfind from position 0 can match at the very start only: the message has to begin with the
    // program's name.
    EXPECT_EQ(terminal.err.rfind("flarix: ", 0), 0u) << terminal.err;
    const outcome window = run(WINDOW_BINARY, {});
    EXPECT_EQ(window.status, exitstatus::exited(1));
    EXPECT_NE(window.err.find("no graphical display"), std::string::npos) << window.err;
}

// Every write to /dev/full fails with ENOSPC, as on a full disk. The program has to notice that
// its help was lost and end with 1 rather than 0.
TEST(CommandLine, AnAnswerThatCannotBeWrittenEndsWithOne)
{
    const outcome got = run(TERMINAL_BINARY, {"--help"}, "/dev/full");
    EXPECT_EQ(got.status, exitstatus::exited(1));
    EXPECT_EQ(got.err, "flarix: cannot write to standard output: No space left on device\n");
}

}  // namespace
