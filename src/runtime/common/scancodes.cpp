#include "runtime/common/scancodes.h"

#include <cstddef>
#include <iterator>

namespace rt {
namespace {

// 0: the key has no code of its own with that modifier.
struct row {
    key k;
    unsigned char plain, shift, ctrl, alt;
};

constexpr row rows[] = {
    //                plain shift ctrl  alt
    {key::up,         0x48, 0x48, 0x8D, 0x98},
    {key::down,       0x50, 0x50, 0x91, 0xA0},
    {key::left,       0x4B, 0x4B, 0x73, 0x9B},
    {key::right,      0x4D, 0x4D, 0x74, 0x9D},
    {key::home,       0x47, 0x47, 0x77, 0x97},
    {key::end,        0x4F, 0x4F, 0x75, 0x9F},
    {key::pageup,     0x49, 0x49, 0x84, 0x99},
    {key::pagedown,   0x51, 0x51, 0x76, 0xA1},
    {key::insert,     0x52, 0x52, 0x92, 0xA2},
    {key::del,        0x53, 0x53, 0x93, 0xA3},
    // Alt with a keypad digit types a character by its code instead.
    {key::center,     0x4C, 0x4C, 0x8F, 0},
    // The BIOS has no Ctrl or Alt Shift-Tab; those of Tab are the nearest.
    {key::backtab,    0x0F, 0x0F, 0x94, 0xA5},
    {key::f1,         0x3B, 0x54, 0x5E, 0x68},
    {key::f2,         0x3C, 0x55, 0x5F, 0x69},
    {key::f3,         0x3D, 0x56, 0x60, 0x6A},
    {key::f4,         0x3E, 0x57, 0x61, 0x6B},
    {key::f5,         0x3F, 0x58, 0x62, 0x6C},
    {key::f6,         0x40, 0x59, 0x63, 0x6D},
    {key::f7,         0x41, 0x5A, 0x64, 0x6E},
    {key::f8,         0x42, 0x5B, 0x65, 0x6F},
    {key::f9,         0x43, 0x5C, 0x66, 0x70},
    {key::f10,        0x44, 0x5D, 0x67, 0x71},
    {key::f11,        0x85, 0x87, 0x89, 0x8B},
    {key::f12,        0x86, 0x88, 0x8A, 0x8C},
};

constexpr bool inkeyorder()
{
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (rows[i].k != static_cast<key>(i))
            return false;
    return std::size(rows) == static_cast<std::size_t>(key::f12) + 1;
}
static_assert(inkeyorder(), "one row per key, in the order of rt::key");

}  // namespace

int scancode(key k, modifiers m)
{
    const row& r = rows[static_cast<std::size_t>(k)];
    if (m.alt && r.alt != 0)
        return r.alt;
    if (m.ctrl && r.ctrl != 0)
        return r.ctrl;
    if (m.shift)
        return r.shift;
    return r.plain;
}

}  // namespace rt
