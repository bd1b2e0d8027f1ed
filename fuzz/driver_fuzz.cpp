// libFuzzer target for the driver file's decoder: whatever the bytes, the
// answer is a palette or "invalid", an invalid file leaves the palette as it
// was, and a file is taken only if it is exactly what the encoder writes for
// the palette it gives.
#include "runtime/common/driver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

rt::palette marked()
{
    rt::palette p;
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = {0xDE, (unsigned char)i, 0xAD};
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rt::palette got = marked();
    const int code = rt::decodedriver(data, size, got);
    check(code == rt::grok || code == rt::grinvaliddriver);
    if (code == rt::grok) {
        check(size == rt::driversize);
        const std::string again = rt::encodedriver(got);
        check(again.size() == size && std::memcmp(again.data(), data, size) == 0);
    } else {
        check(got == marked());
    }

    // The input's bytes as colours: encoded they are taken back whole, and
    // with any one bit changed they are not.
    if (size >= 48) {
        rt::palette colours;
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2]};
        std::string file = rt::encodedriver(colours);
        rt::palette back = marked();
        check(rt::decodedriver(reinterpret_cast<const unsigned char*>(file.data()), file.size(), back) == rt::grok);
        check(back == colours);
        const std::size_t bit = size > 48 ? data[48] % (8 * rt::driversize) : 0;
        file[bit / 8] = char(file[bit / 8] ^ (1 << (bit % 8)));
        back = marked();
        check(rt::decodedriver(reinterpret_cast<const unsigned char*>(file.data()), file.size(), back) == rt::grinvaliddriver);
        check(back == marked());
    }
    return 0;
}
