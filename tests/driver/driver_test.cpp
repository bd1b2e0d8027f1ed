// The driver file reader against its failure table, on real files.
#include "runtime/common/driver.h"
#include "support/files.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Made-up colours in which no two entries are alike, so that a swapped or shifted entry shows:
// entry 1 is 3, 5, 7 and entry 15 is 45, 75, 105, all within a byte.
rt::palette ega()
{
    rt::palette p{};
    for (int i = 0; i < 16; ++i)
        p[std::size_t(i)] = {(unsigned char)(i * 3), (unsigned char)(i * 5), (unsigned char)(i * 7)};
    return p;
}

// Each test gets a new fixture, and so its own directory and a cleared palette. dir has to stay
// declared before path, whose initialiser uses it.
class DriverFile : public ::testing::Test {
protected:
    void write(const std::string& bytes)
    {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before read() opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // The reader is given the folder, not the file, and finds EGAVGA.BGI in it by itself.
    int read() { return rt::readdriver(dir.path().c_str(), got); }

    support::tempdir dir{"flarix-driver"};
    const std::string path = dir / "EGAVGA.BGI";
    rt::palette got{};
};

TEST_F(DriverFile, GoodFileGivesItsPalette)
{
    write(rt::encodedriver(ega()));
    EXPECT_EQ(read(), rt::grok);
    EXPECT_EQ(got, ega());
}

TEST_F(DriverFile, AnyFlawInTheContentMakesItInvalid)
{
    const std::string good = rt::encodedriver(ega());
    // Inverts the lowest bit of one byte and keeps the length, so a refusal can only come from the
    // content at that offset.
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = char(s[at] ^ 0x01);
        return s;
    };
    struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"one byte", "F"},
        {"truncated palette", good.substr(0, 40)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte long", good + "x"},
        {"32767 bytes", good + std::string(32767 - good.size(), '\0')},
        {"32768 bytes", good + std::string(32768 - good.size(), '\0')},
        {"wrong magic", flip(0)},
        {"wrong version", flip(8)},
        {"wrong mode", flip(10)},
        {"wrong colour", flip(20)},
        {"wrong check sum", flip(61)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        EXPECT_EQ(read(), rt::grinvaliddriver);
    }
}

TEST_F(DriverFile, ThingsThatAreNotFilesAreNotFoundOrInvalid)
{
    // make is a shell command that sets up path; true does nothing, which leaves it missing. Links
    // that lead nowhere count as not found, things that exist but are no regular file as invalid.
    // Opening a fifo without a writer can block, and /dev/zero never ends, so a careless reader
    // would hang on these.
    struct {
        const char* name;
        std::string make;
        int code;
    } cases[] = {
        {"missing", "true", rt::grfilenotfound},
        {"a folder", "mkdir '" + path + "'", rt::grinvaliddriver},
        {"a fifo", "mkfifo '" + path + "'", rt::grinvaliddriver},
        {"a link to /dev/zero", "ln -s /dev/zero '" + path + "'", rt::grinvaliddriver},
        {"a dangling link", "ln -s '" + dir / "gone" + "' '" + path + "'", rt::grfilenotfound},
        {"a link loop", "ln -s '" + path + "' '" + path + "'", rt::grfilenotfound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the case before: mkfifo fails on an existing name, and ln -s would put its
        // link inside an existing folder.
        removetree(path);
        ASSERT_EQ(std::system(c.make.c_str()), 0);
        EXPECT_EQ(read(), c.code);
    }
}

TEST_F(DriverFile, UnreadableFileIsNotFound)
{
    write(rt::encodedriver(ega()));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // Lets other users through the folder, so that in the child below the refusal comes from the
    // file's own mode.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(read(), rt::grfilenotfound);
        return;
    }
    // Root reads every file: check as an ordinary user.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, since without root's user id the process may no longer change it.
        // The 100 becomes -100 in the parent and fails the comparison.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        // An exit status holds 0 to 255, so the negative code travels negated: -3 leaves as 3 and
        // is turned back by the parent. _exit skips destructors and exit handlers, which are the
        // parent's to run.
        _exit(-rt::readdriver(dir.path().c_str(), got));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(-WEXITSTATUS(status), rt::grfilenotfound);
}

TEST_F(DriverFile, ReadsFromTheCurrentDirectoryForAnEmptyPath)
{
    write(rt::encodedriver(ega()));
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    int code = rt::readdriver("", got);
    // The working directory belongs to the whole process, so it is put back before the result is
    // checked and before dir is removed.
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(code, rt::grok);
}

// A code without a text of its own, such as 7, is shown as a number.
TEST(DriverMessages, SayWhatEachCodeMeans)
{
    EXPECT_STREQ(rt::errormessage(-3), "Device driver file not found (EGAVGA.BGI)");
    EXPECT_STREQ(rt::errormessage(-4), "Invalid device driver file (EGAVGA.BGI)");
    EXPECT_STREQ(rt::errormessage(-5), "Not enough memory to load driver");
    EXPECT_STREQ(rt::errormessage(-12), "Graphics I/O error");
    EXPECT_STREQ(rt::errormessage(7), "Graphics error (7)");
    EXPECT_STREQ(rt::errormessage(255), "Graphics error (255)");
}

}  // namespace
