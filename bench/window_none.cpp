/*
 * Stands in for the measurement: each call gives nullopt and sets the note.
 */
#include "window.h"

namespace bench {

std::optional<windowfigures> windowrun(std::size_t, std::string& note)
{
    note = "not measured: the benchmark was built without the X11 and Damage headers (libx11-dev, libxdamage-dev)";
    return std::nullopt;
}

}  // namespace bench
