// The installed flarix: the tree that `cmake --install --prefix /usr` puts
// under DESTDIR, its commands run from another folder under a pseudo-terminal,
// the Debian packages that CPack makes of it, and what they share with
// debian/. The build under test may be configured for another prefix, so
// paths that the documents name must follow the install's prefix.
#include "runtime/common/driver.h"
#include "support/files.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ptyterm::exitstatus;

const std::string root = STAGE "/root";

struct result {
    int status;
    std::string output;
};

// Runs a shell command, standard error joined to the output.
result run(const std::string& command)
{
    result r{-1, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    r.status = pclose(p);
    return r;
}

// The window edition's desktop entry and AppStream metadata are named by
// this id, which must not change once published.
const std::string appid = "example.c_seed_6d18d85a.flarix";

// Every file of each package, as `ls -l` shows its type and mode, and where
// a link points.
std::map<std::string, std::map<std::string, std::string>> packages()
{
    const std::string program = "-rwxr-xr-x";
    const std::string data = "-rw-r--r--";
    std::map<std::string, std::map<std::string, std::string>> p;
    p["flarix"] = {
        {"usr/games/flarix", program},
        {"usr/share/games/flarix/EGAVGA.BGI", data},
        {"usr/share/man/man6/flarix.6.gz", data},
        {"usr/share/doc/flarix/README.md.gz", data},
        {"usr/share/doc/flarix/copyright", data},
        {"usr/share/doc/flarix/changelog.gz", data},
    };
    p["flarix-window"] = {
        {"usr/games/flarix-window", program},
        {"usr/share/man/man6/flarix-window.6.gz", "lrwxrwxrwx -> flarix.6.gz"},
        {"usr/share/applications/" + appid + ".desktop", data},
        {"usr/share/metainfo/" + appid + ".metainfo.xml", data},
        {"usr/share/icons/hicolor/scalable/apps/flarix.svg", data},
        {"usr/share/doc/flarix-window/copyright", data},
        {"usr/share/doc/flarix-window/changelog.gz", data},
    };
    if (LINTIAN_OVERRIDE)
        p["flarix-window"]["usr/share/lintian/overrides/flarix-window"] = data;
    return p;
}

// The installed tree: every package's files.
std::map<std::string, std::string> expected()
{
    std::map<std::string, std::string> files;
    for (const auto& [name, contents] : packages())
        files.insert(contents.begin(), contents.end());
    return files;
}

// The paragraphs of debian/control, by package name or "source", with the
// values as dpkg-deb -f prints them.
std::map<std::string, std::map<std::string, std::string>> control()
{
    std::map<std::string, std::map<std::string, std::string>> found;
    std::istringstream in(slurp(SOURCE_DIR "/debian/control"));
    std::map<std::string, std::string> paragraph;
    std::string field;
    auto end = [&] {
        if (paragraph.count("Source"))
            found["source"] = paragraph;
        else if (paragraph.count("Package"))
            found[paragraph["Package"].substr(0, paragraph["Package"].size() - 1)] = paragraph;
        paragraph.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            end();
        } else if (line[0] == ' ') {
            paragraph[field] += line + "\n";
        } else {
            const auto colon = line.find(':');
            field = line.substr(0, colon);
            const auto value = line.find_first_not_of(' ', colon + 1);
            paragraph[field] = value == std::string::npos ? "" : line.substr(value) + "\n";
        }
    }
    end();
    return found;
}

std::string modestring(const fs::file_status& st)
{
    std::string s = fs::is_directory(st) ? "d" : fs::is_symlink(st) ? "l" : "-";
    const fs::perms p = st.permissions();
    const char* letters = "rwxrwxrwx";
    for (int bit = 8; bit >= 0; --bit)
        s += (p & fs::perms(1u << bit)) != fs::perms::none ? letters[8 - bit] : '-';
    return s;
}

TEST(InstalledTree, HoldsJustTheExpectedFilesWithTheirModes)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().lexically_relative(root).string();
        const fs::file_status st = entry.symlink_status();
        if (fs::is_directory(st)) {
            EXPECT_EQ(modestring(st), "drwxr-xr-x") << path;
            continue;
        }
        files[path] = modestring(st);
        if (fs::is_symlink(st))
            files[path] += " -> " + fs::read_symlink(entry.path()).string();
    }
    EXPECT_EQ(files, expected());
}

TEST(InstalledTree, ManPageNamesThisInstallsFoldersAndTheProgramsMessages)
{
    const result page = run("gzip -dc '" + root + "/usr/share/man/man6/flarix.6.gz'");
    ASSERT_EQ(page.status, 0) << page.output;
    EXPECT_EQ(page.output.rfind(".TH FLARIX 6 ", 0), 0u);
    EXPECT_NE(page.output.find("\"flarix " PROJECT_VERSION "\""), std::string::npos);
    EXPECT_NE(page.output.find("\n.I /usr/share/games/flarix/EGAVGA.BGI\n"), std::string::npos);
    EXPECT_NE(page.output.find("\n.I /usr/games/flarix\n"), std::string::npos);
    for (int code : {rt::grfilenotfound, rt::grinvaliddriver, rt::grioerror, rt::grnotdetected}) {
        const std::string line = std::string("\n.B Graphics error: ") + rt::errormessage(code) + "\n";
        EXPECT_NE(page.output.find(line), std::string::npos) << line;
    }
    EXPECT_NE(page.output.find("Press any key to halt:"), std::string::npos);

    const result lint = run("gzip -dc '" + root + "/usr/share/man/man6/flarix.6.gz' | groff -man -Tutf8 -ww -z");
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.output, "");
}

TEST(InstalledTree, DesktopEntryStartsTheInstalledWindowEdition)
{
    std::map<std::string, std::string> keys;
    std::istringstream entry(slurp(root + "/usr/share/applications/" + appid + ".desktop"));
    for (std::string line; std::getline(entry, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(keys["Type"], "Application");
    // The program finds its driver file from where it is installed.
    EXPECT_EQ(keys.count("Path"), 0u) << keys["Path"];
    // The desktop may hand the program a log file as standard output; the
    // entry points it at /dev/null so that the text shows in the window.
    const std::string exec = keys["Exec"];
    EXPECT_NE(exec.find(">/dev/null"), std::string::npos) << exec;
    auto at = exec.find("/flarix-window");
    ASSERT_NE(at, std::string::npos) << exec;
    std::string command = exec.substr(0, at + std::string("/flarix-window").size());
    command = command.substr(command.rfind(' ') + 1);
    EXPECT_EQ(access((root + command).c_str(), X_OK), 0) << exec;
    EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/icons/hicolor/scalable/apps/" + keys["Icon"] + ".svg"))
        << keys["Icon"];
}

class InstalledCommand : public terminalprogram {
protected:
    // The installed command as the user types it, found through PATH by a
    // shell in a folder of the user's own.
    ptyterm::options installed() const
    {
        ptyterm::options o = options();
        o.argv = {"/bin/sh", "-c", "exec flarix"};
        o.cwd = tmp.path();
        o.env.push_back({"PATH", root + "/usr/games:" + std::getenv("PATH")});
        return o;
    }
};

TEST_F(InstalledCommand, FindsTheInstalledDriverFileFromAnyFolderAndLeavesTheFolderAsItIs)
{
    fs::create_directory(tmp / "links");
    fs::create_symlink(root + "/usr/games/flarix", tmp / "links/flarix");
    struct {
        const char* name;
        bool throughlink;
        std::function<void(ptyterm::session&)> end;
        exitstatus status;
    } cases[] = {
        {"from PATH, Q", false, [](ptyterm::session& s) { s.send("Q"); }, exitstatus::exited(0)},
        {"through a symbolic link, Ctrl-C", true, [](ptyterm::session& s) { s.send("\x03"); },
         exitstatus::exited(130)},
        {"from PATH, SIGTERM", false, [](ptyterm::session& s) { s.signal(SIGTERM); },
         exitstatus::killed(SIGTERM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = installed();
        if (c.throughlink)
            o.argv = {tmp / "links/flarix"};
        ptyterm::session s(o);
        ASSERT_NO_FATAL_FAILURE(titlescreen(s));
        EXPECT_EQ(s.rowtext(2), "                                   FLARIX!");
        s.send(" ");
        ASSERT_TRUE(s.waitfor([](const ptyterm::session& t) { return uniform(t, white); }, 5s));
        // The command is the program itself, in the user's folder.
        const std::string proc = "/proc/" + std::to_string(s.pid());
        EXPECT_EQ(fs::read_symlink(proc + "/exe"), fs::canonical(root + "/usr/games/flarix"));
        EXPECT_EQ(fs::read_symlink(proc + "/cwd"), fs::canonical(tmp.path()));
        c.end(s);
        EXPECT_EQ(s.waitexit(5s), c.status);
        EXPECT_FALSE(s.altscreen());
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"links"});
}

TEST_F(InstalledCommand, RedirectedOutputHoldsWhatTheBuiltProgramWrites)
{
    auto transcript = [&](const std::string& name, ptyterm::options o) {
        o.stdinpath = "/dev/null";
        o.stdoutpath = tmp / (name + ".out");
        ptyterm::session s(o);
        EXPECT_TRUE(s.waitfor([](const ptyterm::session& t) { return t.output().find("\x1b[2J") != std::string::npos; }, 5s));
        s.send("q");
        EXPECT_EQ(s.waitexit(5s), exitstatus::exited(0));
        return slurp(o.stdoutpath);
    };
    const std::string want = transcript("built", options());
    ASSERT_NE(want.find("Press a key to begin."), std::string::npos) << want;
    EXPECT_EQ(transcript("installed", installed()), want);
}

// The window edition's desktop entry and metadata, as the desktop's menus
// and software centres read them.
TEST(InstalledTree, DesktopEntryAndMetainfoValidate)
{
    const std::string desktop = root + "/usr/share/applications/" + appid + ".desktop";
    const std::string metainfo = root + "/usr/share/metainfo/" + appid + ".metainfo.xml";
    std::string skipped;
    if (run("command -v desktop-file-validate").status == 0) {
        const result check = run("desktop-file-validate '" + desktop + "'");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(check.output, "");
    } else {
        skipped += " desktop-file-validate (desktop-file-utils)";
    }
    // What the metadata must hold, whatever the validator's version knows.
    const std::string text = slurp(metainfo);
    const std::vector<std::string> parts = {
        "<component type=\"desktop-application\">", "<id>" + appid + "</id>",
        "<metadata_license>MIT</metadata_license>", "<project_license>MIT</project_license>",
        "<name>flarix</name>", "<summary>", "<developer id=\"", "seizures",
        "<launchable type=\"desktop-id\">" + appid + ".desktop</launchable>", "<binary>flarix-window</binary>",
        "<content_rating type=\"oars-1.1\"/>", "<release version=\"" PROJECT_VERSION "\""};
    for (const std::string& part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << "the metadata has no " << part;
    EXPECT_TRUE(fs::is_regular_file(root + "/usr/games/flarix-window"));
    if (run("command -v appstreamcli").status == 0) {
        // Any error or warning is a fault but one: AppStream 1.0 and later
        // warn that there is no homepage, which the project has not yet, and
        // fail the metadata for it. validate-tree indents its findings.
        for (const std::string& command : {"validate --pedantic --no-net '" + metainfo + "'",
                                           "validate-tree --pedantic --no-net '" + root + "'"}) {
            const result check = run("appstreamcli " + command);
            bool homepage = false;
            std::istringstream lines(check.output);
            for (std::string line; std::getline(lines, line);) {
                line.erase(0, line.find_first_not_of(' '));
                if (line.rfind("W: ", 0) == 0 && line.find(": url-homepage-missing") != std::string::npos)
                    homepage = true;
                else if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0)
                    ADD_FAILURE() << command << ": " << line;
            }
            EXPECT_TRUE(check.status == 0 || homepage) << command << "\n" << check.output;
        }
    } else {
        skipped += " appstreamcli (appstream)";
    }
    if (!skipped.empty())
        GTEST_SKIP() << "not installed:" << skipped;
}

TEST(SourcePackage, ChangelogVersionIsTheProjects)
{
    const std::string changelog = slurp(SOURCE_DIR "/debian/changelog");
    EXPECT_EQ(changelog.substr(0, changelog.find('\n')).find("flarix (" PROJECT_VERSION ") "), 0u)
        << changelog.substr(0, changelog.find('\n'));
}

// The autopkgtest of debian/tests, run against the installed tree.
TEST(SourcePackage, AutopkgtestPassesOnTheInstalledTree)
{
    if (run("command -v python3").status != 0)
        GTEST_SKIP() << "python3 is not installed";
    const result check = run("PATH='" + root + "/usr/games':\"$PATH\" '" SOURCE_DIR "/debian/tests/terminal'");
    EXPECT_EQ(check.status, 0) << check.output;
}

// The packages built from the same tree, by package name.
class DebPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& entry : fs::directory_iterator(STAGE "/package"))
            if (entry.path().extension() == ".deb") {
                const std::string name = field(entry.path(), "Package");
                debs[name.substr(0, name.size() - 1)] = entry.path();
            }
        ASSERT_EQ(debs.size(), packages().size()) << "packages in " STAGE "/package";
    }

    static std::string field(const std::string& deb, const std::string& name)
    {
        return run("dpkg-deb -f '" + deb + "' " + name).output;
    }

    // Into a folder of this test's own: the tests may run at the same time.
    std::string unpack(const std::string& name)
    {
        const std::string dir = std::string(STAGE "/unpacked/") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/" + name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        const result unpacked = run("dpkg-deb -x '" + debs[name] + "' '" + dir + "'");
        EXPECT_EQ(unpacked.status, 0) << unpacked.output;
        return dir;
    }

    std::map<std::string, std::string> debs;
};

TEST_F(DebPackage, EachHoldsItsFilesOwnedByRootWithItsProgramsStripped)
{
    const auto want = packages();
    const auto described = control();
    for (const auto& [name, deb] : debs) {
        SCOPED_TRACE(name);
        const result list = run("dpkg-deb -c '" + deb + "'");
        ASSERT_EQ(list.status, 0) << list.output;
        std::map<std::string, std::string> files;
        std::istringstream lines(list.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string mode, owner, size, date, time, path, arrow, target;
            fields >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
            EXPECT_EQ(owner, "root/root") << line;
            ASSERT_EQ(path.rfind("./", 0), 0u) << line;
            if (mode[0] == 'd') {
                EXPECT_EQ(mode, "drwxr-xr-x") << line;
                continue;
            }
            files[path.substr(2)] = arrow.empty() ? mode : mode + " " + arrow + " " + target;
        }
        EXPECT_EQ(files, want.at(name));

        EXPECT_EQ(field(deb, "Version"), PROJECT_VERSION "\n");
        EXPECT_EQ(field(deb, "Section"), "games\n");
        EXPECT_EQ(field(deb, "Maintainer"), described.at("source").at("Maintainer"));
        EXPECT_EQ(field(deb, "Description"), described.at(name).at("Description"));

        const std::string unpacked = unpack(name);
        const std::string program = unpacked + "/usr/games/" + name;
        const result sections = run("readelf -S '" + program + "'");
        ASSERT_EQ(sections.status, 0) << sections.output;
        EXPECT_EQ(sections.output.find(".symtab"), std::string::npos) << name << " is not stripped";
    }
}

// Dependencies computed from the programs; only the window edition brings
// its console font and SDL, and the terminal edition's driver file and man
// page. The sound libraries are loaded where they are installed, and never
// depended on.
TEST_F(DebPackage, DependsOnWhatEachEditionUses)
{
    const std::string terminal = field(debs["flarix"], "Depends");
    EXPECT_NE(terminal.find("libc6 (>="), std::string::npos) << terminal;
    // Nothing for graphics, and the sound libraries, which the tone loads
    // where they are installed, only recommended.
    for (const char* library : {"libsdl2", "libx11", "libwayland", "libdrm", "libgbm", "libdecor", "libpulse",
                                "libpipewire", "libasound", "fonty-rg"})
        EXPECT_EQ(terminal.find(library), std::string::npos) << terminal;
    // The tone's sound libraries, as debian/control recommends them.
    EXPECT_EQ(field(debs["flarix"], "Recommends"), "libasound2, libpulse0 | libpipewire-0.3-0\n");
    const std::string window = field(debs["flarix-window"], "Depends");
    EXPECT_NE(window.find("flarix (= " PROJECT_VERSION ")"), std::string::npos) << window;
    EXPECT_NE(window.find("fonty-rg"), std::string::npos) << window;
    EXPECT_EQ(window.find("console-setup"), std::string::npos) << window;
    EXPECT_NE(window.find("libsdl2-2.0-0 (>="), std::string::npos) << window;
}

// The packaged programs carry the hardening of Debian's build flags. Debian
// 12's C library has no control-flow protection notes, so no program
// linked with it gets them; branch protection is arm64's, which the
// hardening-check of Debian 13 looks for on every machine.
TEST_F(DebPackage, ProgramsAreHardened)
{
    if (run("command -v hardening-check").status != 0)
        GTEST_SKIP() << "hardening-check (devscripts) is not installed";
    std::string options = "--nocfprotection";
    if (run("hardening-check --help").output.find("--nobranchprotection") != std::string::npos &&
        run("uname -m").output != "aarch64\n")
        options += " --nobranchprotection";
    // Without the optimiser, or under the sanitizers, there is no _FORTIFY_SOURCE.
    if (!FORTIFIED)
        options += " --nofortify";
    for (const auto& [name, deb] : debs) {
        const result check = run("hardening-check " + options + " '" + unpack(name) + "/usr/games/" + name + "'");
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

TEST_F(DebPackage, LintianFindsNoErrors)
{
    if (run("command -v lintian").status != 0)
        GTEST_SKIP() << "lintian is not installed";
    std::string all;
    for (const auto& [name, deb] : debs)
        all += " '" + deb + "'";
    const result lint = run("lintian" + all);
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;
}

}  // namespace
