// The key decoder: plain bytes, the sequences of every terminal it knows,
// what it drops, and its timeout; then against every sequence it knows,
// found by trying every sequence of the shapes terminals send rather than
// copied from its table: each one cut short, cut and followed by another,
// with garbage around it, and split between reads.
#include "runtime/common/keydecoder.h"
#include "runtime/common/scancodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using rt::key;
using rt::keydecoder;

// A decoder and the bytes it has given.
class decoder {
public:
    decoder& feed(std::string_view s, long long t = 0)
    {
        d.feed(reinterpret_cast<const unsigned char*>(s.data()), s.size(), t, out);
        return *this;
    }
    decoder& expire(long long t)
    {
        d.expire(t, out);
        return *this;
    }
    int pending(long long t) const { return d.pendingms(t); }
    // What it has given since the last take.
    std::string take()
    {
        std::string s(out.begin(), out.end());
        out.clear();
        return s;
    }

private:
    keydecoder d;
    std::deque<unsigned char> out;
};

// Fed whole, then left until the timeout has passed.
std::string decode(const std::string& s)
{
    return decoder().feed(s).expire(keydecoder::timeoutms).take();
}

std::string scan(int code) { return {'\0', static_cast<char>(code)}; }

// Decodes in whole, split in two at every point, and byte by byte with gaps
// shorter than the timeout; all must give expected.
void expectdecodes(const std::string& in, const std::string& expected)
{
    SCOPED_TRACE(testing::PrintToString(in));
    decoder whole;
    whole.feed(in, 0);
    whole.expire(1000);
    EXPECT_EQ(whole.take(), expected);
    for (std::size_t at = 1; at < in.size(); ++at) {
        decoder split;
        split.feed(in.substr(0, at), 0);
        split.feed(in.substr(at), 0);
        split.expire(1000);
        EXPECT_EQ(split.take(), expected) << "split at " << at;
    }
    decoder slow;
    long long t = 0;
    for (char c : in) {
        slow.feed(std::string(1, c), t);
        t += keydecoder::timeoutms - 5;
    }
    slow.expire(t + 1000);
    EXPECT_EQ(slow.take(), expected) << "byte by byte";
}

TEST(KeyDecoder, OrdinaryBytesPassThroughInOrder)
{
    std::string in, expected;
    for (int b = 0; b < 256; ++b) {
        if (b == 27)
            continue;
        in += static_cast<char>(b);
        expected += static_cast<char>(b == 127 ? 8 : b);
    }
    decoder d;
    d.feed(in, 0);
    EXPECT_EQ(d.take(), expected);
    EXPECT_EQ(d.pending(0), -1);
}

struct sequence {
    const char* in;
    int code;
};

const std::vector<sequence> knownsequences = {
    // cursor keys: normal and application mode (xterm, VTE, konsole, kitty,
    // alacritty, foot, tmux, screen, Linux console)
    {"\033[A", 0x48}, {"\033[B", 0x50}, {"\033[C", 0x4D}, {"\033[D", 0x4B},
    {"\033OA", 0x48}, {"\033OB", 0x50}, {"\033OC", 0x4D}, {"\033OD", 0x4B},
    // Home and End in all their forms
    {"\033[H", 0x47}, {"\033[F", 0x4F}, {"\033OH", 0x47}, {"\033OF", 0x4F},
    {"\033[1~", 0x47}, {"\033[4~", 0x4F}, {"\033[7~", 0x47}, {"\033[8~", 0x4F},
    {"\033[2~", 0x52}, {"\033[3~", 0x53}, {"\033[5~", 0x49}, {"\033[6~", 0x51},
    {"\033[E", 0x4C}, {"\033OE", 0x4C}, {"\033[G", 0x4C},
    {"\033[Z", 0x0F},
    // F1-F12: SS3, VT220 (kitty's F3 too), Linux console
    {"\033OP", 0x3B}, {"\033OQ", 0x3C}, {"\033OR", 0x3D}, {"\033OS", 0x3E},
    {"\033[11~", 0x3B}, {"\033[12~", 0x3C}, {"\033[13~", 0x3D}, {"\033[14~", 0x3E},
    {"\033[[A", 0x3B}, {"\033[[B", 0x3C}, {"\033[[C", 0x3D}, {"\033[[D", 0x3E},
    {"\033[[E", 0x3F},
    {"\033[15~", 0x3F}, {"\033[17~", 0x40}, {"\033[18~", 0x41}, {"\033[19~", 0x42},
    {"\033[20~", 0x43}, {"\033[21~", 0x44}, {"\033[23~", 0x85}, {"\033[24~", 0x86},
    // Shift F-keys: xterm, older xterm and konsole (ESC O 2 P), kitty,
    // Linux console and rxvt (ESC [ 25 ~ ...), rxvt's $ final
    {"\033[1;2P", 0x54}, {"\033[1;2Q", 0x55}, {"\033[1;2R", 0x56}, {"\033[1;2S", 0x57},
    {"\033[15;2~", 0x58}, {"\033[17;2~", 0x59}, {"\033[18;2~", 0x5A},
    {"\033[19;2~", 0x5B}, {"\033[20;2~", 0x5C}, {"\033[21;2~", 0x5D},
    {"\033[23;2~", 0x87}, {"\033[24;2~", 0x88},
    {"\033O2P", 0x54}, {"\033O2S", 0x57}, {"\033[13;2~", 0x56},
    {"\033[25~", 0x56}, {"\033[26~", 0x57}, {"\033[28~", 0x58}, {"\033[29~", 0x59},
    {"\033[31~", 0x5A}, {"\033[32~", 0x5B}, {"\033[33~", 0x5C}, {"\033[34~", 0x5D},
    {"\033[23$", 0x87}, {"\033[24$", 0x88},
    // Shift on navigation keys changes nothing
    {"\033[1;2A", 0x48}, {"\033[1;2H", 0x47}, {"\033[6;2~", 0x51}, {"\033[2$", 0x52},
    {"\033[a", 0x48}, {"\033[b", 0x50}, {"\033[c", 0x4D}, {"\033[d", 0x4B},
    // Ctrl F-keys
    {"\033[1;5P", 0x5E}, {"\033[1;5Q", 0x5F}, {"\033[1;5R", 0x60}, {"\033[1;5S", 0x61},
    {"\033[15;5~", 0x62}, {"\033[17;5~", 0x63}, {"\033[18;5~", 0x64},
    {"\033[19;5~", 0x65}, {"\033[20;5~", 0x66}, {"\033[21;5~", 0x67},
    {"\033[23;5~", 0x89}, {"\033[24;5~", 0x8A},
    {"\033O5P", 0x5E}, {"\033[13;5~", 0x60}, {"\033[11^", 0x5E}, {"\033[24^", 0x8A},
    // Ctrl navigation keys; rxvt's ^ final and ESC O a..d
    {"\033[1;5H", 0x77}, {"\033[1;5A", 0x8D}, {"\033[5;5~", 0x84}, {"\033[1;5D", 0x73},
    {"\033[1;5E", 0x8F}, {"\033[1;5C", 0x74}, {"\033[1;5F", 0x75}, {"\033[1;5B", 0x91},
    {"\033[6;5~", 0x76}, {"\033[2;5~", 0x92}, {"\033[3;5~", 0x93},
    {"\033[7^", 0x77}, {"\033[8^", 0x75}, {"\033[5^", 0x84},
    {"\033Oa", 0x8D}, {"\033Ob", 0x91}, {"\033Oc", 0x74}, {"\033Od", 0x73},
    // Ctrl+Shift: rxvt's @ final, a shifted F-key with ^
    {"\033[3@", 0x93}, {"\033[25^", 0x60},
    // Alt F-keys
    {"\033[1;3P", 0x68}, {"\033[1;3Q", 0x69}, {"\033[1;3R", 0x6A}, {"\033[1;3S", 0x6B},
    {"\033[15;3~", 0x6C}, {"\033[17;3~", 0x6D}, {"\033[18;3~", 0x6E},
    {"\033[19;3~", 0x6F}, {"\033[20;3~", 0x70}, {"\033[21;3~", 0x71},
    {"\033[23;3~", 0x8B}, {"\033[24;3~", 0x8C},
    // Alt navigation keys; keypad 5 has no Alt code
    {"\033[1;3H", 0x97}, {"\033[1;3A", 0x98}, {"\033[5;3~", 0x99}, {"\033[1;3D", 0x9B},
    {"\033[1;3C", 0x9D}, {"\033[1;3F", 0x9F}, {"\033[1;3B", 0xA0}, {"\033[6;3~", 0xA1},
    {"\033[2;3~", 0xA2}, {"\033[3;3~", 0xA3}, {"\033[1;3E", 0x4C},
    // Alt as a leading ESC
    {"\033\033[A", 0x98}, {"\033\033OP", 0x68}, {"\033\033[[A", 0x68},
    {"\033\033[5~", 0x99}, {"\033\033[1;5D", 0x9B}, {"\033\033Oa", 0x98},
    {"\033\033[Z", 0xA5},
    // several modifiers: Alt over Ctrl over Shift; Meta (8) is ignored
    {"\033[1;1A", 0x48}, {"\033[1;4A", 0x98}, {"\033[1;6A", 0x8D}, {"\033[1;7A", 0x98},
    {"\033[1;8A", 0x98}, {"\033[1;9A", 0x48}, {"\033[1;13A", 0x8D}, {"\033[1;16P", 0x68},
    {"\033[1;6Z", 0x94}, {"\033[;5A", 0x8D},
};

TEST(KeyDecoder, KnownSequencesGiveTheirScanCode)
{
    for (const sequence& k : knownsequences)
        expectdecodes(k.in, scan(k.code));
}

TEST(KeyDecoder, UnknownCompleteSequencesGiveNothing)
{
    const std::vector<std::string> unknown = {
        "\033[I", "\033[O",                          // focus
        "\033[<0;10;20M", "\033[<0;10;20m",          // SGR mouse
        "\033[32;10;20M", "\033[M aq", "\033[Mqqq",  // urxvt and X10 mouse
        "\033[200~", "\033[201~",                    // paste markers
        "\033[97;5u", "\033[1;5:3A", "\033[97u",     // kitty key events
        "\033[12;40R", "\033[?1;2c", "\033[2;1$y",   // replies
        "\033[1;17A", "\033[1;0A", "\033[5;;3~", "\033[5;5;5~", "\033[5;~",
        "\033[99~", "\033[~", "\033[2 ~", "\033[1 A", "\033[ 1A",
        "\033Ox",                                   // keypad in application mode
        "\033[[x", "\033\033[I",
        "\033[" + std::string(40, '1') + "A",
        "\033[" + std::string(40, ';') + " A",
    };
    for (const std::string& seq : unknown)
        expectdecodes(seq + "k", "k");
    expectdecodes("\033[200~qa\rz\033[201~", "qa\rz");
}

TEST(KeyDecoder, InterruptedSequencesAndPlainBytesMix)
{
    struct stream {
        std::string in, out;
    };
    const std::vector<stream> streams = {
        {"ab\033[Acd", "ab" + scan(0x48) + "cd"},
        {"\033[A\033OB\033[[C", scan(0x48) + scan(0x50) + scan(0x3D)},
        {"\033q", "\033q"},                    // Alt+letter
        {"\033\177", "\033\b"},                // Alt+Backspace
        {"\033\003", "\033\003"},              // Ctrl-C after ESC still comes
        {"\033\033x", "\033\033x"},
        {"\033\033\033[A", "\033\033" + scan(0x48)},
        {"\033[1\003", "\033[1\003"},          // a control byte ends a sequence
        {"\033[1;5\177", "\033[1;5\b"},
        {"\033[\033[A", "\033[" + scan(0x48)},  // ESC starts a new one
        {"\033O\033OP", "\033O" + scan(0x3B)},
        {"\033[[\001", "\033[[\001"},
        {"\033[2\xc3\xa9", "\033[2\xc3\xa9"},
        {"\033[" + std::string(40, '1') + "\003x", "\003x"},
    };
    for (const stream& s : streams)
        expectdecodes(s.in, s.out);
}

TEST(KeyDecoder, UnfinishedSequencesExpire)
{
    struct unfinished {
        std::string in, out;
    };
    const std::vector<unfinished> cases = {
        {"\033", "\033"}, {"\033\033", "\033\033"}, {"\033[", "\033["}, {"\033O", "\033O"},
        {"\033[1;5", "\033[1;5"}, {"\033[15", "\033[15"}, {"\033O2", "\033O2"},
        {"\033[?25", "\033[?25"}, {"\033[[", "\033[["}, {"\033\033[1", "\033\033[1"},
        {"\033[2 ", "\033[2 "},
        // a mouse report's bytes may be letters; an overlong sequence is dropped
        {"\033[M", ""}, {"\033[Mab", ""}, {"\033[" + std::string(40, '1'), ""},
    };
    for (const unfinished& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        decoder d;
        d.feed(c.in, 100);
        EXPECT_EQ(d.pending(100), keydecoder::timeoutms);
        EXPECT_EQ(d.pending(110), keydecoder::timeoutms - 10);
        d.expire(100 + keydecoder::timeoutms - 1);
        EXPECT_EQ(d.take(), "");
        EXPECT_EQ(d.pending(100 + keydecoder::timeoutms), 0);
        d.expire(100 + keydecoder::timeoutms);
        EXPECT_EQ(d.take(), c.out);
        EXPECT_EQ(d.pending(100 + keydecoder::timeoutms), -1);
    }
}

TEST(KeyDecoder, TimeoutRunsFromTheLastByte)
{
    decoder d;
    d.feed("\033", 0);
    d.feed("[1;", 20);
    d.feed("5", 40);
    d.expire(60);
    EXPECT_EQ(d.take(), "");
    EXPECT_EQ(d.pending(60), 5);
    d.feed("A", 60);
    EXPECT_EQ(d.take(), scan(0x8D));

    d.feed("\033", 100);
    d.feed("", 120);  // a read that brought nothing
    d.expire(100 + keydecoder::timeoutms);
    EXPECT_EQ(d.take(), "\033");
}

TEST(KeyDecoder, ATimedOutSequenceIsNotJoinedToLaterBytes)
{
    decoder d;
    d.feed("\033", 0);
    d.feed("\033[A", keydecoder::timeoutms);
    EXPECT_EQ(d.take(), "\033" + scan(0x48));

    d.feed("\033[", 100);
    d.feed("~", 200);
    EXPECT_EQ(d.take(), "\033[~");
}

TEST(KeyDecoder, CopesWithOddClockValues)
{
    decoder d;
    d.feed("\033", 1000);
    EXPECT_EQ(d.pending(0), keydecoder::timeoutms);  // clock stepped back
    d.expire(0);
    EXPECT_EQ(d.take(), "");

    decoder far;
    far.feed("\033", LLONG_MIN);
    EXPECT_EQ(far.pending(LLONG_MAX), 0);
    far.expire(LLONG_MAX);
    EXPECT_EQ(far.take(), "\033");
}

// Streams rich in sequence bytes, fed in random pieces at random times.
TEST(KeyDecoder, RandomStreamsDecodeAlikeInAnyPieces)
{
    const std::string alphabet = "\033\033\033\033\033[[[[OO0123456789;;;~~$^@ ?<:"
                                 "ABCDEFGHMPQRSZIOuamqx\003\r\177";
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string in(rng() % 64, '\0');
        for (char& c : in)
            c = rng() % 4 != 0 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        SCOPED_TRACE(testing::PrintToString(in));

        decoder whole;
        whole.feed(in, 0);
        whole.expire(keydecoder::timeoutms);
        const std::string expected = whole.take();
        EXPECT_LE(expected.size(), in.size());
        EXPECT_EQ(whole.pending(keydecoder::timeoutms), -1);

        decoder pieces;
        decoder timed;
        std::string timedout;
        long long t = 0;
        for (std::size_t at = 0; at < in.size();) {
            const std::size_t n = 1 + rng() % 8;
            pieces.feed(in.substr(at, n), 0);
            timed.feed(in.substr(at, n), t);
            timedout += timed.take();
            const int p = timed.pending(t);
            EXPECT_TRUE(p == -1 || (p >= 0 && p <= keydecoder::timeoutms)) << p;
            t += rng() % (2 * keydecoder::timeoutms);
            at += n;
        }
        pieces.expire(keydecoder::timeoutms);
        EXPECT_EQ(pieces.take(), expected);
        timed.expire(t + keydecoder::timeoutms);
        timedout += timed.take();
        EXPECT_LE(timedout.size(), in.size());
        EXPECT_EQ(timed.pending(t + keydecoder::timeoutms), -1);
    }
}

TEST(ScanCode, AltWinsOverCtrlAndCtrlOverShift)
{
    EXPECT_EQ(rt::scancode(key::f1, {true, true, true}), 0x68);
    EXPECT_EQ(rt::scancode(key::f1, {true, true, false}), 0x5E);
    EXPECT_EQ(rt::scancode(key::f12, {true, false, true}), 0x8C);
    EXPECT_EQ(rt::scancode(key::del, {true, false, false}), 0x53);
    // keypad 5 has no Alt code: the next modifier held decides
    EXPECT_EQ(rt::scancode(key::center, {false, true, true}), 0x8F);
    EXPECT_EQ(rt::scancode(key::center, {true, false, true}), 0x4C);
}

// What plain bytes become.
std::string plain(std::string s)
{
    for (char& c : s)
        if (c == '\x7f')
            c = '\b';
    return s;
}

struct known {
    std::string in;
    std::string key;  // 0 and the scan code
};

// Every CSI and SS3 sequence with no parameter, a number, or a number and a
// modifier, and every Linux console F-key; those that give a key, and the
// same after an ESC (Alt).
const std::vector<known>& everyknown()
{
    static const std::vector<known> found = [] {
        std::vector<std::string> params = {""};
        for (int n = 1; n <= 34; ++n)
            params.push_back(std::to_string(n));
        for (int n = 0; n <= 34; ++n)
            for (int m = 1; m <= 16; ++m)
                params.push_back((n == 0 ? "" : std::to_string(n)) + ";" + std::to_string(m));
        std::vector<std::string> candidates;
        for (int f = 0x40; f <= 0x7E; ++f) {
            candidates.push_back(std::string("\033[[") + char(f));
            for (const std::string& p : params)
                for (const char* intro : {"\033[", "\033O"})
                    candidates.push_back(intro + p + char(f));
        }
        for (const std::string& p : params)
            candidates.push_back("\033[" + p + "$");
        std::vector<known> k;
        for (const std::string& c : candidates) {
            std::string got = decode(c);
            if (got.size() != 2 || got[0] != '\0')
                continue;
            k.push_back({c, got});
            std::string alt = decode("\033" + c);
            EXPECT_EQ(alt.size(), 2u) << "Alt " << testing::PrintToString(c);
            k.push_back({"\033" + c, alt});
        }
        return k;
    }();
    return found;
}

TEST(KeyDecoder, KnowsTheKeysOfEveryTerminalForm)
{
    // Not the table again, only that the search finds it: the cursor keys in
    // both modes, the F-keys in their three forms, modifiers up to 16.
    const auto& k = everyknown();
    EXPECT_GT(k.size(), 1000u);
    for (const char* in : {"\033[A", "\033OA", "\033OP", "\033[11~", "\033[[A", "\033[1;16P", "\033[24$", "\033\033[6~"})
        EXPECT_TRUE(std::any_of(k.begin(), k.end(), [in](const known& x) { return x.in == in; })) << testing::PrintToString(in);
}

TEST(KeyDecoder, EveryKnownSequenceSplitAtAnyPoint)
{
    for (const known& k : everyknown()) {
        for (std::size_t at = 1; at < k.in.size(); ++at) {
            decoder d;
            d.feed(k.in.substr(0, at), 0).feed(k.in.substr(at), keydecoder::timeoutms - 1);
            ASSERT_EQ(d.expire(keydecoder::timeoutms - 1).take(), k.key)
                << testing::PrintToString(k.in) << " split at " << at;
        }
    }
}

TEST(KeyDecoder, EveryKnownSequenceCutShort)
{
    const std::string endings[] = {std::string(1, '\0'), "\001", "\r", "\177", "\200", "\377"};
    const std::vector<known>& all = everyknown();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const known& k = all[i];
        const known& next = all[(i * 7 + 3) % all.size()];
        for (std::size_t at = 1; at < k.in.size(); ++at) {
            const std::string cut = k.in.substr(0, at);
            SCOPED_TRACE(testing::PrintToString(cut));
            // Left alone it comes out raw once the timeout has passed.
            decoder alone;
            alone.feed(cut, 100);
            EXPECT_EQ(alone.pending(100), keydecoder::timeoutms);
            EXPECT_EQ(alone.expire(100 + keydecoder::timeoutms - 1).take(), "");
            EXPECT_EQ(alone.expire(100 + keydecoder::timeoutms).take(), cut);
            // A byte that cannot go on ends it at once.
            for (const std::string& e : endings)
                EXPECT_EQ(decode(cut + e), cut + plain(e));
            // So does the ESC of the next key, which then comes whole; a lone
            // ESC before it is Alt instead.
            if (at > 1) {
                EXPECT_EQ(decode(cut + next.in), cut + next.key) << testing::PrintToString(next.in);
            }
        }
    }
}

TEST(KeyDecoder, EveryKnownSequenceAmidGarbage)
{
    std::mt19937 rng(11);
    auto garbage = [&rng] {
        std::string g(rng() % 12, '\0');
        for (char& c : g)
            do
                c = char(rng());
            while (c == '\033');
        return g;
    };
    for (const known& k : everyknown()) {
        const std::string before = garbage(), after = garbage();
        EXPECT_EQ(decode(before + k.in + after), plain(before) + k.key + plain(after))
            << testing::PrintToString(before + k.in + after);
    }
}

}  // namespace
