/*
 * Reads the program's own arguments back from /proc, checks them all, and then either returns to
 * the caller or ends the process. With no arguments, or when they cannot be read, the caller
 * simply carries on. Otherwise control does not come back: a bad argument exits with 2, and an
 * answer exits with 0, or with 1 if it cannot be written in full.
 */
#include "runtime/common/options.h"

#include "runtime/common/fdholder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace rt {

namespace {

// The arguments after the command's name. The program is started with the
// arguments a shell gave it; /proc/self/cmdline holds them as they were.
std::vector<std::string> arguments()
{
    std::vector<std::string> args;
    fdholder fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return args;
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buf, std::size_t(n));
    }
    // Each argument lies between two zero bytes, and the first zero ends the command's name. For
    // "prog", 0, "--help", 0 the zeros are at 4 and 11 of 12 bytes: 5 to 10 is taken, then 11 + 1
    // is not below 12 and the loop stops. An empty argument is kept, and so is refused later.
    for (std::size_t at = all.find('\0'); at != std::string::npos && at + 1 < all.size();) {
        const std::size_t end = all.find('\0', at + 1);
        args.push_back(all.substr(at + 1, end - at - 1));
        at = end;
    }
    return args;
}

[[noreturn]] void answer(const char* name, const std::string& text)
{
    std::size_t done = 0;
    // write() may take only part of the text, so the rest is offered again from where it stopped;
    // an interrupted call is repeated.
    while (done < text.size()) {
        ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name,
                         std::strerror(n < 0 ? errno : EIO));
            std::exit(1);
        }
        done += std::size_t(n);
    }
    std::exit(0);
}

const char* const usage =
    "\n"
    "WARNING: rapid flashing can trigger seizures in people with\n"
    "photosensitive epilepsy. Stop at once with Q or Ctrl-C if anyone\n"
    "watching feels unwell.\n"
    "\n"
    "A help screen with the keys and this warning comes first: Q, Esc or\n"
    "Ctrl-D there ends the program, any other key starts the flashing.\n"
    "\n"
    "Keys while it flashes:\n"
    "  N, M   lower, raise the rate (1 to 40, 30 at the start)\n"
    "  Z, X   the previous, the next of the 15 colours\n"
    "  S      the tone on or off\n"
    "  C      colour cycling on or off\n"
    "  A      automatic slow-down, until any key\n"
    "  Q      quit\n"
    "\n"
    "Options:\n"
    "  --help     show this and end\n"
    "  --version  show the version and end\n";

}  // namespace

void takeoptions(const char* name, const char* what)
{
    const std::vector<std::string> args = arguments();
    if (args.empty())
        return;
    // All arguments are checked before any is answered, so --help followed by an unknown option is
    // still refused.
    for (const std::string& arg : args) {
        if (arg != "--help" && arg != "--version") {
            std::fprintf(stderr, "%s: unknown option '%s'\nTry '%s --help'\n", name, arg.c_str(), name);
            std::exit(2);
        }
    }
    // With both options given, the first one decides.
    if (args.front() == "--version")
        answer(name, std::string(name) + " " FLARIX_VERSION "\n");
    answer(name, std::string("Usage: ") + name + " [--help | --version]\n" + what + "\n" + usage +
                     "\nThe manual: man " + name + "\n");
}

}  // namespace rt
