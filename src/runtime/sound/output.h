// An output stream on one of the sound systems, fed from a thread of its
// own (or of the sound system's library) with what the plan holds.
#pragma once

#include "runtime/sound/threads.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace rt::sound {

// Where the samples come from; called on the output's thread.
class source {
public:
    virtual ~source() = default;
    // frames samples at 48 kHz, mono, the first heard at heard on the
    // monotonic clock.
    virtual void render(std::int16_t* out, std::size_t frames, std::int64_t heard) = 0;
    // Whether nothing sounds now nor is to come, and nothing has for long
    // enough that the stream may pause.
    virtual bool idle(std::int64_t now) = 0;
    // Whether what the stream holds and has not played is wrong, once: it
    // is then dropped and made again from now.
    virtual bool redo() = 0;
};

class output {
public:
    virtual ~output() = default;
    // False once the sound system has gone or the stream failed.
    virtual bool working() const = 0;
};

// Each opens its library if it is there and a stream on the default output,
// waiting at most about a second; on failure leaves the reason in why. A
// paused stream looks at the plan again when woken.
std::unique_ptr<output> openpipewire(source& from, wakeup& woken, std::string& why);
std::unique_ptr<output> openpulse(source& from, wakeup& woken, std::string& why);
std::unique_ptr<output> openalsa(source& from, wakeup& woken, std::string& why);

// Whether a server of that kind may answer, found without loading its
// library: named in the environment, or its socket where it would be.
bool pipewirehere();
bool pulsehere();

// A stream of Out on the functions of table, which is nullptr (with the
// reason in why) where its library could not be loaded.
template <typename Out, typename Table>
std::unique_ptr<output> openon(const Table* table, source& from, wakeup& woken, std::string& why)
{
    if (!table)
        return nullptr;
    auto out = std::make_unique<Out>(from, woken, *table);
    if (!out->open(why))
        return nullptr;
    return out;
}

// Whether path is a socket.
inline bool socketat(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The user's runtime folder, where the servers put their sockets.
std::string runtimedir();

}  // namespace rt::sound
