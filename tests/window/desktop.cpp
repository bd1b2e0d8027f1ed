#include "desktop.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

extern char** environ;

namespace desktop {

using namespace std::chrono_literals;

std::ostream& operator<<(std::ostream& os, const status& s)
{
    if (s.signaled)
        return os << "killed by " << strsignal(s.value);
    return os << "exit status " << s.value;
}

namespace {

status decode(int raw)
{
    if (WIFSIGNALED(raw))
        return status::killed(WTERMSIG(raw));
    return status::exited(WEXITSTATUS(raw));
}

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// In the child, between fork and exec: only async-signal-safe calls.
void reopen(int fd, const char* path, int flags)
{
    int f = ::open(path, flags, 0644);
    if (f < 0)
        _exit(126);
    dup2(f, fd);
    close(f);
}

}  // namespace

process::process(const options& o)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            vars[std::string(*e, std::size_t(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : o.env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> envstrings;
    for (const auto& [name, value] : vars)
        envstrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envstrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = o.argv;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (o.out == "|" && pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe");
    pid_ = fork();
    if (pid_ < 0)
        fail("fork");
    if (pid_ == 0) {
        setpgid(0, 0);
        reopen(0, "/dev/null", O_RDONLY);
        if (o.out == "|")
            dup2(fds[1], 1);
        else
            reopen(1, o.out.empty() ? "/dev/null" : o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        if (o.err == "-")
            close(2);
        else
            reopen(2, o.err.empty() ? "/dev/null" : o.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        if (o.passfd >= 0)
            dup2(o.passfd, 3);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
            _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (o.out == "|") {
        close(fds[1]);
        pipe_ = fds[0];
    }
}

process::~process()
{
    // Asked first, so that an X server removes its socket and lock file.
    if (running()) {
        kill(pid_, SIGTERM);
        wait(5s);
    }
    if (!status_) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int raw;
        waitpid(pid_, &raw, 0);
    }
    if (pipe_ >= 0)
        close(pipe_);
}

std::optional<status> process::wait(std::chrono::milliseconds timeout)
{
    // Looked at often, for the tests that time how soon it ends.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return status_;
}

bool process::running()
{
    if (status_)
        return false;
    // Drained as it comes, so a full pipe never holds the child up.
    if (pipe_ >= 0) {
        char buf[4096];
        pollfd p{pipe_, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            ssize_t n = ::read(pipe_, buf, sizeof buf);
            if (n <= 0)
                break;
            read_.append(buf, std::size_t(n));
        }
    }
    int raw;
    if (waitpid(pid_, &raw, WNOHANG) == pid_)
        status_ = decode(raw);
    return !status_;
}

void process::signal(int sig)
{
    if (!status_)
        kill(pid_, sig);
}

std::string process::output()
{
    running();
    if (pipe_ >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_, buf, sizeof buf)) > 0)
            read_.append(buf, std::size_t(n));
    }
    return read_;
}

std::uint32_t image::at(int x, int y) const
{
    const std::uint8_t* p = rgb.data() + 3 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

std::optional<std::uint32_t> image::uniform() const
{
    if (rgb.empty())
        return std::nullopt;
    for (std::size_t i = 3; i < rgb.size(); i += 3)
        if (rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2])
            return std::nullopt;
    return at(0, 0);
}

std::string run(const std::string& command)
{
    FILE* f = popen(command.c_str(), "r");
    if (!f)
        fail("popen " + command);
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int raw = pclose(f);
    if (raw == -1 || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
        throw std::runtime_error("failed: " + command);
    return out;
}

xserver::xserver(int width, int height, const std::string& tmp, bool managed)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe");
    // -displayfd: the server picks a free display and writes its number.
    xvfb_.emplace(options{{"Xvfb", "-displayfd", "3", "-screen", "0",
                           std::to_string(width) + "x" + std::to_string(height) + "x24",
                           "-nolisten", "tcp", "-br", "-noreset"},
                          {}, "", "", tmp + "/xvfb.log", fds[1]});
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start; see " + tmp + "/xvfb.log");
    display_ = ":" + number;
    if (!managed)
        return;

    const std::string ready = tmp + "/wm-ready";
    ::unlink(ready.c_str());
    wm_.emplace(options{{"openbox", "--sm-disable", "--startup", "touch " + ready},
                        {{"DISPLAY", display_}, {"XDG_CONFIG_HOME", tmp}},
                        "", "", tmp + "/openbox.log"});
    struct stat st;
    if (!eventually([&] { return ::stat(ready.c_str(), &st) == 0; }, 20s))
        throw std::runtime_error("openbox did not start; see " + tmp + "/openbox.log");
}

void xserver::kill()
{
    xvfb_->signal(SIGKILL);
    xvfb_->wait(5s);
}

void xserver::paintroot(std::uint32_t rgb) const
{
    Display* d = XOpenDisplay(display_.c_str());
    if (!d)
        throw std::runtime_error("cannot open display " + display_);
    XColor c{};
    c.red = std::uint16_t((rgb >> 16 & 0xFF) * 0x101);
    c.green = std::uint16_t((rgb >> 8 & 0xFF) * 0x101);
    c.blue = std::uint16_t((rgb & 0xFF) * 0x101);
    XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    XSetWindowBackground(d, DefaultRootWindow(d), c.pixel);
    XClearWindow(d, DefaultRootWindow(d));
    XCloseDisplay(d);
}

std::string xserver::x(const std::string& command) const
{
    return run("DISPLAY=" + display_ + " timeout 30 " + command);
}

namespace {

image ppm(const std::string& data)
{
    // P6, width, height and maxval, with # comments between them, and one
    // whitespace byte before the pixels.
    std::size_t at = 2;
    auto number = [&] {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at])))
                ++at;
            if (at < data.size() && data[at] == '#')
                at = data.find('\n', at);
            else
                break;
        }
        int n = 0;
        while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])))
            n = n * 10 + (data[at++] - '0');
        return n;
    };
    if (data.compare(0, 2, "P6") != 0)
        throw std::runtime_error("not a PPM screenshot");
    image img;
    img.width = number();
    img.height = number();
    if (number() != 255)
        throw std::runtime_error("not an 8-bit PPM screenshot");
    ++at;
    const std::size_t size = std::size_t(img.width) * std::size_t(img.height) * 3;
    if (data.size() < at + size)
        throw std::runtime_error("short PPM screenshot");
    img.rgb.assign(data.begin() + long(at), data.begin() + long(at + size));
    return img;
}

}  // namespace

image xserver::screenshot() const
{
    return ppm(run("DISPLAY=" + display_ + " timeout 30 xwd -root -silent | convert xwd:- -depth 8 ppm:-"));
}

image xserver::windowshot(const std::string& id) const
{
    return ppm(run("DISPLAY=" + display_ + " timeout 30 xwd -id " + id + " -silent | convert xwd:- -depth 8 ppm:-"));
}

std::string xserver::window(const std::string& name, std::chrono::milliseconds timeout) const
{
    std::string id;
    eventually(
        [&] {
            // xdotool search fails while nothing matches.
            FILE* f = popen(("DISPLAY=" + display_ + " timeout 30 xdotool search --onlyvisible --name '^" + name +
                             "$' 2>/dev/null").c_str(),
                            "r");
            char buf[64] = "";
            if (f) {
                if (!std::fgets(buf, sizeof buf, f))
                    buf[0] = '\0';
                pclose(f);
            }
            id = buf;
            while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
                id.pop_back();
            return !id.empty();
        },
        timeout);
    return id;
}

void xserver::key(const std::string& keys) const
{
    x("xdotool key --delay 30 " + keys);
}

void xserver::close(const std::string& id) const
{
    Display* d = XOpenDisplay(display_.c_str());
    if (!d)
        throw std::runtime_error("cannot open display " + display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::stoul(id);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
}

void xserver::focus(const std::string& id) const
{
    // The window manager hands the focus on, and may take it back from a
    // window that takes it itself.
    x(std::string("xdotool ") + (managed() ? "windowactivate" : "windowfocus") + " --sync " + id + " 2>/dev/null");
}

}  // namespace desktop
