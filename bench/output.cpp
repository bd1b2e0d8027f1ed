/*
 * Formats numbers and CSV fields as text and opens result files, with no state shared between
 * calls.
 */
#include "output.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace bench {

std::string fixed(double v, int decimals)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << v;
    return s.str();
}

std::string quote(const std::string& s)
{
    std::string q = "\"";
    for (char c : s) {
        // a"b becomes "a""b", which CSV readers take as one quote.
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

std::ofstream create(const std::string& path)
{
    std::ofstream out(path);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return out;
}

}  // namespace bench
