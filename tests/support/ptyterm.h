// Runs a program under a pseudo-terminal whose screen is kept by libvterm, so
// end-to-end tests and benchmarks can send it keys and read back what a real
// terminal would show.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <termios.h>

#include "support/exitstatus.h"

namespace ptyterm {

using clock = std::chrono::steady_clock;
using support::exitstatus;

struct rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};
struct options {
    // argv[0] is looked up in PATH unless it contains a slash.
    std::vector<std::string> argv;
    // Applied in order over the inherited environment: a value sets the
    // variable, nullopt unsets it. Before that, TERM is set to xterm-256color
    // and COLORTERM, LINES and COLUMNS are unset, so that the terminal the
    // tests run in does not leak into the child.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string cwd;  // empty: the current directory
    int rows = 24;
    int cols = 80;
    // Files to reopen the child's standard streams on (stdout and stderr are
    // created or truncated), resolved before changing to `cwd`. An empty path
    // leaves the stream on the pty, which stays the controlling terminal.
    std::string stdinpath;
    std::string stdoutpath;
    std::string stderrpath;
    // false: no pty and no controlling terminal at all (the child runs in a
    // session of its own). Streams without a path are then /dev/null for
    // stdin and pipes read into capturedstdout() / capturedstderr().
    bool controllingterminal = true;
    // The terminal's answers to the program's questions, in place of
    // libvterm's, for a terminal that answers otherwise: whenever the
    // program writes the first of a pair, the second is sent back. With any
    // given, libvterm answers nothing itself.
    std::vector<std::pair<std::string, std::string>> answers;
    // A terminal whose default background OSC 11 sets and asks for, as
    // xterm's: cells in the default background show it. It starts as this.
    std::optional<rgb> defaultbackground;
    // A slow link between the program and the terminal, each way: what the
    // program writes reaches the screen (and everything tracked of it) this
    // long after the harness read it, and keys and answers reach the program
    // this long after they were sent. Order is kept each way.
    std::chrono::milliseconds linkdelay{0};
    // A terminal that answers late: its answers (libvterm's, `answers` and
    // those for `defaultbackground`) are sent this much later, so one reaches
    // the program 2 * linkdelay + answerdelay after the question was written.
    // Keys are not held back by it.
    std::chrono::milliseconds answerdelay{0};
    // Non-zero: each answer is sent one byte at a time, this far apart, and
    // the next answer starts a gap after the last byte of the one before. A
    // key sent while an answer is on its way follows its last byte, as the
    // terminal sent it.
    std::chrono::milliseconds answerbytegap{0};
    // A terminal that answers no question at all; keys still go through.
    bool silent = false;
};

bool operator==(rgb a, rgb b);
bool operator!=(rgb a, rgb b);

// A cell's background attribute (reverse video is not applied).
struct background {
    rgb colour;                 // palette colours resolved to what they show
    bool isdefault = false;     // no background colour was selected
    std::optional<int> index;   // the palette index of an indexed colour
};
bool operator==(const background& a, const background& b);
bool operator!=(const background& a, const background& b);
std::ostream& operator<<(std::ostream& os, const background& bg);

struct pos {
    int row = 0;
    int col = 0;
};
bool operator==(pos a, pos b);
bool operator!=(pos a, pos b);
std::ostream& operator<<(std::ostream& os, pos at);

// A change of the window title, as xterm keeps it: OSC 0 and OSC 2 set it,
// XTWINOPS 22 saves it on a stack and 23 takes the saved one back. libvterm
// 0.1 reports none of these, so the harness reads them from the bytes.
struct titlechange {
    enum action { set, save, restore };
    clock::time_point time;
    action kind = set;
    std::string title;  // after the change
    // Where in output() the sequence ended.
    std::size_t offset = 0;
};

// What one read() of the pty master returned, and when it was fed to the
// screen: options.linkdelay after it was read.
struct chunk {
    clock::time_point time;
    std::string bytes;
};

// Receives the new uniform background of the whole screen (nullopt: the
// cells differ) and the time of the chunk that changed it.
using backgroundobserver = std::function<void(const std::optional<background>&, clock::time_point)>;

class session {
public:
    // Starts the program and returns once it has been exec'd. Throws
    // std::system_error if it could not be started (naming the failed step),
    // std::invalid_argument for an empty argv or a size below 1x1.
    explicit session(const options& how);
    // Kills the child's process group with SIGKILL (unless the child has
    // been reaped and nothing holds its terminal or pipes any more) and reaps
    // the child if it has not been reaped yet.
    ~session();
    session(session&&) noexcept;
    session& operator=(session&&) noexcept;

    pid_t pid() const;

    // Waits up to `timeout` for output, handles what is ready (one read per
    // stream), passes on what the link has delivered by then and reaps the
    // child if it has exited. Returns whether bytes were read. It returns
    // early when bytes in flight on the link fall due.
    bool pump(std::chrono::milliseconds timeout);
    // Sends bytes to the program's terminal over the link and writes what is
    // due by now, pumping meanwhile so neither side stalls on a full buffer;
    // what is not due yet (options.linkdelay) is written by later pumps, so
    // this does not wait for the link. Bytes for a terminal the program has
    // closed are dropped. Throws std::runtime_error if what is due cannot be
    // written within 5 s, std::logic_error without a pty.
    void send(std::string_view bytes);

    // Pumps until `done` holds, returning false at the deadline. Returns early
    // with the predicate's value once the child has been reaped and all its
    // output read and delivered, since nothing can change any more.
    bool waitfor(const std::function<bool(const session&)>& done, std::chrono::milliseconds timeout);
    // Waits for `text` to appear within one row of the screen.
    bool waitfortext(std::string_view text, std::chrono::milliseconds timeout);
    // Pumps until the child has exited, then reads what output is left and
    // waits for the link to deliver it (stopping at the deadline if a
    // left-over process keeps writing); nullopt if the child is still running
    // at the deadline.
    std::optional<support::exitstatus> waitexit(std::chrono::milliseconds timeout);
    std::optional<support::exitstatus> exitstatus() const;
    // Sends a signal to the child; does nothing once it has been reaped.
    void signal(int sig);
    // Resizes the pty (the child gets SIGWINCH) and the screen.
    void resize(int rows, int cols);
    // Closes the pty master, as a terminal window that is closed does: the
    // kernel hangs up the program's terminal. The screen keeps what it last
    // showed; nothing more can be sent or read, and what was in flight on the
    // link is lost.
    void hangup();

    int rows() const;
    int cols() const;
    // UTF-8, trailing blanks trimmed. Rows and columns count from 0.
    std::string rowtext(int row) const;
    // All rows joined by '\n'.
    std::string screentext() const;
    pos cursor() const;
    bool cursorvisible() const;
    bool altscreen() const;
    // Whether an ESC [ ? 2026 h has been received with no ESC [ ? 2026 l yet.
    bool synchronizedupdate() const;
    // The window title; empty at the start.
    const std::string& title() const;
    // Titles saved and not yet taken back.
    std::size_t savedtitles() const;
    const std::vector<titlechange>& titlechanges() const;
    ptyterm::background background(int row, int col) const;
    // The background every cell shares, or nullopt if they differ.
    std::optional<ptyterm::background> uniformbackground() const;

    // The terminal modes the child has set on the pty, readable after it
    // exited; nullopt without a pty.
    std::optional<termios> childtermios() const;

    const std::vector<chunk>& chunks() const;
    // All chunks' bytes joined.
    std::string output() const;
    const std::string& capturedstdout() const;
    const std::string& capturedstderr() const;

    // The observer is checked after each chunk is fed to the screen, right
    // after each ESC [ ? 2026 l within a chunk (so frames that arrive together
    // are seen one by one) and after resize(), which passes the current time.
    // It is not checked while a synchronized update is open, as a terminal
    // would not show that frame yet. It is called only when the uniform
    // background differs from what it last reported or, at first, from the
    // screen's when the observer was set.
    void setbackgroundobserver(backgroundobserver observer);

private:
    class impl;
    std::unique_ptr<impl> pimpl;
};

}  // namespace ptyterm
