// What the result files and tables share: numbers as text, CSV fields and
// opening a result file.
#pragma once

#include <fstream>
#include <string>

namespace bench {

// v with that many decimals.
std::string fixed(double v, int decimals);

// A CSV field in double quotes, its own quotes doubled.
std::string quote(const std::string& s);

// The file at path, written anew; throws when it cannot be.
std::ofstream create(const std::string& path);

}  // namespace bench
