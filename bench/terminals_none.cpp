/*
 * Stands in for the terminal measurements in a build without libx11-dev: no terminal names are
 * offered, asking for a run throws, and the two writers accept results but put out nothing.
 */
#include "terminals.h"

#include <stdexcept>

namespace bench {

bool terminalnamed(const std::string& name, const std::string& asked)
{
    return name == asked;
}

std::vector<std::string> terminalnames()
{
    return {};
}

std::vector<terminalresult> terminalruns(const terminalsettings&, const std::function<void(const std::string&)>&)
{
    throw std::runtime_error("built without libx11-dev: the terminals cannot be watched");
}

void printterminals(const std::vector<terminalresult>&, const std::string&, std::ostream&)
{
}

void writeterminalcsv(const std::vector<terminalresult>&, const std::string&)
{
}

}  // namespace bench
