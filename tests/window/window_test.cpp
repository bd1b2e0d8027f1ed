// The window edition end to end: build/flarix-window on an X server and
// window manager of the test's own, watched through screenshots and driven
// with key presses, as a user at a desktop would.
#include "support/cases.h"
#include "support/files.h"
#include "support/helptext.h"
#include "support/proc.h"
#include "support/ptyterm.h"
#include "support/quietsound.h"
#include "support/tempdir.h"
#include "window/desktop.h"

#include <X11/extensions/Xdamage.h>

#include "runtime/window/font.h"
#include "runtime/window/textscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <link.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using support::exitstatus;

namespace {

using steadyclock = std::chrono::steady_clock;

constexpr std::uint32_t white = 0xFFFFFF;
constexpr std::uint32_t black = 0x000000;

// What follows the help text when there is no driver file.
const std::string nodriver = "Graphics error: Device driver file not found (EGAVGA.BGI)\nPress any key to halt:";

// What the window's text screen should show after text, drawn as the test
// expects it: the same font, the cursor where the text left it.
std::vector<std::uint32_t> textscreenof(const std::string& text, bool cursor = true)
{
    rt::win::textscreen s;
    s.write(text.data(), text.size());
    std::vector<std::uint32_t> px(std::size_t(rt::win::textscreen::width) * rt::win::textscreen::height);
    rt::win::paint(s, rt::win::readfont(rt::win::fontpath), cursor, px.data());
    return px;
}

// Whether shot is the text screen px, every dot scale x scale pixels.
::testing::AssertionResult shows(const image& shot, const std::vector<std::uint32_t>& px, int scale)
{
    const int w = rt::win::textscreen::width;
    const int h = rt::win::textscreen::height;
    if (shot.width != w * scale || shot.height != h * scale)
        return ::testing::AssertionFailure() << "the window is " << shot.width << "x" << shot.height;
    int wrong = 0;
    int firstx = 0;
    int firsty = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.at(x, y) != (px[std::size_t(y / scale * w + x / scale)] & 0xFFFFFF) && wrong++ == 0) {
                firstx = x;
                firsty = y;
            }
    if (wrong != 0)
        return ::testing::AssertionFailure()
               << wrong << " pixels differ, the first at " << firstx << "," << firsty << " (text row "
               << firsty / scale / 16 << ")";
    return ::testing::AssertionSuccess();
}

double msbetween(steadyclock::time_point from, steadyclock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtime, which must come first in the program's
// libraries when something else is preloaded.
std::string asanruntime()
{
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (std::strstr(info->dlpi_name, "/libasan.so"))
                *static_cast<std::string*>(data) = info->dlpi_name;
            return 0;
        },
        &found);
    return found;
}
#endif

class Window : public ::testing::Test {
protected:
    void TearDown() override
    {
        program.reset();
        term.reset();
        x.reset();
        if (HasFailure()) {
            tmp.keep();
            std::printf("kept %s\n", tmp.path().c_str());
        }
    }

    void startdesktop(int width = 1024, int height = 768, bool managed = true)
    {
        x.emplace(width, height, tmp.path(), managed);
    }

    void startmonitors(const std::vector<support::monitor>& monitors, bool managed)
    {
        x.emplace(monitors, tmp.path(), managed);
    }

    support::spawn options()
    {
        support::spawn o;
        o.argv = {FLARIX_BINARY};
        o.cwd = BUILD_DIR;
        o.err = tmp / "stderr.txt";
        o.env = {x ? "DISPLAY=" + x->display() : "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
        for (const std::string& v : support::nosoundserverenv())
            o.env.push_back(v);
#if defined(__SANITIZE_ADDRESS__)
        // The GL driver is unloaded before the leak check, which can then
        // neither name nor suppress what it left; preloaded, it stays, and
        // what it left is still reachable.
        const std::string gl = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
        struct stat st;
        if (::stat(gl.c_str(), &st) == 0)
            o.env.push_back("LD_PRELOAD=" + asanruntime() + " " + gl);
        o.env.push_back("LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0");
#endif
        return o;
    }

    // In the test's own folder, where SIGQUIT's core file would be
    // written, beside a copy of the driver file.
    support::spawn intmp()
    {
        support::spawn o = options();
        o.cwd = tmp.path();
        std::ofstream(tmp / "EGAVGA.BGI", std::ios::binary) << slurp(BUILD_DIR "/EGAVGA.BGI");
        return o;
    }

    void start(const support::spawn& o) { program.emplace(o); }
    void start() { start(options()); }

    // Types the program's command line, and then rest, into an interactive
    // shell on a terminal of its own, which runs it as a job, as a user's
    // shell does. Run on the terminal itself, the program would lead a
    // process group with no parent in its session, whose stops the kernel
    // drops.
    void inshell(const std::string& rest)
    {
        const support::spawn o = options();
        ptyterm::options p;
        p.argv = {"sh", "-i"};
        p.cwd = o.cwd;
        for (const std::string& e : o.env) {
            const std::size_t eq = e.find('=');
            p.env.emplace_back(e.substr(0, eq), eq == std::string::npos ? std::nullopt
                                                                        : std::optional(e.substr(eq + 1)));
        }
        p.env.emplace_back("ENV", std::nullopt);
        term.emplace(p);
        term->send("'" FLARIX_BINARY "' 2>'" + tmp / "stderr.txt" + "'" + rest + "\r");
    }

    std::optional<exitstatus> ended() { return program->wait(20s); }
    std::string err() { return slurp(tmp / "stderr.txt"); }

    // Waits for the window to show text; its id.
    std::string showing(const std::vector<std::uint32_t>& px, int scale = 1)
    {
        std::string id = x->window("flarix", 30s);
        if (id.empty()) {
            ADD_FAILURE() << "no window named flarix";
            return id;
        }
        // Keys go to the window that has the focus, which the window
        // manager may give a little after the window is mapped.
        x->focus(id);
        ::testing::AssertionResult last = ::testing::AssertionFailure();
        eventually([&] { return bool(last = shows(x->windowshot(id), px, scale)); }, 30s);
        EXPECT_TRUE(last);
        return id;
    }

    std::string title() { return showing(textscreenof(helptext)); }

    // The lit colour of a flash, seen over the whole display.
    bool lit(std::uint32_t colour)
    {
        return eventually([&] { return x->screenshot().uniform() == colour; }, 30s);
    }

    void flashing()
    {
        title();
        x->key("space");
        ASSERT_TRUE(lit(white));
    }

    // From 30 flashes a second to 1, one N taken in each cycle: some 6 s.
    // Returns just after a lit phase began.
    void slowtoone()
    {
        std::string keys;
        for (int i = 0; i < 29; ++i)
            keys += " n";
        x->key(keys);
        std::this_thread::sleep_for(6500ms);
        ASSERT_TRUE(eventually([&] { return x->screenshot().uniform() == black; }, 5s));
        ASSERT_TRUE(eventually([&] { return x->screenshot().uniform() == white; }, 5s));
    }

    support::tempdir tmp{"flarix-window"};
    std::optional<desktop> x;
    std::optional<support::child> program;
    std::optional<ptyterm::session> term;  // the shell that inshell() started
};

TEST_F(Window, HelpScreenAtAWholeMultipleOfTheTextScreen)
{
    struct {
        int width, height, scale;
        const char* quit;
    } cases[] = {
        {1024, 768, 1, "q"},
        {1920, 1200, 2, "shift+q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        startdesktop(c.width, c.height);
        start();
        showing(textscreenof(helptext), c.scale);
        x->key(c.quit);
        EXPECT_EQ(ended(), exitstatus::exited(0));
        EXPECT_EQ(err(), "");
        program.reset();
        x.reset();
    }
}

TEST_F(Window, RedrawnWhenShownAgain)
{
    startdesktop();
    start();
    std::string id = title();
    x->x("xdotool windowminimize --sync " + id + " 2>/dev/null");
    EXPECT_TRUE(x->window("flarix", 0s).empty());
    x->x("xdotool windowactivate --sync " + id + " 2>/dev/null");
    showing(textscreenof(helptext));
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
}

TEST_F(Window, FlashesTheWholeDisplayInTheChosenColours)
{
    startdesktop();
    start();
    flashing();
    // Every screenshot is one colour over the whole display, and both
    // phases show up.
    bool seen[2] = {false, false};
    for (int i = 0; i < 40 || !(seen[0] && seen[1]); ++i) {
        ASSERT_LT(i, 400);
        auto colour = x->screenshot().uniform();
        ASSERT_TRUE(colour == white || colour == black);
        seen[colour == white] = true;
    }
    struct {
        const char* keys;
        std::uint32_t lit;
    } steps[] = {
        {"x", 0x0000AA},             // 15 wraps to 1, blue
        {"shift+x", 0x00AA00},       // 2, green
        // F5 by its place: xdotool may type its name with Alt as well.
        {"shift+71", 0x00AAAA},      // 0 and then 'X': 3, cyan
        {"z z z", white},            // back through 1 to 15
        {"z", 0xFFFF55},             // 14, yellow
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        x->key(step.keys);
        EXPECT_TRUE(lit(step.lit));
    }
    x->key("Q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
    EXPECT_EQ(err(), "");
}

TEST_F(Window, NSlowsThePhasesToASecond)
{
    startdesktop();
    start();
    flashing();
    // One N is taken in each cycle: from 30 flashes a second down to 1 that
    // is some 6 s.
    std::string keys;
    for (int i = 0; i < 29; ++i)
        keys += " n";
    x->key(keys);
    std::this_thread::sleep_for(8s);
    struct sample {
        steadyclock::time_point at;
        std::uint32_t colour;
    };
    std::vector<sample> samples;
    for (auto end = steadyclock::now() + 6s; steadyclock::now() < end;) {
        auto colour = x->screenshot().uniform();
        ASSERT_TRUE(colour == white || colour == black);
        samples.push_back({steadyclock::now(), *colour});
    }
    // A phase seen whole, from a change to a change: it lasted at least as
    // long as it was seen and at most from the sample before it to the one
    // after.
    auto ms = [](steadyclock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    int whole = 0;
    std::size_t first = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].colour == samples[first].colour)
            continue;
        if (first > 0) {
            ++whole;
            EXPECT_GE(ms(samples[i - 1].at - samples[first].at), 600);
            EXPECT_LE(ms(samples[i].at - samples[first - 1].at), 1500);
        }
        first = i;
    }
    EXPECT_GE(whole, 2) << samples.size() << " screenshots";
    EXPECT_LE(ms(samples.back().at - samples[first].at), 1500);
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
}

TEST_F(Window, WaysOutOfTheHelpScreenNeverFlash)
{
    struct {
        const char* keys;
        exitstatus end;
    } cases[] = {
        {"ctrl+c", exitstatus::exited(130)},
        {"ctrl+backslash", exitstatus::killed(SIGQUIT)},
        {"Escape", exitstatus::exited(0)},
        {"ctrl+d", exitstatus::exited(0)},
        {"Q", exitstatus::exited(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        startdesktop();
        start(intmp());
        title();
        x->key(c.keys);
        bool flashed = false;
        for (auto end = steadyclock::now() + 20s; program->running() && steadyclock::now() < end;)
            flashed = flashed || x->screenshot().uniform() == white;
        EXPECT_EQ(ended(), c.end);
        EXPECT_FALSE(flashed);
        EXPECT_EQ(err(), "");
        program.reset();
        x.reset();
    }
}

// Ctrl-Z in the window stops the program where a terminal's Ctrl-Z would:
// in the terminal's foreground, where the shell's fg continues it. Anywhere
// else nobody could continue it.
TEST_F(Window, CtrlZStopsItInATerminalsForegroundOnly)
{
    enum { foreground, background, elsewhere };
    struct {
        const char* name;
        int job;
        bool flashing;
    } cases[] = {
        {"a shell's foreground job at the title", foreground, false},
        {"a shell's foreground job while flashing", foreground, true},
        {"a shell's background job", background, false},
        // Started as the other tests start it: without a controlling
        // terminal, or in the background of the one the tests run on.
        {"outside any terminal's foreground", elsewhere, false},
    };
    constexpr std::uint32_t desk = 0x336699;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startdesktop();
        x->paintroot(desk);
        pid_t pid = 0;
        if (c.job == elsewhere) {
            start();
            pid = program->pid();
        } else {
            inshell(c.job == background ? " & wait $!; exit $?" : "");
            ASSERT_TRUE(eventually([&] { return (pid = firstchild(term->pid())) != 0; }, 10s));
        }
        const std::string id = title();
        if (c.flashing) {
            x->key("space");
            ASSERT_TRUE(lit(white));
        }
        x->key("ctrl+z");
        if (c.job == foreground) {
            ASSERT_TRUE(eventually([&] { return procstate(pid) == 'T'; }, 5s));
            EXPECT_EQ(x->screenshot().uniform(), desk);
            term->send("fg\r");
            if (c.flashing)
                EXPECT_TRUE(lit(white));
            else
                title();
        } else {
            std::this_thread::sleep_for(500ms);
            EXPECT_NE(procstate(pid), 'T');
            ASSERT_EQ(x->window("flarix", 0s), id) << "the window left the display";
            EXPECT_TRUE(shows(x->windowshot(id), textscreenof(helptext), 1));
        }
        x->key("q");
        if (c.job == elsewhere) {
            EXPECT_EQ(ended(), exitstatus::exited(0));
        } else {
            // The shell ends with the job's status.
            if (c.job == foreground)
                term->send("exit $?\r");
            EXPECT_EQ(term->waitexit(20s), exitstatus::exited(0));
        }
        EXPECT_EQ(err(), "");
        program.reset();
        term.reset();
        x.reset();
    }
}

TEST_F(Window, TitleTellsTheMeasuredRateAndTheSettings)
{
    startdesktop();
    start();
    const std::string id = title();
    auto name = [&] {
        std::string n = x->x("xdotool getwindowname " + id);
        while (!n.empty() && n.back() == '\n')
            n.pop_back();
        return n;
    };
    EXPECT_EQ(name(), "flarix");
    x->key("space");
    ASSERT_TRUE(lit(white));
    EXPECT_TRUE(eventually([&] { return name() == "flarix: 15.2 flashes/s (rate 30, 33 ms phases), white, tone off"; }, 10s))
        << name();
    x->key("n s");
    EXPECT_TRUE(eventually([&] { return name().find("(rate 29, 34 ms phases), white, tone on") != std::string::npos; }, 10s))
        << name();
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
}

TEST_F(Window, PageDownAtTheTitleFlashesOnceThenEnds)
{
    // 0 starts the flashing; PgDn's scan code is 'Q'.
    startdesktop();
    start();
    title();
    x->key("Next");
    EXPECT_EQ(ended(), exitstatus::exited(0));
}

TEST_F(Window, DriverFailureShowsOnTheTextScreen)
{
    struct {
        const char* name;
        const char* make;
        const char* message;
    } cases[] = {
        {"missing", "true", "Device driver file not found (EGAVGA.BGI)"},
        {"empty", "touch EGAVGA.BGI", "Invalid device driver file (EGAVGA.BGI)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp / c.name;
        ASSERT_EQ(std::system(("mkdir '" + dir + "' && cd '" + dir + "' && " + c.make).c_str()), 0);
        startdesktop();
        auto o = options();
        o.cwd = dir;
        start(o);
        title();
        x->key("space");
        showing(textscreenof(helptext + "Graphics error: " + c.message + "\nPress any key to halt:"));
        EXPECT_NE(x->screenshot().uniform(), black) << "the display was touched";
        x->key("Down");
        EXPECT_EQ(ended(), exitstatus::exited(1));
        program.reset();
        x.reset();
    }
}

TEST_F(Window, ClosingTheWindowEndsItWhereverItIs)
{
    enum { atthetitle, whileflashing, atthefailure };
    for (int where : {atthetitle, whileflashing, atthefailure}) {
        SCOPED_TRACE(where);
        startdesktop();
        auto o = options();
        if (where == atthefailure)
            o.cwd = tmp.path();
        start(o);
        std::string id = title();
        if (where == whileflashing) {
            x->key("space");
            ASSERT_TRUE(lit(white));
        } else if (where == atthefailure) {
            x->key("space");
            showing(textscreenof(helptext + nodriver));
        }
        x->close(id);
        EXPECT_EQ(ended(), exitstatus::exited(130));
        EXPECT_EQ(err(), "");
        program.reset();
        x.reset();
    }
}

TEST_F(Window, SignalsEndTheProgramAsTheSignalWould)
{
    struct {
        int sig;
        bool whileflashing;
    } cases[] = {
        {SIGINT, false}, {SIGTERM, true}, {SIGHUP, true}, {SIGQUIT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.whileflashing ? " while flashing" : " at the title"));
        startdesktop();
        auto o = intmp();
        o.env.push_back("ALSA_CONFIG_PATH=" + support::alsafile(tmp / "alsa.conf", tmp / "audio.raw"));
        start(o);
        if (c.whileflashing) {
            flashing();
            x->key("s");
        } else {
            title();
        }
        program->signal(c.sig);
        EXPECT_EQ(ended(), exitstatus::killed(c.sig));
        program.reset();
        x.reset();
    }
}

// Where no sound server runs, ALSA's device is opened only for the first
// tone: its configuration may load a server's library too.
TEST_F(Window, WithoutASoundServerTheFirstToneOpensALSA)
{
    startdesktop();
    auto o = options();
    const std::string audio = tmp / "audio.raw";
    o.env.push_back("ALSA_CONFIG_PATH=" + support::alsafile(tmp / "alsa.conf", audio));
    start(o);
    title();
    x->key("space");
    ASSERT_TRUE(lit(white));
    auto sound = [&] {
        std::string s = slurp(audio);
        return std::count(s.begin(), s.end(), '\0') != long(s.size());
    };
    std::this_thread::sleep_for(500ms);
    struct stat st;
    EXPECT_NE(::stat(audio.c_str(), &st), 0) << "ALSA opened with no tone asked for";
    x->key("s");
    EXPECT_TRUE(eventually(sound, 10s));
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
    EXPECT_EQ(err(), "");
}

TEST_F(Window, RedirectedOutputHoldsTheTextAndTheWindowShowsItToo)
{
    struct {
        const char* name;
        bool pipe;
        bool driver;
    } cases[] = {
        {"a file", false, true},
        {"a pipe", true, true},
        {"a file, and no driver", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startdesktop();
        auto o = options();
        o.out = c.pipe ? "|" : tmp / "out.txt";
        if (!c.driver)
            o.cwd = tmp.path();
        start(o);
        title();
        if (c.driver) {
            x->key("q");
            EXPECT_EQ(ended(), exitstatus::exited(0));
        } else {
            x->key("space");
            showing(textscreenof(helptext + nodriver));
            x->key("Down");
            EXPECT_EQ(ended(), exitstatus::exited(1));
        }
        const std::string written = c.pipe ? program->output() : slurp(tmp / "out.txt");
        EXPECT_EQ(written, crlf(c.driver ? helptext : helptext + nodriver));
        program.reset();
        x.reset();
    }
}

TEST_F(Window, AHeldKeyAnswersTheTextScreenOnce)
{
    enum { fromthestart, throughthefailure };
    for (int held : {fromthestart, throughthefailure}) {
        SCOPED_TRACE(held == fromthestart ? "held from the start" : "held through the failure");
        startdesktop();
        auto o = options();
        o.cwd = tmp.path();
        if (held == fromthestart)
            x->x("xdotool keydown space");
        start(o);
        std::string id = title();
        std::string text = helptext;
        if (held == throughthefailure) {
            x->x("xdotool keydown space");
            text += nodriver;
            showing(textscreenof(text));
        }
        // The server repeats a held key after 660 ms, 25 times a second.
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(program->running());
        EXPECT_TRUE(shows(x->windowshot(id), textscreenof(text), 1));
        x->x("xdotool keyup space");
        x->key(held == fromthestart ? "q" : "Down");
        EXPECT_EQ(ended(), exitstatus::exited(held == fromthestart ? 0 : 1));
        program.reset();
        x.reset();
    }
}

TEST_F(Window, NoDisplayToOpenEndsItWithALine)
{
    // No X server at all, and one that is not there.
    for (const char* display : {"", ":4093"}) {
        SCOPED_TRACE(display);
        auto o = options();
        if (*display)
            o.env.push_back(std::string("DISPLAY=") + display);
        o.out = "|";
        start(o);
        EXPECT_EQ(ended(), exitstatus::exited(1));
        EXPECT_EQ(program->output(), "");
        std::string e = err();
        EXPECT_NE(e.find("no graphical display"), std::string::npos) << e;
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    }
}

TEST_F(Window, FontThatCannotBeReadEndsItWithALine)
{
    if (std::system("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot make a mount namespace to hide the font in";
    const std::string font = rt::win::fontpath;
    const std::string garbage = tmp / "garbage";
    std::ofstream(garbage) << "not a font\n";
    struct {
        const char* name;
        std::string mount;
        const char* why;
    } cases[] = {
        {"missing", "mount -t tmpfs none " + font.substr(0, font.rfind('/')), "No such file or directory"},
        {"not a font", "mount --bind " + garbage + " " + font, "not a PSF console font"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = options();
        // The font is looked for on a display that works.
        o.env.push_back("SDL_VIDEODRIVER=offscreen");
        o.argv = {"unshare", "--mount", "sh", "-c", c.mount + " && exec \"$0\"", FLARIX_BINARY};
        o.out = "|";
        start(o);
        EXPECT_EQ(ended(), exitstatus::exited(1));
        EXPECT_EQ(program->output(), "");
        std::string e = err();
        EXPECT_NE(e.find(font), std::string::npos) << e;
        EXPECT_NE(e.find(c.why), std::string::npos) << e;
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    }
}

TEST_F(Window, WithoutAWindowManagerTheWholeDisplayFlashes)
{
    startdesktop(1280, 1024, false);
    start();
    showing(textscreenof(helptext), 2);
    x->key("space");
    EXPECT_TRUE(lit(white));
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
    EXPECT_EQ(err(), "");
}

TEST_F(Window, CommandsWorkUnderAnyKeyboardLayout)
{
    // Keys by the number of their place, which is the same on every layout:
    // 24 is QWERTY's Q, 38 its A, 53 its X, 54 its C, 29 its Y.
    struct {
        const char* layout;
        const char* keys;
        bool flashing;
        std::optional<std::uint32_t> lit;  // then Q quits
        exitstatus end;
    } cases[] = {
        {"ru", "24", false, std::nullopt, exitstatus::exited(0)},        // й, as Q
        {"ru", "shift+24", true, std::nullopt, exitstatus::exited(0)},   // Й
        {"ru", "ctrl+54", true, std::nullopt, exitstatus::exited(130)},  // Ctrl-с, as Ctrl-C
        {"ru", "53", true, 0x0000AA, exitstatus::exited(0)},             // ч, as X: 15 wraps to 1
        {"fr", "38", false, std::nullopt, exitstatus::exited(0)},        // AZERTY's q
        {"us -variant dvorak", "53", false, std::nullopt, exitstatus::exited(0)},  // Dvorak's q
        {"de", "29", true, 0xFFFF55, exitstatus::exited(0)},             // QWERTZ's z: 14
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + ", " + c.keys + (c.flashing ? " while flashing" : " at the title"));
        startdesktop();
        x->x(std::string("setxkbmap ") + c.layout);
        start();
        if (c.flashing)
            flashing();
        else
            title();
        x->key(c.keys);
        if (c.lit) {
            EXPECT_TRUE(lit(*c.lit));
            x->key("q");
        }
        EXPECT_EQ(ended(), c.end);
        program.reset();
        x.reset();
    }
}

TEST_F(Window, ClosedStandardErrorStaysClosedToTheDisplay)
{
    startdesktop();
    auto o = options();
    o.err = "-";
    start(o);
    title();
    char link[256] = "";
    const std::string fd = "/proc/" + std::to_string(program->pid()) + "/fd/2";
    const ssize_t n = ::readlink(fd.c_str(), link, sizeof link - 1);
    EXPECT_EQ(std::string(link, n > 0 ? std::size_t(n) : 0), "/dev/null");
    x->key("space");
    EXPECT_TRUE(lit(white));
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
}

TEST_F(Window, SignalsIgnoredAtTheStartStayIgnored)
{
    struct {
        int sig;
        const char* shell;
    } cases[] = {
        {SIGHUP, "trap '' HUP; exec \"$0\""},  // as nohup starts it
        {SIGINT, "\"$0\" & wait $!"},          // a shell without job control's background job
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        startdesktop();
        auto o = options();
        o.argv = {"sh", "-c", c.shell, FLARIX_BINARY};
        start(o);
        std::string id = title();
        // The program itself: the shell, or the shell's one child.
        pid_t pid = program->pid();
        if (pid_t child = firstchild(pid))
            pid = child;
        ASSERT_EQ(::kill(pid, c.sig), 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(program->running());
        EXPECT_TRUE(shows(x->windowshot(id), textscreenof(helptext), 1));
        x->key("q");
        EXPECT_EQ(ended(), exitstatus::exited(0));
        program.reset();
        x.reset();
    }
}

// Ways out of the flashing that must end it at once, wherever the cycle is.
struct wayout {
    const char* name;
    bool rateone;     // else 30 flashes a second
    const char* key;  // pressed in the window; nullptr: the window is closed
    exitstatus end;
};

class WaysOut : public Window, public ::testing::WithParamInterface<wayout> {};

TEST_P(WaysOut, EndTheFlashingAtOnce)
{
    const wayout& w = GetParam();
    startdesktop();
    start(intmp());
    // The window's name changes once it flashes.
    const std::string id = title();
    x->key("space");
    ASSERT_TRUE(lit(white));
    if (w.rateone)
        slowtoone();
    // Pressed and not let go, so that xdotool returns just after the press.
    const auto before = steadyclock::now();
    if (w.key)
        x->x(std::string("xdotool keydown ") + w.key);
    else
        x->close(id);
    const auto sent = steadyclock::now();
    auto end = program->wait(5s);
    const auto gone = steadyclock::now();
    if (w.key)
        x->x(std::string("xdotool keyup ") + w.key);
    EXPECT_EQ(end, w.end);
    EXPECT_LT(msbetween(sent, gone), 500);
    std::printf("%s: ended %.1f ms after the request was sent, %.1f ms after it was begun\n", w.name,
                msbetween(sent, gone), msbetween(before, gone));
    EXPECT_EQ(err(), "");
}

INSTANTIATE_TEST_SUITE_P(Window, WaysOut,
                         ::testing::Values(wayout{"CtrlCAtRate30", false, "ctrl+c", exitstatus::exited(130)},
                                           wayout{"CtrlCAtRate1", true, "ctrl+c", exitstatus::exited(130)},
                                           wayout{"CtrlBackslashAtRate30", false, "ctrl+backslash",
                                                  exitstatus::killed(SIGQUIT)},
                                           wayout{"CtrlBackslashAtRate1", true, "ctrl+backslash",
                                                  exitstatus::killed(SIGQUIT)},
                                           wayout{"CloseAtRate30", false, nullptr, exitstatus::exited(130)},
                                           wayout{"CloseAtRate1", true, nullptr, exitstatus::exited(130)}),
                         casename<wayout>);

// The display's connection breaking, or the window taken away, ends the
// program with a line of its own, wherever it is.
struct breakage {
    const char* name;
    bool flashing;
    const char* how;  // an xdotool command on the window, or empty to kill the server
    const char* line;
};

class BrokenConnection : public Window, public ::testing::WithParamInterface<breakage> {};

TEST_P(BrokenConnection, EndsTheProgramWithALine)
{
    const breakage& b = GetParam();
    startdesktop();
    start();
    const std::string id = title();
    if (b.flashing) {
        x->key("space");
        ASSERT_TRUE(lit(white));
    }
    const std::string display = x->display();
    const auto before = steadyclock::now();
    if (*b.how)
        x->x(std::string("xdotool ") + b.how + " " + id + " 2>/dev/null");
    else
        x->kill();
    auto end = program->wait(3s);
    const auto gone = steadyclock::now();
    std::printf("%s: ended %.1f ms after\n", b.name, msbetween(before, gone));
    EXPECT_EQ(end, exitstatus::exited(1));
    EXPECT_EQ(err(), std::string("flarix-window: ") + b.line + display + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Window, BrokenConnection,
    ::testing::Values(breakage{"WindowKilledAtTheTitle", false, "windowkill", "lost the connection to the display "},
                      breakage{"WindowKilledWhileFlashing", true, "windowkill", "lost the connection to the display "},
                      breakage{"ServerKilledWhileFlashing", true, "", "lost the connection to the display "},
                      breakage{"WindowDestroyedAtTheTitle", false, "windowclose",
                               "another program destroyed the window on the display "},
                      breakage{"WindowDestroyedWhileFlashing", true, "windowclose",
                               "another program destroyed the window on the display "}),
    casename<breakage>);

// Ctrl-Z at the shell: the window leaves the display before the program
// stops, and comes back as it was.
struct stopcase {
    const char* name;
    bool managed;
    bool flashing;
};

class Stop : public Window, public ::testing::WithParamInterface<stopcase> {};

TEST_P(Stop, LeavesTheDesktopUncovered)
{
    const stopcase& c = GetParam();
    constexpr std::uint32_t desk = 0x336699;
    startdesktop(1024, 768, c.managed);
    x->paintroot(desk);
    start();
    if (c.flashing)
        flashing();
    else
        title();
    const auto before = steadyclock::now();
    program->signal(SIGTSTP);
    while (procstate(program->pid()) != 'T' && steadyclock::now() - before < 5s)
        std::this_thread::sleep_for(1ms);
    const auto stopped = steadyclock::now();
    ASSERT_EQ(procstate(program->pid()), 'T');
    std::printf("%s: stopped %.1f ms after SIGTSTP\n", c.name, msbetween(before, stopped));
    EXPECT_EQ(x->screenshot().uniform(), desk);
    program->signal(SIGCONT);
    if (c.flashing)
        EXPECT_TRUE(lit(white));
    else
        title();
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
    EXPECT_EQ(err(), "");
}

INSTANTIATE_TEST_SUITE_P(Window, Stop,
                         ::testing::Values(stopcase{"WhileFlashing", true, true}, stopcase{"AtTheTitle", true, false},
                                           stopcase{"WhileFlashingWithoutAWindowManager", false, true},
                                           stopcase{"AtTheTitleWithoutAWindowManager", false, false}),
                         casename<stopcase>);

// Xorg's dummy driver, several monitors: a window on each, all showing the
// same, mirrored monitors sharing one.
struct layout {
    const char* name;
    std::vector<support::monitor> monitors;
    bool managed;
    std::vector<int> covered;  // the monitors that get a window, by the area each covers
};

void PrintTo(const layout& l, std::ostream* os)
{
    *os << l.name;
}

const std::vector<support::monitor> threesizes = {
    {1024, 768, 60, 0, 0}, {800, 600, 144, 1024, 0}, {720, 576, 50, 1824, 100}};

class Displays : public Window, public ::testing::WithParamInterface<layout> {
protected:
    void SetUp() override
    {
        if (!support::xserver::hasdummy())
            GTEST_SKIP() << "needs Xorg, its dummy driver and xrandr (xserver-xorg-core, "
                            "xserver-xorg-video-dummy, x11-xserver-utils)";
    }

    // The windows named name, one on each monitor that gets one, each
    // in the middle of its monitor; the ids in the order of the layout's
    // monitors.
    std::vector<std::string> oneach(const layout& l, const std::string& name = "flarix")
    {
        std::vector<std::string> ids;
        eventually([&] { return x->windows(name).size() == l.covered.size(); }, 30s);
        for (int m : l.covered) {
            const support::monitor& area = l.monitors[std::size_t(m)];
            for (const std::string& id : x->windows(name)) {
                const auto g = x->geometry(id);
                const int cx = g[0] + g[2] / 2;
                const int cy = g[1] + g[3] / 2;
                if (cx >= area.x && cy >= area.y && cx < area.x + area.width && cy < area.y + area.height)
                    ids.push_back(id);
            }
        }
        EXPECT_EQ(ids.size(), l.covered.size()) << "windows on their monitors";
        return ids;
    }

    // Starts it on l's monitors and, a key later, the flashing; the windows,
    // renamed once they flash.
    std::vector<std::string> flashingon(const layout& l)
    {
        startmonitors(l.monitors, l.managed);
        start();
        const std::vector<std::string> ids = oneach(l);
        if (ids.empty())
            return ids;
        x->focus(ids.front());
        x->key("space");
        EXPECT_TRUE(alllit(l, white));
        return oneach(l, "flarix: .*");
    }

    // Every covered monitor's centre and corners in colour at once.
    ::testing::AssertionResult alllit(const layout& l, std::uint32_t colour, std::chrono::milliseconds timeout = 10s)
    {
        std::vector<std::array<int, 2>> points;
        for (int m : l.covered) {
            const support::monitor& a = l.monitors[std::size_t(m)];
            points.insert(points.end(), {{a.x + a.width / 2, a.y + a.height / 2}, {a.x, a.y}, {a.x + a.width - 1, a.y},
                                         {a.x, a.y + a.height - 1}, {a.x + a.width - 1, a.y + a.height - 1}});
        }
        std::vector<std::uint32_t> seen;
        if (eventually(
                [&] {
                    seen = x->pixels(points);
                    return std::all_of(seen.begin(), seen.end(), [&](std::uint32_t c) { return c == colour; });
                },
                timeout))
            return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "last seen:";
        for (std::size_t i = 0; i < points.size(); ++i)
            failure << " " << points[i][0] << "," << points[i][1] << " " << std::hex << seen[i] << std::dec;
        return failure;
    }
};

TEST_P(Displays, HelpOnEveryMonitorThenEveryMonitorFlashes)
{
    const layout& l = GetParam();
    startmonitors(l.monitors, l.managed);
    start();
    const std::vector<std::string> ids = oneach(l);
    ASSERT_EQ(ids.size(), l.covered.size());
    const auto help = textscreenof(helptext);
    for (const std::string& id : ids) {
        ::testing::AssertionResult last = ::testing::AssertionFailure();
        EXPECT_TRUE(eventually([&] { return bool(last = shows(x->windowshot(id), help, 1)); }, 30s) && last) << id;
    }
    // A key in any of them counts: in the last one made.
    x->focus(ids.back());
    x->key("space");
    EXPECT_TRUE(alllit(l, white));
    EXPECT_TRUE(alllit(l, black));
    oneach(l, "flarix: .*");
    x->key("x");
    EXPECT_TRUE(alllit(l, 0x0000AA));
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
    EXPECT_EQ(err(), "");
}

TEST_P(Displays, ClosingAnyWindowEndsIt)
{
    const layout& l = GetParam();
    const std::vector<std::string> ids = flashingon(l);
    ASSERT_FALSE(ids.empty());
    x->close(ids.back());
    EXPECT_EQ(ended(), exitstatus::exited(130));
    EXPECT_EQ(err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Window, Displays,
    ::testing::Values(layout{"ThreeSizes", threesizes, true, {0, 1, 2}},
                      layout{"ThreeSizesWithoutAWindowManager", threesizes, false, {0, 1, 2}},
                      // The first two mirrored.
                      layout{"MirroredAndBeside", {{1024, 768, 60, 0, 0}, {1024, 768, 60, 0, 0}, {800, 600, 60, 1024, 0}},
                             true, {0, 2}}),
    casename<layout>);

// When every window's frames reach the X server, as its Damage extension
// reports them: for each change of colour, the spread between the first
// window and the last.
std::vector<double> skews(const std::string& display, const std::vector<std::string>& ids,
                          std::chrono::milliseconds during)
{
    std::vector<double> spread;
    Display* d = XOpenDisplay(display.c_str());
    int event = 0;
    int error = 0;
    if (!d || !XDamageQueryExtension(d, &event, &error)) {
        if (d)
            XCloseDisplay(d);
        return spread;
    }
    std::vector<std::pair<::Window, Damage>> watched;
    for (const std::string& id : ids) {
        const ::Window w = std::stoul(id);
        watched.emplace_back(w, XDamageCreate(d, w, XDamageReportNonEmpty));
    }
    XSync(d, False);
    // A change is the damage of every window once; one that misses a window
    // is dropped.
    std::vector<steadyclock::time_point> seen(ids.size());
    std::vector<bool> got(ids.size());
    for (auto end = steadyclock::now() + during; steadyclock::now() < end;) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (!XPending(d) && ::poll(&p, 1, 100) <= 0)
            continue;
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != event + XDamageNotify)
            continue;
        const auto now = steadyclock::now();
        const auto* n = reinterpret_cast<XDamageNotifyEvent*>(&e);
        XDamageSubtract(d, n->damage, None, None);
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].second != n->damage)
                continue;
            if (got[i])
                std::fill(got.begin(), got.end(), false);
            got[i] = true;
            seen[i] = now;
        }
        if (std::all_of(got.begin(), got.end(), [](bool b) { return b; })) {
            const auto [first, last] = std::minmax_element(seen.begin(), seen.end());
            spread.push_back(msbetween(*first, *last));
            std::fill(got.begin(), got.end(), false);
        }
    }
    for (const auto& [w, damage] : watched)
        XDamageDestroy(d, damage);
    XCloseDisplay(d);
    return spread;
}

TEST_F(Displays, EveryMonitorChangesForTheSamePhase)
{
    const layout l{"ThreeSizes", threesizes, true, {0, 1, 2}};
    const std::vector<std::string> ids = flashingon(l);
    ASSERT_FALSE(ids.empty());
    std::vector<double> spread = skews(x->display(), ids, 3s);
    ASSERT_GE(spread.size(), 60u);
    std::sort(spread.begin(), spread.end());
    const double median = spread[spread.size() / 2];
    std::printf("skew between the first and the last of 3 monitors over %zu changes: median %.2f ms, "
                "95th percentile %.2f ms, largest %.2f ms\n",
                spread.size(), median, spread[spread.size() * 95 / 100], spread.back());
    // Within the 33 ms phase, so that no monitor shows the phase before. The
    // line above gives the figure: a few milliseconds on an idle machine.
    EXPECT_LT(median, 33);
    x->key("q");
    EXPECT_EQ(ended(), exitstatus::exited(0));
}

TEST_F(Displays, AMonitorSwitchedOffAndOnIsLetGoAndCoveredAgain)
{
    // The middle monitor, with and without a window manager; the first,
    // the one whose window was made first.
    for (const auto& [managed, which] : {std::pair{true, 1}, {false, 1}, {true, 0}}) {
        SCOPED_TRACE(std::string(managed ? "with a window manager" : "without a window manager") + ", monitor " +
                     std::to_string(which));
        const layout l{"ThreeSizes", threesizes, managed, {0, 1, 2}};
        const std::vector<std::string> ids = flashingon(l);
        ASSERT_EQ(ids.size(), 3u);
        // The keyboard's window goes, and keys still count.
        x->focus(ids[std::size_t(which)]);
        const auto off = steadyclock::now();
        x->switchmonitor(std::size_t(which), false);
        EXPECT_TRUE(eventually([&] { return x->windows("flarix: .*").size() == 2; }, 5s));
        const auto gone = steadyclock::now();
        std::vector<int> left;
        for (int m : {0, 1, 2})
            if (m != which)
                left.push_back(m);
        // Where the two left are now: with the first off, xrandr moves them.
        const layout two{"TwoLeft", x->monitors(), managed, left};
        oneach(two, "flarix: .*");
        EXPECT_TRUE(alllit(two, white));
        EXPECT_TRUE(alllit(two, black));
        const auto on = steadyclock::now();
        x->switchmonitor(std::size_t(which), true);
        EXPECT_TRUE(alllit(l, white, 5s));
        const auto covered = steadyclock::now();
        EXPECT_TRUE(alllit(l, black));
        oneach(l, "flarix: .*");
        std::printf("window let go %.0f ms after the monitor was switched off; monitor lit %.0f ms after it was "
                    "switched on\n",
                    msbetween(off, gone), msbetween(on, covered));
        EXPECT_TRUE(program->running());
        x->key("q");
        EXPECT_EQ(ended(), exitstatus::exited(0));
        EXPECT_EQ(err(), "");
        program.reset();
        x.reset();
    }
}

}  // namespace
