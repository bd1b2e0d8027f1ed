// A private sound server for the tests and the benchmark, as a desktop runs
// one: PipeWire with WirePlumber and pipewire-pulse, or PulseAudio, with a
// session bus of its own, its runtime folder and home in a temporary folder,
// and a null sink at 48 kHz as the default output. It runs as the user
// nobody when started by root (PipeWire and WirePlumber behave differently as
// root); a client reaches it either as root or as nobody. Every process it
// started is ended when it goes.
//
// soundrecorder records the null sink's monitor with parec, stamping every
// read on the monotonic clock, so that each sample gets the time it left the
// sink: the time the sink's own clock gives it, which on PulseAudio is the
// sink's latency after the monitor showed it.
#pragma once

#include "support/bursts.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

struct pa_context;
struct pa_sink_info;
struct pa_threaded_mainloop;
struct pa_time_event;
struct pa_mainloop_api;
struct timeval;

namespace support {

enum class soundkind { pulseaudio, pipewire };

const char* name(soundkind kind);
std::ostream& operator<<(std::ostream& os, soundkind kind);

class soundserver {
public:
    // What is missing to run a server of this kind (its programs, parec,
    // ss, setpriv when root), or empty.
    static std::string missing(soundkind kind);

    // Returns once the null sink is the default output; throws
    // std::runtime_error, with the server's log, if it is not within 5 s.
    explicit soundserver(soundkind kind);
    ~soundserver();
    soundserver(const soundserver&) = delete;
    soundserver& operator=(const soundserver&) = delete;

    soundkind kind() const { return which; }
    // Where its sockets are: pulse/native, and pipewire-0 for PipeWire.
    const std::string& runtimedir() const { return runtime; }
    // What a client needs to find this server and no other, as NAME=VALUE.
    std::vector<std::string> clientenvironment() const;
    // The same as ptyterm::options takes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> clientvariables() const;

    // The process that speaks PulseAudio's protocol (pulseaudio or
    // pipewire-pulse), and every process of the server, the bus aside.
    pid_t pulsepid();
    std::vector<pid_t> pids();

    // SIGSTOP and SIGCONT to every process of the server: a hung server;
    // stop() returns once they have stopped.
    void stop();
    void resume();
    // SIGKILL to every process of the server, its sockets left behind as a
    // crash leaves them.
    void kill();
    // Killed if it runs, then started afresh as the constructor does.
    void restart();

    // The socket of this server that a process is connected to, as a name
    // in runtimedir(): "pipewire-0" for PipeWire's own protocol,
    // "pulse/native" for PulseAudio's; empty for none (read with ss).
    std::string socketof(pid_t pid);

    // pactl against it; its standard output, or nullopt if it failed.
    std::optional<std::string> pactl(std::initializer_list<std::string> args);
    // What the server's processes have written.
    std::string log() const;

private:
    void start();
    child launch(const std::string& program, const std::vector<std::string>& args, const std::string& logname);
    bool waitready(std::chrono::milliseconds timeout);

    soundkind which;
    tempdir folder{"flarix-sound"};
    std::string runtime;
    std::string home;
    child bus;
    std::vector<child> servers;  // the pulse-speaking one last
    unsigned starts = 0;
};

// One run of tone as the sink played it.
struct heardburst {
    std::chrono::steady_clock::time_point begin, end;  // first sample, and just after the last
    double hz;                                         // 0: too short for a pitch
    std::size_t firstsample, lastsample;               // in samples(), end exclusive
};

// A lit phase as the terminal read it: from the lit colour to the black.
struct litphase {
    std::chrono::steady_clock::time_point begin, end;
};

// How far each lit phase's tone is from it, in ms (the tone's first sample
// less the lit phase's start, its end less the dark phase's start), for the
// lit phases that had one; how many phases had a hole in their tone, and how
// many had none at all; how many bursts from the first lit phase's start to
// the last one's end belong to none, sounding in the dark.
struct tonefit {
    std::vector<double> start, end;
    std::vector<double> hz;  // of each phase's first burst, where it has one
    int split = 0, silent = 0, stray = 0;
};

// The median of the figures' sizes; 0 for none.
double medianabs(std::vector<double> v);

struct presentedphase;
// The lit ones of the phases a compositor presented.
std::vector<litphase> litphases(const std::vector<presentedphase>& phases);

// Each burst belongs to the lit phase whose start it is nearest, of those
// that it begins within half a phase before to half a phase after the end of.
tonefit fit(const std::vector<litphase>& lit, const std::vector<heardburst>& heard);

class soundrecorder {
public:
    // Returns once parec delivers samples; throws std::runtime_error if it
    // does not within 5 s.
    explicit soundrecorder(soundserver& server);
    ~soundrecorder();
    soundrecorder(const soundrecorder&) = delete;
    soundrecorder& operator=(const soundrecorder&) = delete;

    // What has been recorded so far.
    std::vector<std::int16_t> samples() const;
    std::vector<heardburst> bursts() const;
    // The time at which a sample left the sink: its place in the stream
    // against the reads that delivered least late around it, and the
    // sink's latency after that.
    std::chrono::steady_clock::time_point timeof(std::size_t sample) const;

private:
    struct read {
        std::chrono::steady_clock::time_point time;
        std::size_t end;  // samples after it
    };
    // The null sink's latency as it changes, its configured one: PulseAudio's
    // null sink mixes that far ahead of its clock, and its monitor shows each
    // sample as it is mixed. PipeWire's reports none, and its monitor shows
    // each quantum in the cycle that plays it.
    struct latency {
        std::size_t from;  // the samples recorded when it was read
        std::chrono::microseconds ahead;
    };
    void watch(const std::string& server);
    static void onsink(pa_context*, const pa_sink_info* i, int eol, void* self);
    static void ontick(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self);
    void record(int fd);
    // Ends the reading thread and the watch.
    void finish();
    std::chrono::steady_clock::time_point timeoflocked(std::size_t sample) const;

    tempdir folder{"flarix-rec"};
    child parec;
    mutable std::mutex lock;
    std::vector<std::int16_t> recorded;
    std::vector<read> reads;
    std::vector<latency> latencies;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    int stopfd[2] = {-1, -1};
    std::thread reader;
};

}  // namespace support
