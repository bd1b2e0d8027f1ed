// The key decoder against every sequence it knows, found by trying every
// sequence of the shapes terminals send rather than copied from its table:
// each one cut short, cut and followed by another, with garbage around it,
// and split between reads.
#include "runtime/common/keydecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using rt::keydecoder;

struct decoder {
    keydecoder d;
    std::deque<unsigned char> out;

    decoder& feed(const std::string& s, long long t = 0)
    {
        d.feed(reinterpret_cast<const unsigned char*>(s.data()), s.size(), t, out);
        return *this;
    }
    std::string take(long long t = keydecoder::timeoutms)
    {
        d.expire(t, out);
        std::string s(out.begin(), out.end());
        out.clear();
        return s;
    }
};

std::string decode(const std::string& s) { return decoder().feed(s).take(); }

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

TEST(decoder, knowsthekeysofeveryterminalform)
{
    // Not the table again, only that the search finds it: the cursor keys in
    // both modes, the F-keys in their three forms, modifiers up to 16.
    const auto& k = everyknown();
    EXPECT_GT(k.size(), 1000u);
    for (const char* in : {"\033[A", "\033OA", "\033OP", "\033[11~", "\033[[A", "\033[1;16P", "\033[24$", "\033\033[6~"})
        EXPECT_TRUE(std::any_of(k.begin(), k.end(), [in](const known& x) { return x.in == in; })) << testing::PrintToString(in);
}

TEST(decoder, everyknownsequencesplitatanypoint)
{
    for (const known& k : everyknown()) {
        for (std::size_t at = 1; at < k.in.size(); ++at) {
            decoder d;
            d.feed(k.in.substr(0, at), 0).feed(k.in.substr(at), keydecoder::timeoutms - 1);
            ASSERT_EQ(d.take(keydecoder::timeoutms - 1), k.key) << testing::PrintToString(k.in) << " split at " << at;
        }
    }
}

TEST(decoder, everyknownsequencecutshort)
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
            EXPECT_EQ(alone.d.pendingms(100), keydecoder::timeoutms);
            EXPECT_EQ(alone.take(100 + keydecoder::timeoutms - 1), "");
            EXPECT_EQ(alone.take(100 + keydecoder::timeoutms), cut);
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

TEST(decoder, everyknownsequenceamidgarbage)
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
