// Writes the graphics driver file from the readable palette table:
//   mkdriver TABLE OUTPUT
#include "runtime/common/driver.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// Exits with 2 for a wrong argument count and 1 for an unreadable table, a bad entry or a failed
// write.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: mkdriver TABLE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "mkdriver: cannot read " << argv[1] << "\n";
        return 1;
    }
    rt::palette colours{};
    bool seen[16] = {};
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        // Text from # onward is dropped before parsing, so a line holding only a remark yields no
        // index and is skipped, though it still counts in lineno.
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::string index, r, g, b;
        if (!(fields >> index))
            continue;
        try {
            if (!(fields >> r >> g >> b))
                throw std::invalid_argument("missing colour");
            // Base 0 lets the prefix pick the radix: 0x10 and 16 both give 16, but 010 is octal
            // and gives 8.
            int i = std::stoi(index, nullptr, 0);
            int rv = std::stoi(r, nullptr, 0), gv = std::stoi(g, nullptr, 0), bv = std::stoi(b, nullptr, 0);
            // The range test on i must come before seen[i], which has only 16 entries. A repeated
            // index is rejected too.
            if (i < 0 || i > 15 || seen[i] || rv < 0 || rv > 255 || gv < 0 || gv > 255 || bv < 0 || bv > 255)
                throw std::out_of_range("value");
            seen[i] = true;
            colours[i] = {(unsigned char)rv, (unsigned char)gv, (unsigned char)bv};
        } catch (const std::exception&) {
            std::cerr << argv[1] << ":" << lineno << ": expected: index red green blue\n";
            return 1;
        }
    }
    // Runs before the output is opened, so an incomplete table leaves an existing file untouched.
    for (int i = 0; i < 16; ++i) {
        if (!seen[i]) {
            std::cerr << argv[1] << ": colour " << i << " is missing\n";
            return 1;
        }
    }
    std::string bytes = rt::encodedriver(colours);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing pushes out buffered bytes so that late write errors show here; a failed open is
    // also caught.
    if (!out.flush()) {
        std::cerr << "mkdriver: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
