/*
 * Sorts terminal input one byte at a time: bytes outside an escape sequence go straight to keys,
 * while those from an ESC on gather in sequence, which survives from one feed to the next. After
 * each byte the gathered text is held while it may still become an answer, parsed into the result
 * fields once complete, or replayed as keys. A prefix that stops growing stays held until finish
 * releases it.
 */
#include "runtime/terminal/replies.h"

#include <vector>

namespace rt::term {

namespace {

constexpr std::size_t longest = 256;

bool isprefix(const std::string& s, const char* of)
{
    return std::string(of).compare(0, s.size(), s) == 0;
}

// Whether s can still grow into an answer.
bool possible(const std::string& s)
{
    if (s.size() <= 3)
        return isprefix(s, "\x1b[?") || isprefix(s, "\x1b[>") || isprefix(s, "\x1bP1") || isprefix(s, "\x1bP0") ||
               isprefix(s, "\x1bP>") || isprefix(s, "\x1b]1");
    // Each byte was checked as it arrived, so only the newest position needs testing; longer text
    // has already passed.
    if (s[1] == 'P' && s[2] == '>')
        return s.size() > 4 || s[3] == '|';
    if (s[1] == 'P')
        return s.size() > 4 || s[3] == '$' || s[3] == '+';
    if (s[1] == ']')
        return s.size() > 5 || isprefix(s, "\x1b]11;");
    return true;
}

// The SGR the terminal kept holds the background 1, 2, 3 asked for, in any
// of the forms terminals give it: 48;2;1;2;3, 48:2:1:2:3 or 48:2::1:2:3.
bool keptrgb(const std::string& sgr)
{
    std::vector<std::string> fields(1);
    for (char c : sgr) {
        if (c == ';' || c == ':')
            fields.emplace_back();
        else if (c != 'm')
            fields.back() += c;
    }
    for (std::size_t i = 0; i + 4 < fields.size(); ++i) {
        if (fields[i] != "48" || fields[i + 1] != "2")
            continue;
        // An empty field is the colour space slot: 48:2::1:2:3 splits into 48, 2, empty, 1, 2, 3,
        // so the colour starts at index 3 instead of 2.
        std::size_t at = i + 2;
        if (fields[at].empty())
            ++at;
        if (at + 2 < fields.size() && fields[at] == "1" && fields[at + 1] == "2" && fields[at + 2] == "3")
            return true;
    }
    return false;
}

bool printable(const std::string& s)
{
    // Bytes above 0x7F fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7E).
    for (char c : s)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

bool ended(const std::string& s)
{
    const char last = s.back();
    if (s[1] == '[')
        return last >= 0x40 && last <= 0x7E && s.size() > 3;
    // BEL closes only an OSC; a DCS needs ESC and a backslash.
    if (s[1] == ']' && last == '\a')
        return true;
    return last == '\\' && s[s.size() - 2] == '\x1b';
}

}  // namespace

void replies::feed(const unsigned char* data, std::size_t size, std::string& keys)
{
    for (std::size_t i = 0; i < size; ++i)
        step(data[i], keys);
}

void replies::step(unsigned char b, std::string& keys)
{
    if (sequence.empty()) {
        if (b == 0x1B)
            sequence = char(b);
        else
            keys += char(b);
        return;
    }
    sequence += char(b);
    if (!possible(sequence) || sequence.size() > longest) {
        // A key after all, such as Alt with a letter: its bytes as they came,
        // a new ESC among them looked at afresh.
        std::string was;
        was.swap(sequence);
        // Emitting the first byte outright makes each replay shorter than the last, so the
        // recursion ends. After ESC ESC, one ESC becomes a key and the other starts a new
        // sequence.
        keys += was[0];
        for (std::size_t i = 1; i < was.size(); ++i)
            step(static_cast<unsigned char>(was[i]), keys);
        return;
    }
    if (sequence.size() > 3 && ended(sequence))
        complete();
}

void replies::complete()
{
    const std::string s = sequence;
    sequence.clear();
    if (s[1] == '[') {
        if (s.back() == 'c' && s[2] == '>') {
            secondary = s.substr(3, s.size() - 4);
        } else if (s.back() == 'c') {
            attributes = s.substr(2, s.size() - 3);
            ++fences;
        } else if (s.size() > 2 && s.compare(s.size() - 2, 2, "$y") == 0 && s.rfind("\x1b[?2026;", 0) == 0) {
            // The prefix fills indexes 0 to 7, so 8 holds the first character of the mode's state.
            const char mode = s[8];
            sync = mode == '1' || mode == '2';
        }
        // Other complete CSI sequences are swallowed here, without reaching keys.
        return;
    }
    const std::size_t st = s.back() == '\a' ? 1 : 2;
    const std::string body = s.substr(2, s.size() - 2 - st);
    if (s[1] == ']') {
        if (body.rfind("11;", 0) == 0 && body.size() > 3 && printable(body))
            background = body.substr(3);
        return;
    }
    if (body.rfind(">|", 0) == 0) {
        version = body.substr(2);
    } else if (body.rfind("1$r", 0) == 0) {
        // Once true, rgb stays true: a later refusal or a different colour does not clear it.
        rgb = rgb || keptrgb(body.substr(3));
    } else if (body.rfind("1+r", 0) == 0) {
        rgb = true;
    }
}

void replies::finish(std::string& keys)
{
    keys += sequence;
    sequence.clear();
}

}  // namespace rt::term
