#include "ptyterm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vterm.h>

extern char** environ;

namespace ptyterm {

bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
bool operator!=(Rgb a, Rgb b) { return !(a == b); }

bool operator==(const Background& a, const Background& b)
{
    return a.rgb == b.rgb && a.is_default == b.is_default && a.index == b.index;
}
bool operator!=(const Background& a, const Background& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& os, const Background& bg)
{
    os << "rgb(" << int(bg.rgb.r) << ',' << int(bg.rgb.g) << ',' << int(bg.rgb.b) << ')';
    if (bg.is_default)
        os << " default";
    if (bg.index)
        os << " index " << *bg.index;
    return os;
}

bool operator==(const ExitStatus& a, const ExitStatus& b)
{
    return a.signaled == b.signaled && a.value == b.value;
}
bool operator!=(const ExitStatus& a, const ExitStatus& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& os, const ExitStatus& status)
{
    if (status.signaled)
        return os << "killed by signal " << status.value << " (" << strsignal(status.value) << ')';
    return os << "exited with " << status.value;
}

bool operator==(Pos a, Pos b) { return a.row == b.row && a.col == b.col; }
bool operator!=(Pos a, Pos b) { return !(a == b); }
std::ostream& operator<<(std::ostream& os, Pos pos)
{
    return os << '(' << pos.row << ',' << pos.col << ')';
}

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void throw_errno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), "ptyterm: " + what);
}

// If this process runs with a standard descriptor closed, a new descriptor
// can land on 0, 1 or 2 and be overwritten in the child when it sets up its
// own; so the child's pipe ends are moved above them.
Fd above_standard(int fd)
{
    if (fd > STDERR_FILENO)
        return Fd(fd);
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    ::close(fd);
    if (moved < 0) {
        errno = error;
        throw_errno("fcntl");
    }
    return Fd(moved);
}

std::pair<Fd, Fd> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw_errno("pipe");
    Fd read_end(fds[0]);
    Fd write_end = above_standard(fds[1]);
    return {std::move(read_end), std::move(write_end)};
}

void set_nonblocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw_errno("fcntl");
}

std::vector<std::string> child_environment(const Options& options)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    auto unset = [&env](const std::string& name) {
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&name](const std::string& entry) {
                                     return entry.size() > name.size() && entry[name.size()] == '=' &&
                                            entry.compare(0, name.size(), name) == 0;
                                 }),
                  env.end());
    };
    auto set = [&](const std::string& name, const std::string& value) {
        unset(name);
        env.push_back(name + '=' + value);
    };
    for (const char* name : {"COLORTERM", "LINES", "COLUMNS"})
        unset(name);
    set("TERM", "xterm-256color");
    for (const auto& [name, value] : options.env) {
        if (value)
            set(name, *value);
        else
            unset(name);
    }
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// What the child reports through the exec pipe when a step before exec fails.
enum class Step : int { stdin_open, stdout_open, stderr_open, session, chdir, exec };

const char* step_name(Step step)
{
    switch (step) {
    case Step::stdin_open: return "open stdin file";
    case Step::stdout_open: return "open stdout file";
    case Step::stderr_open: return "open stderr file";
    case Step::session: return "setsid";
    case Step::chdir: return "chdir";
    case Step::exec: return "exec";
    }
    return "start";
}

struct ChildFailure {
    Step step;
    int error;
};

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are made, as the parent may have other threads.
struct ChildPlan {
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    const Options* options = nullptr;
    int report_fd = -1;
    int stdout_pipe = -1;  // write ends, used only without a pty
    int stderr_pipe = -1;
};

[[noreturn]] void child_fail(const ChildPlan& plan, Step step)
{
    ChildFailure failure{step, errno};
    ssize_t ignored = ::write(plan.report_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Puts `fd` on `target` for the program to inherit.
void child_place(const ChildPlan& plan, int fd, int target, Step step)
{
    if (fd == target) {
        if (::fcntl(fd, F_SETFD, 0) != 0)
            child_fail(plan, step);
        return;
    }
    if (::dup2(fd, target) < 0)
        child_fail(plan, step);
}

void child_open(const ChildPlan& plan, const char* path, int target, int flags, Step step)
{
    int fd = ::open(path, flags | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        child_fail(plan, step);
    child_place(plan, fd, target, step);
    if (fd != target)
        ::close(fd);
}

[[noreturn]] void run_child(const ChildPlan& plan)
{
    const Options& options = *plan.options;

    // Ignored signals and the signal mask survive exec; a test runner started
    // in the background ignores SIGINT, for one.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (!options.controlling_terminal && ::setsid() < 0)
        child_fail(plan, Step::session);

    constexpr int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!options.stdin_path.empty())
        child_open(plan, options.stdin_path.c_str(), STDIN_FILENO, O_RDONLY, Step::stdin_open);
    else if (!options.controlling_terminal)
        child_open(plan, "/dev/null", STDIN_FILENO, O_RDONLY, Step::stdin_open);
    if (!options.stdout_path.empty())
        child_open(plan, options.stdout_path.c_str(), STDOUT_FILENO, out_flags, Step::stdout_open);
    else if (!options.controlling_terminal)
        child_place(plan, plan.stdout_pipe, STDOUT_FILENO, Step::stdout_open);
    if (!options.stderr_path.empty())
        child_open(plan, options.stderr_path.c_str(), STDERR_FILENO, out_flags, Step::stderr_open);
    else if (!options.controlling_terminal)
        child_place(plan, plan.stderr_pipe, STDERR_FILENO, Step::stderr_open);

    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
        child_fail(plan, Step::chdir);

    // Descriptors the parent opened without O_CLOEXEC must not reach the
    // program; a stray pipe end would keep its reader from seeing EOF.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    ::execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
    child_fail(plan, Step::exec);
}

ExitStatus decode(int status)
{
    if (WIFSIGNALED(status))
        return ExitStatus::killed(WTERMSIG(status));
    return ExitStatus::exited(WEXITSTATUS(status));
}

// rgb:R/G/B with one to four hex digits a component, as X11 writes colours.
bool parse_colour(const std::string& spec, Rgb& out)
{
    if (spec.rfind("rgb:", 0) != 0)
        return false;
    std::uint8_t parts[3];
    std::size_t at = 4;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? spec.find('/', at) : spec.size();
        const std::size_t digits = end == std::string::npos ? 0 : end - at;
        if (digits < 1 || digits > 4)
            return false;
        for (std::size_t k = at; k < end; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(spec[k])))
                return false;
        const unsigned long value = std::stoul(spec.substr(at, digits), nullptr, 16);
        const unsigned long top = (1UL << (4 * digits)) - 1;
        parts[i] = std::uint8_t((value * 255 + top / 2) / top);
        at = end + 1;
    }
    out = {parts[0], parts[1], parts[2]};
    return true;
}

}  // namespace

class Session::Impl {
public:
    explicit Impl(const Options& options);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool pump(std::chrono::milliseconds timeout);
    void send(std::string_view bytes);
    void try_reap();
    // Reaped, and every stream the child could write to is at EOF.
    bool finished() const { return reaped_ && !master_reading() && !out_.valid() && !err_.valid(); }
    void resize(int rows, int cols);
    void hangup();
    Background background(int row, int col) const;
    std::optional<Background> uniform_background() const;
    void set_observer(BackgroundObserver observer);

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
    Fd master_;
    std::string captured_out_, captured_err_;
    std::vector<Chunk> chunks_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursor_visible_ = true;
    bool alt_screen_ = false;
    bool sync_open_ = false;

private:
    bool master_reading() const { return master_.valid() && !master_eof_; }
    void start(const Options& options);
    void stop();
    bool read_master();
    static bool read_pipe(Fd& fd, std::string& into);
    void flush_to_child();
    void feed(const char* data, std::size_t len, Clock::time_point time);
    bool scan_sync(char c);
    bool scan_title(char c, Clock::time_point time);
    void set_default_background();
    void answer(const char* data, std::size_t len);
    void observe(Clock::time_point time);

    static int on_settermprop(VTermProp prop, VTermValue* val, void* user);
    static void on_output(const char* s, std::size_t len, void* user);

    bool master_eof_ = false;
    Fd out_, err_;
    std::string to_child_;
    std::size_t sync_matched_ = 0;
    // The control sequence being read, from its ESC, while it may be one
    // that changes the title.
    std::string title_seq_;
    std::size_t fed_ = 0;
    std::vector<std::pair<std::string, std::string>> answers_;
    // The end of what was fed, where a question may have begun.
    std::string asked_;

public:
    std::string title_;
    Rgb default_bg_;
    std::vector<std::string> title_stack_;
    std::vector<TitleChange> title_changes_;

private:
    BackgroundObserver observer_;
    std::optional<Background> last_uniform_;
};

Session::Impl::Impl(const Options& options)
{
    if (options.argv.empty())
        throw std::invalid_argument("ptyterm: empty argv");
    if (options.rows < 1 || options.cols < 1)
        throw std::invalid_argument("ptyterm: terminal size below 1x1");

    answers_ = options.answers;
    vt_ = vterm_new(options.rows, options.cols);
    if (!vt_)
        throw std::runtime_error("ptyterm: vterm_new failed");
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Impl::on_output, this);
    screen_ = vterm_obtain_screen(vt_);
    // Without this libvterm refuses DECSET 1049 and 47 and stays on the
    // primary screen.
    vterm_screen_enable_altscreen(screen_, 1);
    // The screen keeps its own state callbacks (damage, cursor movement and
    // the rest) whichever of these are set; only property changes are needed.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.settermprop = &Impl::on_settermprop;
        return c;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);

    try {
        start(options);
    } catch (...) {
        stop();
        vterm_free(vt_);
        throw;
    }
}

Session::Impl::~Impl()
{
    stop();
    vterm_free(vt_);
}

void Session::Impl::stop()
{
    if (pid_ <= 0)
        return;
    // The child leads its own process group, so this also ends what it left
    // running. Once the child is reaped the group is only signalled while
    // something still holds the terminal or a pipe; that is most likely a
    // member of the group, and a live member keeps its number from reuse.
    if (!reaped_ || !finished())
        ::kill(-pid_, SIGKILL);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
}

void Session::Impl::start(const Options& options)
{
    ChildPlan plan;
    plan.options = &options;
    plan.argv_storage = options.argv;
    plan.env_storage = child_environment(options);
    plan.argv = c_strings(plan.argv_storage);
    plan.envp = c_strings(plan.env_storage);

    auto [report_read, report_write] = make_pipe();
    plan.report_fd = report_write.get();
    Fd out_write, err_write;
    if (!options.controlling_terminal) {
        if (options.stdout_path.empty()) {
            std::tie(out_, out_write) = make_pipe();
            plan.stdout_pipe = out_write.get();
        }
        if (options.stderr_path.empty()) {
            std::tie(err_, err_write) = make_pipe();
            plan.stderr_pipe = err_write.get();
        }
    }

    if (options.controlling_terminal) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(options.rows);
        ws.ws_col = static_cast<unsigned short>(options.cols);
        int master = -1;
        pid_ = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid_ == 0)
            run_child(plan);
        if (pid_ < 0)
            throw_errno("forkpty");
        master_.reset(master);
        if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0)
            throw_errno("fcntl");
        set_nonblocking(master);
    } else {
        pid_ = ::fork();
        if (pid_ == 0)
            run_child(plan);
        if (pid_ < 0)
            throw_errno("fork");
    }
    report_write.reset();
    out_write.reset();
    err_write.reset();
    for (Fd* fd : {&out_, &err_})
        if (fd->valid())
            set_nonblocking(fd->get());

    // The report pipe closes at exec; a failure before that arrives on it.
    ChildFailure failure{};
    ssize_t n;
    while ((n = ::read(report_read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof failure)) {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        throw std::system_error(failure.error, std::generic_category(),
                                std::string("ptyterm: ") + step_name(failure.step) + " " +
                                    options.argv[0]);
    }
}

bool Session::Impl::pump(std::chrono::milliseconds timeout)
{
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int master_at = -1, out_at = -1, err_at = -1;
    if (master_reading()) {
        master_at = int(count);
        short events = POLLIN;
        if (!to_child_.empty())
            events |= POLLOUT;
        fds[count++] = {master_.get(), events, 0};
    }
    if (out_.valid()) {
        out_at = int(count);
        fds[count++] = {out_.get(), POLLIN, 0};
    }
    if (err_.valid()) {
        err_at = int(count);
        fds[count++] = {err_.get(), POLLIN, 0};
    }

    bool got = false;
    int wait_ms = int(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
    if (count == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    } else {
        int ready = ::poll(fds.data(), count, wait_ms);
        if (ready < 0 && errno != EINTR)
            throw_errno("poll");
        if (ready > 0) {
            constexpr short readable = POLLIN | POLLHUP | POLLERR;
            if (master_at >= 0) {
                if (fds[master_at].revents & POLLOUT)
                    flush_to_child();
                if (fds[master_at].revents & readable)
                    got |= read_master();
            }
            if (out_at >= 0 && (fds[out_at].revents & readable))
                got |= read_pipe(out_, captured_out_);
            if (err_at >= 0 && (fds[err_at].revents & readable))
                got |= read_pipe(err_, captured_err_);
        }
    }
    try_reap();
    return got;
}

bool Session::Impl::read_master()
{
    char buf[65536];
    ssize_t n = ::read(master_.get(), buf, sizeof buf);
    if (n > 0) {
        Clock::time_point time = Clock::now();
        chunks_.push_back({time, std::string(buf, std::size_t(n))});
        feed(buf, std::size_t(n), time);
        flush_to_child();
        return true;
    }
    // EIO is how a pty master reports that every slave descriptor is closed.
    if (n == 0 || errno == EIO) {
        master_eof_ = true;
        to_child_.clear();
    } else if (errno != EAGAIN && errno != EINTR) {
        throw_errno("read pty");
    }
    return false;
}

bool Session::Impl::read_pipe(Fd& fd, std::string& into)
{
    char buf[65536];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
        into.append(buf, std::size_t(n));
        return true;
    }
    if (n == 0)
        fd.reset();
    else if (errno != EAGAIN && errno != EINTR)
        throw_errno("read pipe");
    return false;
}

void Session::Impl::flush_to_child()
{
    while (!to_child_.empty() && master_reading()) {
        ssize_t n = ::write(master_.get(), to_child_.data(), to_child_.size());
        if (n > 0) {
            to_child_.erase(0, std::size_t(n));
        } else if (errno == EIO) {
            to_child_.clear();
        } else if (errno != EINTR) {
            if (errno != EAGAIN)
                throw_errno("write pty");
            return;
        }
    }
}

void Session::Impl::send(std::string_view bytes)
{
    if (!master_.valid())
        throw std::logic_error("ptyterm: send without a terminal");
    to_child_.append(bytes);
    flush_to_child();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!to_child_.empty() && master_reading()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("ptyterm: the program did not take its input within 5 s");
        pump(std::min(left, std::chrono::milliseconds(50)));
    }
}

void Session::Impl::try_reap()
{
    if (reaped_)
        return;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = decode(status);
    } else if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (SIGCHLD ignored in this process, say).
        reaped_ = true;
    }
}

void Session::Impl::answer(const char* data, std::size_t len)
{
    std::size_t longest = 0;
    for (const auto& [question, reply] : answers_)
        longest = std::max(longest, question.size());
    const std::size_t kept = asked_.size();
    asked_.append(data, len);
    for (const auto& [question, reply] : answers_) {
        // Only questions that end in what is new: the rest were answered.
        for (std::size_t at = asked_.find(question); at != std::string::npos; at = asked_.find(question, at + 1))
            if (at + question.size() > kept)
                to_child_ += reply;
    }
    if (asked_.size() > longest)
        asked_.erase(0, asked_.size() - longest);
}

void Session::Impl::feed(const char* data, std::size_t len, Clock::time_point time)
{
    if (!answers_.empty())
        answer(data, len);
    std::size_t start = 0;
    for (std::size_t i = 0; i < len; ++i) {
        ++fed_;
        if (scan_title(data[i], time)) {
            vterm_input_write(vt_, data + start, i + 1 - start);
            start = i + 1;
            set_default_background();
        }
        if (scan_sync(data[i])) {
            vterm_input_write(vt_, data + start, i + 1 - start);
            start = i + 1;
            observe(time);
        }
    }
    vterm_input_write(vt_, data + start, len - start);
    if (!sync_open_)
        observe(time);
}

// libvterm 0.1.4 does not know mode 2026, so the harness follows it itself:
// a byte-wise match of ESC [ ? 2026 h / l that carries over between chunks.
// Returns true on the final byte of an ESC [ ? 2026 l.
bool Session::Impl::scan_sync(char c)
{
    constexpr std::string_view prefix = "\x1b[?2026";
    if (sync_matched_ == prefix.size()) {
        sync_matched_ = 0;
        if (c == 'h') {
            sync_open_ = true;
            return false;
        }
        if (c == 'l') {
            sync_open_ = false;
            return true;
        }
    }
    if (c == prefix[sync_matched_])
        ++sync_matched_;
    else
        sync_matched_ = c == prefix[0] ? 1 : 0;
    return false;
}

// ESC ] 0 ; or ESC ] 2 ; and the title up to BEL or ESC \, and ESC [ 22 t
// or ESC [ 23 t with a second parameter of 0 (title and icon) or 2 (title).
// Also ESC ] 11 ; rgb:R/G/B, which sets the default background: returns true
// at its last byte, with the colour in default_bg_.
bool Session::Impl::scan_title(char c, Clock::time_point time)
{
    constexpr std::size_t longest = 4096;
    if (title_seq_.empty()) {
        if (c == '\x1b')
            title_seq_ = c;
        return false;
    }
    title_seq_ += c;
    if (title_seq_.size() == 2) {
        if (c != ']' && c != '[')
            title_seq_.clear();
        return false;
    }
    auto change = [&](TitleChange::Kind kind) {
        title_changes_.push_back({time, kind, title_, fed_});
        title_seq_.clear();
    };
    if (title_seq_[1] == '[') {
        if (c >= 0x40 && c <= 0x7E) {
            const std::string params = title_seq_.substr(2, title_seq_.size() - 3);
            if (c == 't' && (params == "22" || params == "22;0" || params == "22;2")) {
                title_stack_.push_back(title_);
                change(TitleChange::save);
            } else if (c == 't' && (params == "23" || params == "23;0" || params == "23;2")) {
                if (!title_stack_.empty()) {
                    title_ = title_stack_.back();
                    title_stack_.pop_back();
                }
                change(TitleChange::restore);
            }
            title_seq_.clear();
        } else if (c < 0x20 || title_seq_.size() > longest) {
            title_seq_.clear();
        }
        return false;
    }
    const bool bel = c == '\a';
    const bool st = c == '\\' && title_seq_[title_seq_.size() - 2] == '\x1b';
    if (bel || st) {
        const std::string body = title_seq_.substr(2, title_seq_.size() - 2 - (bel ? 1 : 2));
        if (body.rfind("0;", 0) == 0 || body.rfind("2;", 0) == 0) {
            title_ = body.substr(2);
            change(TitleChange::set);
        }
        title_seq_.clear();
        return body.rfind("11;", 0) == 0 && parse_colour(body.substr(3), default_bg_);
    } else if (title_seq_.size() > longest) {
        title_seq_.clear();
    }
    return false;
}

void Session::Impl::set_default_background()
{
    VTermColor fg, bg;
    vterm_state_get_default_colors(vterm_obtain_state(vt_), &fg, &bg);
    vterm_color_rgb(&bg, default_bg_.r, default_bg_.g, default_bg_.b);
    vterm_state_set_default_colors(vterm_obtain_state(vt_), &fg, &bg);
}

void Session::Impl::observe(Clock::time_point time)
{
    if (!observer_)
        return;
    std::optional<Background> now = uniform_background();
    if (now == last_uniform_)
        return;
    last_uniform_ = now;
    observer_(now, time);
}

void Session::Impl::set_observer(BackgroundObserver observer)
{
    observer_ = std::move(observer);
    last_uniform_ = uniform_background();
}

void Session::Impl::resize(int rows, int cols)
{
    if (rows < 1 || cols < 1)
        throw std::invalid_argument("ptyterm: terminal size below 1x1");
    if (master_.valid()) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0)
            throw_errno("TIOCSWINSZ");
    }
    vterm_set_size(vt_, rows, cols);
    if (!sync_open_)
        observe(Clock::now());
}

void Session::Impl::hangup()
{
    master_.reset();
    to_child_.clear();
}

Background Session::Impl::background(int row, int col) const
{
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    if (row < 0 || row >= rows || col < 0 || col >= cols)
        throw std::out_of_range("ptyterm: cell outside the screen");
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    Background bg;
    bg.is_default = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
    if (VTERM_COLOR_IS_INDEXED(&cell.bg))
        bg.index = cell.bg.indexed.idx;
    vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
    bg.rgb = {cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue};
    return bg;
}

std::optional<Background> Session::Impl::uniform_background() const
{
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    const Background first = background(0, 0);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            if (background(row, col) != first)
                return std::nullopt;
    return first;
}

int Session::Impl::on_settermprop(VTermProp prop, VTermValue* val, void* user)
{
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE)
        self->cursor_visible_ = val->boolean;
    else if (prop == VTERM_PROP_ALTSCREEN)
        self->alt_screen_ = val->boolean;
    return 1;
}

void Session::Impl::on_output(const char* s, std::size_t len, void* user)
{
    // Replies to the program's queries; written out after the chunk is fed.
    Impl* impl = static_cast<Impl*>(user);
    if (impl->answers_.empty())
        impl->to_child_.append(s, len);
}

Session::Session(const Options& options) : impl_(std::make_unique<Impl>(options)) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

pid_t Session::pid() const { return impl_->pid_; }

bool Session::pump(std::chrono::milliseconds timeout) { return impl_->pump(timeout); }

void Session::send(std::string_view bytes) { impl_->send(bytes); }

bool Session::wait_for(const std::function<bool(const Session&)>& done,
                       std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done(*this))
            return true;
        if (impl_->finished())
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // Short slices, so an exit without output is still noticed soon.
        impl_->pump(std::min(left, std::chrono::milliseconds(20)));
    }
}

bool Session::wait_for_text(std::string_view text, std::chrono::milliseconds timeout)
{
    return wait_for(
        [text](const Session& s) {
            for (int row = 0; row < s.rows(); ++row)
                if (s.row_text(row).find(text) != std::string::npos)
                    return true;
            return false;
        },
        timeout);
}

std::optional<ExitStatus> Session::wait_exit(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    if (!wait_for([](const Session& s) { return s.impl_->reaped_; }, timeout))
        return std::nullopt;
    // What it wrote just before exiting may still be unread. Once every writer
    // has gone poll reports a hangup at once, so this ends quickly unless a
    // left-over process keeps the terminal open.
    while (impl_->pump(std::chrono::milliseconds(0)) && Clock::now() < deadline) {
    }
    return impl_->status_;
}

std::optional<ExitStatus> Session::exit_status() const { return impl_->status_; }

void Session::signal(int sig)
{
    if (!impl_->reaped_)
        ::kill(impl_->pid_, sig);
}

void Session::resize(int rows, int cols) { impl_->resize(rows, cols); }

void Session::hangup() { impl_->hangup(); }

int Session::rows() const
{
    int rows = 0, cols = 0;
    vterm_get_size(impl_->vt_, &rows, &cols);
    return rows;
}

int Session::cols() const
{
    int rows = 0, cols = 0;
    vterm_get_size(impl_->vt_, &rows, &cols);
    return cols;
}

std::string Session::row_text(int row) const
{
    if (row < 0 || row >= rows())
        throw std::out_of_range("ptyterm: row outside the screen");
    VTermRect rect{row, row + 1, 0, cols()};
    std::string text(std::size_t(cols()) * VTERM_MAX_CHARS_PER_CELL * 4, '\0');
    std::size_t len = vterm_screen_get_text(impl_->screen_, text.data(), text.size(), rect);
    text.resize(std::min(len, text.size()));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string Session::screen_text() const
{
    std::string text;
    for (int row = 0; row < rows(); ++row) {
        if (row > 0)
            text += '\n';
        text += row_text(row);
    }
    return text;
}

Pos Session::cursor() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt_), &pos);
    return {pos.row, pos.col};
}

bool Session::cursor_visible() const { return impl_->cursor_visible_; }
bool Session::alt_screen() const { return impl_->alt_screen_; }
bool Session::synchronized_update() const { return impl_->sync_open_; }
const std::string& Session::title() const { return impl_->title_; }
std::size_t Session::saved_titles() const { return impl_->title_stack_.size(); }
const std::vector<TitleChange>& Session::title_changes() const { return impl_->title_changes_; }

Background Session::background(int row, int col) const { return impl_->background(row, col); }

std::optional<Background> Session::uniform_background() const
{
    return impl_->uniform_background();
}

std::optional<termios> Session::child_termios() const
{
    if (!impl_->master_.valid())
        return std::nullopt;
    termios modes{};
    // On Linux the master reports the modes of its slave.
    if (::tcgetattr(impl_->master_.get(), &modes) != 0)
        throw_errno("tcgetattr");
    return modes;
}

const std::vector<Chunk>& Session::chunks() const { return impl_->chunks_; }

std::string Session::output() const
{
    std::string all;
    for (const Chunk& chunk : impl_->chunks_)
        all += chunk.bytes;
    return all;
}

const std::string& Session::captured_stdout() const { return impl_->captured_out_; }
const std::string& Session::captured_stderr() const { return impl_->captured_err_; }

void Session::set_background_observer(BackgroundObserver observer)
{
    impl_->set_observer(std::move(observer));
}

}  // namespace ptyterm
