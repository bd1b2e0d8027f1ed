/*
 * Works out the path of the terminal's own device node from its device number, opens that node
 * afresh and takes an exclusive lock on it without waiting. Failures on the way give -1; a lock
 * held elsewhere ends the program.
 */
#include "runtime/terminal/claim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace rt::term {

namespace {

// The device's own node: /dev/tty names every terminal at once, so a lock
// on it would be one for the whole machine.
std::string devicepath(dev_t dev)
{
    // Minors run on across the majors: major 137, minor 5 gives 1 * 256 + 5, so /dev/pts/261.
    const unsigned maj = major(dev), min = minor(dev);
    // Unix98 pseudo-terminals: majors 136 to 143, 256 minors each.
    if (maj >= 136 && maj <= 143)
        return "/dev/pts/" + std::to_string((maj - 136) * 256 + min);
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/uevent", maj, min);
    std::FILE* f = std::fopen(path, "re");
    if (!f)
        return "";
    std::string name;
    char line[256];
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "DEVNAME=", 8) == 0) {
            name = line + 8;
            name.erase(name.find_last_not_of('\n') + 1);
        }
    std::fclose(f);
    return name.empty() || name.find("..") != std::string::npos ? "" : "/dev/" + name;
}

}  // namespace

int claimterminal(int tty)
{
    unsigned int dev = 0;
    if (::ioctl(tty, TIOCGDEV, &dev) != 0)
        return -1;
    const std::string path = devicepath(dev_t(dev));
    if (path.empty())
        return -1;
    // O_NONBLOCK keeps a serial line without carrier from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0)
        return -1;
    // The path was only derived, so the node must prove to be the same device before it is locked.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != dev_t(dev)) {
        ::close(fd);
        return -1;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            std::fprintf(stderr, "flarix: another flarix is running on this terminal\n");
            std::exit(1);
        }
        ::close(fd);
        return -1;
    }
    // The lock belongs to the open file description: a forked process holding a copy of fd keeps
    // it too.
    return fd;
}

}  // namespace rt::term
