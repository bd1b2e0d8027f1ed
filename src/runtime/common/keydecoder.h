// Turns the bytes a terminal sends for keys into PC-style key bytes: an
// ordinary byte stays itself, except that DEL (127) becomes backspace (8);
// a key without a character code becomes 0 followed by its scan code
// (scancodes.h). ESC starts a sequence; the rest of this comment is about
// what comes of one.
//
// - A known CSI (ESC [) or SS3 (ESC O) sequence gives its key, with the
//   modifiers of an xterm parameter (ESC [ 1 ; 5 A) or of an rxvt final
//   ($ Shift, ^ Ctrl, @ Ctrl+Shift). ESC before a whole sequence adds Alt.
// - A complete sequence that names no key (focus and mouse reports, paste
//   markers, kitty key events, replies to queries, the keypad's application
//   mode ESC O p and the like) gives nothing, so that its final byte is
//   never taken for a typed letter. An X10 mouse report, ESC [ M and three
//   bytes of any value, is swallowed whole, even unfinished.
// - ESC followed by a byte that starts no sequence gives 27 and then that
//   byte (Alt with a key).
// - A sequence left unfinished for timeoutms after its last byte gives its
//   raw bytes: only ESC, '[', 'O', digits and punctuation, no final letter.
//   A lone ESC so gives 27.
// - A byte that cannot continue a sequence ends it: the bytes so far come
//   out raw and the byte is then decoded afresh (an ESC starts a new one).
// - A sequence that grows past maxlength bytes is dropped whole, up to its
//   final byte; the state is a fixed size for any input.
//
// feed() first expires a sequence that has timed out, so bytes arriving after
// a gap are never joined to it. Apart from that, where the input is split
// between feed() calls makes no difference.
#pragma once

#include <array>
#include <cstddef>
#include <deque>

namespace rt {

class keydecoder {
public:
    static constexpr int timeoutms = 25;
    static constexpr std::size_t maxlength = 32;

    // Bytes read from the terminal at nowms on a monotonic millisecond
    // clock; the key bytes they complete are appended to out.
    void feed(const unsigned char* data, std::size_t n, long long nowms,
              std::deque<unsigned char>& out);

    // Gives out a sequence that has waited timeoutms since its last byte.
    void expire(long long nowms, std::deque<unsigned char>& out);

    // Milliseconds until expire() would give out the pending sequence, 0 when
    // it would now, -1 when nothing is pending.
    int pendingms(long long nowms) const;

private:
    enum class phase { idle, escape, csi, console, mouse, overlong };

    void step(unsigned char b, std::deque<unsigned char>& out);
    bool csistep(unsigned char b, std::deque<unsigned char>& out);
    void grow(unsigned char b);
    void complete(unsigned char final, std::deque<unsigned char>& out);
    void giveraw(std::deque<unsigned char>& out);
    void reset();
    int waited(long long nowms) const;

    phase state = phase::idle;
    std::array<unsigned char, maxlength> buf{};
    std::size_t len = 0;
    std::size_t intro = 0;  // where '[' or 'O' is: after one ESC or two
    long long lastms = 0;
};

}  // namespace rt
