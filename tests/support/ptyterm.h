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

namespace ptyterm {

using Clock = std::chrono::steady_clock;

struct Options {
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
    std::string stdin_path;
    std::string stdout_path;
    std::string stderr_path;
    // false: no pty and no controlling terminal at all (the child runs in a
    // session of its own). Streams without a path are then /dev/null for
    // stdin and pipes read into captured_stdout() / captured_stderr().
    bool controlling_terminal = true;
    // The terminal's answers to the program's questions, in place of
    // libvterm's, for a terminal that answers otherwise: whenever the
    // program writes the first of a pair, the second is sent back. With any
    // given, libvterm answers nothing itself.
    std::vector<std::pair<std::string, std::string>> answers;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};
bool operator==(Rgb a, Rgb b);
bool operator!=(Rgb a, Rgb b);

// A cell's background attribute (reverse video is not applied).
struct Background {
    Rgb rgb;                    // palette colours resolved to what they show
    bool is_default = false;    // no background colour was selected
    std::optional<int> index;   // the palette index of an indexed colour
};
bool operator==(const Background& a, const Background& b);
bool operator!=(const Background& a, const Background& b);
std::ostream& operator<<(std::ostream& os, const Background& bg);

struct ExitStatus {
    bool signaled = false;
    int value = 0;  // the exit code, or the signal number when signaled

    static ExitStatus exited(int code) { return {false, code}; }
    static ExitStatus killed(int signal) { return {true, signal}; }
};
bool operator==(const ExitStatus& a, const ExitStatus& b);
bool operator!=(const ExitStatus& a, const ExitStatus& b);
std::ostream& operator<<(std::ostream& os, const ExitStatus& status);

struct Pos {
    int row = 0;
    int col = 0;
};
bool operator==(Pos a, Pos b);
bool operator!=(Pos a, Pos b);
std::ostream& operator<<(std::ostream& os, Pos pos);

// A change of the window title, as xterm keeps it: OSC 0 and OSC 2 set it,
// XTWINOPS 22 saves it on a stack and 23 takes the saved one back. libvterm
// 0.1 reports none of these, so the harness reads them from the bytes.
struct TitleChange {
    enum Kind { set, save, restore };
    Clock::time_point time;
    Kind kind = set;
    std::string title;  // after the change
    // Where in output() the sequence ended.
    std::size_t offset = 0;
};

// What one read() of the pty master returned, and when it returned.
struct Chunk {
    Clock::time_point time;
    std::string bytes;
};

// Receives the new uniform background of the whole screen (nullopt: the
// cells differ) and the time of the chunk that changed it.
using BackgroundObserver =
    std::function<void(const std::optional<Background>&, Clock::time_point)>;

class Session {
public:
    // Starts the program and returns once it has been exec'd. Throws
    // std::system_error if it could not be started (naming the failed step),
    // std::invalid_argument for an empty argv or a size below 1x1.
    explicit Session(const Options& options);
    // Kills the child's process group with SIGKILL (unless the child has
    // been reaped and nothing holds its terminal or pipes any more) and reaps
    // the child if it has not been reaped yet.
    ~Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;

    pid_t pid() const;

    // Waits up to `timeout` for output, handles what is ready (one read per
    // stream) and reaps the child if it has exited. Returns whether bytes
    // were read.
    bool pump(std::chrono::milliseconds timeout);
    // Writes bytes to the program's terminal, pumping meanwhile so neither
    // side stalls on a full buffer. Bytes for a terminal the program has
    // closed are dropped. Throws std::runtime_error if they cannot be written
    // within 5 s, std::logic_error without a pty.
    void send(std::string_view bytes);

    // Pumps until `done` holds, returning false at the deadline. Returns early
    // with the predicate's value once the child has been reaped and all its
    // output read, since nothing can change any more.
    bool wait_for(const std::function<bool(const Session&)>& done,
                  std::chrono::milliseconds timeout);
    // Waits for `text` to appear within one row of the screen.
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout);
    // Pumps until the child has exited, then reads what output is left
    // (stopping at the deadline if a left-over process keeps writing);
    // nullopt if the child is still running at the deadline.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
    std::optional<ExitStatus> exit_status() const;
    // Sends a signal to the child; does nothing once it has been reaped.
    void signal(int sig);
    // Resizes the pty (the child gets SIGWINCH) and the screen.
    void resize(int rows, int cols);
    // Closes the pty master, as a terminal window that is closed does: the
    // kernel hangs up the program's terminal. The screen keeps what it last
    // showed; nothing more can be sent or read.
    void hangup();

    int rows() const;
    int cols() const;
    // UTF-8, trailing blanks trimmed. Rows and columns count from 0.
    std::string row_text(int row) const;
    // All rows joined by '\n'.
    std::string screen_text() const;
    Pos cursor() const;
    bool cursor_visible() const;
    bool alt_screen() const;
    // Whether an ESC [ ? 2026 h has been received with no ESC [ ? 2026 l yet.
    bool synchronized_update() const;
    // The window title; empty at the start.
    const std::string& title() const;
    // Titles saved and not yet taken back.
    std::size_t saved_titles() const;
    const std::vector<TitleChange>& title_changes() const;
    Background background(int row, int col) const;
    // The background every cell shares, or nullopt if they differ.
    std::optional<Background> uniform_background() const;

    // The terminal modes the child has set on the pty, readable after it
    // exited; nullopt without a pty.
    std::optional<termios> child_termios() const;

    const std::vector<Chunk>& chunks() const;
    // All chunks' bytes joined.
    std::string output() const;
    const std::string& captured_stdout() const;
    const std::string& captured_stderr() const;

    // The observer is checked after each chunk is fed to the screen, right
    // after each ESC [ ? 2026 l within a chunk (so frames that arrive together
    // are seen one by one) and after resize(), which passes the current time.
    // It is not checked while a synchronized update is open, as a terminal
    // would not show that frame yet. It is called only when the uniform
    // background differs from what it last reported or, at first, from the
    // screen's when the observer was set.
    void set_background_observer(BackgroundObserver observer);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ptyterm
