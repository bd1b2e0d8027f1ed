#include "tone.h"

#include "watched.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace bench {

namespace {

constexpr std::size_t buffersamples = tonebuffer;
constexpr std::size_t bufferbytes = 2 * buffersamples;
constexpr double samplesperms = 48.0;
constexpr double buffernominal = tonebufferms;

class descriptor {
public:
    explicit descriptor(int fd, const char* what) : held(fd)
    {
        if (held < 0)
            throw std::system_error(errno, std::generic_category(), what);
    }
    ~descriptor() { ::close(held); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return held; }

private:
    int held;
};

struct timedwrite {
    clock::time_point time;
    off_t size;  // of the file after it
};

// Times every write to a file, from a thread of its own that does nothing
// else, so that each is timed within a wake-up.
class filewatch {
public:
    explicit filewatch(const std::string& path)
        : notify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK), "inotify_init1"),
          file(::open(path.c_str(), O_RDONLY | O_CLOEXEC), "open the tone file")
    {
        if (inotify_add_watch(notify.get(), path.c_str(), IN_MODIFY) < 0)
            throw std::system_error(errno, std::generic_category(), "inotify_add_watch");
        watcher = std::thread([this] { watch(); });
    }
    ~filewatch() { stop(); }
    filewatch(const filewatch&) = delete;
    filewatch& operator=(const filewatch&) = delete;

    std::vector<timedwrite> stop()
    {
        stopping = true;
        if (watcher.joinable())
            watcher.join();
        return std::move(writes);
    }

private:
    void watch()
    {
        off_t last = 0;
        while (!stopping) {
            pollfd p{notify.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const auto now = clock::now();
            char events[4096];
            while (::read(notify.get(), events, sizeof events) > 0) {
            }
            struct stat st;
            if (fstat(file.get(), &st) == 0 && st.st_size > last) {
                writes.push_back({now, st.st_size});
                last = st.st_size;
            }
        }
    }

    descriptor notify;
    descriptor file;
    std::atomic<bool> stopping{false};
    std::vector<timedwrite> writes;
    std::thread watcher;
};

// The time of each buffer, from the timed writes: a stdio block goes out
// during the write of the buffer that overfills it, right after SDL made that
// buffer. SDL sleeps at least a buffer's length after each buffer, so a
// write's time less that length for each buffer before it can only grow from
// write to write; a write seen late makes it larger. The smallest of it over the writes from a buffer
// on is therefore the closest bound, and is taken as the buffer's time.
class buffertimes {
public:
    buffertimes(const std::vector<timedwrite>& writes, clock::time_point origin)
    {
        // The last write is the flush at close, which no buffer brings about.
        for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
            const double index = std::ceil(double(writes[i].size) / double(bufferbytes)) - 1;
            const double excess = ms(writes[i].time - origin) - index * buffernominal;
            if (anchors.empty() || index > anchors.back().index)
                anchors.push_back({index, excess, excess});
        }
        if (anchors.size() < 2)
            throw std::runtime_error("the tone file grew fewer than twice");
        for (std::size_t i = anchors.size() - 1; i-- > 0;)
            anchors[i].bound = std::min(anchors[i].seen, anchors[i + 1].bound);
        for (const anchor& a : anchors)
            latest = std::max(latest, a.seen - a.bound);
    }

    // ms since the origin.
    double at(double index) const { return index * buffernominal + excess(index); }

    double sample(std::size_t s) const
    {
        return at(double(s / buffersamples)) + double(s % buffersamples) / samplesperms;
    }

    double pace() const
    {
        const anchor& a = anchors.front();
        const anchor& b = anchors.back();
        return buffernominal + (b.bound - a.bound) / (b.index - a.index);
    }
    double opened() const { return excess(0); }
    double late() const { return latest; }
    std::size_t count() const { return anchors.size(); }

private:
    struct anchor {
        double index;  // of the buffer
        double seen;   // its time less a buffer's length for each before it, as seen
        double bound;  // the smallest of that from here on
    };

    double excess(double index) const
    {
        auto after = std::lower_bound(anchors.begin(), anchors.end(), index,
                                      [](const anchor& a, double i) { return a.index < i; });
        if (after == anchors.begin())
            return after->bound;
        if (after == anchors.end())
            return anchors.back().bound;
        auto before = after - 1;
        const double f = (index - before->index) / (after->index - before->index);
        return before->bound + f * (after->bound - before->bound);
    }

    std::vector<anchor> anchors;
    double latest = 0;
};

// Stretches of sound, first and last sample; a square wave is silent only
// where an edge falls in the middle of a sample, so a gap under a
// millisecond is still the same tone.
std::vector<std::pair<std::size_t, std::size_t>> tones(const std::vector<std::int16_t>& samples)
{
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    constexpr std::size_t gap = 48;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0)
            continue;
        if (!runs.empty() && i - runs.back().second <= gap)
            runs.back().second = i;
        else
            runs.push_back({i, i});
    }
    return runs;
}

}  // namespace

tonefigures tonerun(const std::string& dir, std::size_t cycles)
{
    tonefigures t;
    t.file = dir + "/tone-s16le-48k.raw";
    // The watch holds the file's inode, which SDL opens again and truncates.
    std::ofstream(t.file, std::ios::trunc).close();
    filewatch growth(t.file);

    watched w(flarixoptions({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", t.file}}));
    w.until([&] { return helpshown(w.session()); }, 5s, "the help text");
    w.send(" ");
    w.until([&] { return w.changes().size() >= 2; }, 5s, "flashing");
    // Read at the end of the first cycle: the tone sounds from the second.
    w.send("S");
    w.until([&] { return w.changes().size() >= 2 + 2 * cycles; }, std::chrono::seconds(10 + cycles),
            "flashing with the tone");
    w.send("Q");
    if (auto status = w.session().waitexit(5s); !status || *status != ptyterm::exitstatus::exited(0))
        throw std::runtime_error("flarix did not end cleanly after Q with the tone on");
    const std::vector<timedwrite> writes = growth.stop();

    const std::vector<change>& changes = w.changes();
    if (!isblack(changes.front().colour))
        throw std::runtime_error("the graphics start-up did not fill the screen black first");
    const clock::time_point origin = changes.front().time;

    std::ifstream in(t.file, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i])) |
                                  std::uint16_t(std::uint8_t(bytes[2 * i + 1]) << 8));

    const buffertimes times(writes, origin);
    t.bufferms = times.pace();
    t.openafter = times.opened();
    t.writeslate = times.late();
    t.writes = times.count();

    std::size_t lit = 1;  // changes[0] is the black fill
    for (auto [first, last] : tones(samples)) {
        const double start = times.sample(first);
        // The lit phase it belongs to: the last to begin before it sounded,
        // with room for a callback that runs before the frame is read back.
        while (lit + 2 < changes.size() && ms(changes[lit + 2].time - origin) <= start + 1)
            lit += 2;
        if (lit + 1 >= changes.size())
            break;
        const double litat = ms(changes[lit].time - origin);
        const double darkat = ms(changes[lit + 1].time - origin);
        t.on.push_back(start - litat);
        t.off.push_back(times.sample(last) - darkat);
        t.naiveon.push_back(double(first) / samplesperms - litat);
        t.naiveoff.push_back(double(last) / samplesperms - darkat);
    }
    if (t.on.empty())
        throw std::runtime_error("no tone in " + t.file);
    return t;
}

}  // namespace bench
