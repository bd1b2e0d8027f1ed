// The terminal's answers to the questions the program asks it, taken out of
// what it sends before the key decoder sees it, whenever they come: every
// other byte is a key and passes on, in order.
//
// Answers are recognised by their opening bytes, which no key sends:
//   DCS 1 $ r ... ST, DCS 0 $ r ST   DECRQSS, the SGR just set
//   DCS 1 + r ... ST, DCS 0 + r ST   XTGETTCAP
//   CSI ? 2026 ; Ps $ y             DECRQM, synchronized update
//   OSC 11 ; rgb:... ST or BEL      the default background
//   CSI > ... c                     secondary device attributes
//   DCS > | ... ST                  XTVERSION, the terminal's name
//   CSI ? ... c                     primary device attributes, last of all
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace rt::term {

class replies {
public:
    // Appends to keys the bytes that are not part of an answer.
    void feed(const unsigned char* data, std::size_t size, std::string& keys);
    // Gives up on an answer cut short: its bytes go to keys.
    void finish(std::string& keys);
    // The start of what may be an answer is held back.
    bool holding() const { return !sequence.empty(); }

    // How many times the primary device attributes have come, which the
    // terminal sends after its answers to everything asked before them.
    int fences = 0;

    // DECRQSS gave back the direct colour set, or XTGETTCAP knew RGB.
    bool rgb = false;
    // DECRQM's answer for mode 2026: set or reset, so the terminal has it.
    bool sync = false;
    // The default background the terminal reported last, as OSC 11 takes
    // it: printable characters only, since it is sent back.
    std::optional<std::string> background;
    // The parameters of the primary device attributes, such as "?6".
    std::optional<std::string> attributes;
    // The parameters of the secondary ones, such as "65;7006;1", and the
    // name and version XTVERSION gave, such as "Konsole 22.12.3".
    std::string secondary, version;

private:
    void step(unsigned char b, std::string& keys);
    void complete();

    std::string sequence;
};

}  // namespace rt::term
