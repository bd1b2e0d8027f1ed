// The graphics driver file: a small data file that names the display mode and
// holds the 16 palette colours. Nothing in it is ever run.
//
// Layout, all integers little-endian:
//   0  8 bytes  magic "FLXDRV\r\n"
//   8  2 bytes  format version (1)
//  10  1 byte   number of colours of the mode (16)
//  11  1 byte   reserved, 0
//  12 48 bytes  16 palette entries, red, green, blue
//  60  4 bytes  CRC-32 of bytes 0..59
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rt {

struct rgb {
    unsigned char r = 0, g = 0, b = 0;
    bool operator==(const rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

using palette = std::array<rgb, 16>;

inline constexpr const char* drivername = "EGAVGA.BGI";
inline constexpr std::size_t driversize = 64;
inline constexpr std::size_t drivermax = 32767;

// Result codes of the graphics start-up.
enum : int {
    grok = 0,
    grnotdetected = -2,
    grfilenotfound = -3,
    grinvaliddriver = -4,
    grnomemory = -5,
    grioerror = -12,
};

std::string encodedriver(const palette& colours);

// Checks the bytes of a driver file: grok with the palette filled in, or
// grinvaliddriver.
int decodedriver(const unsigned char* data, std::size_t size, palette& colours);

// Reads the driver file from dir ("" for the current directory). Never blocks
// on a FIFO or a device: anything but a regular file is not a driver.
int readdriver(const char* dir, palette& colours);
// The driver file as the graphics start-up reads it: from dir, or for "" from
// the current directory and, where it is not there, from the folder that was
// installed with the program.
int loaddriver(const char* dir, palette& colours);

// The description of a result code, as the graphics start-up reports it.
const char* errormessage(int code);

std::uint32_t crc32(const unsigned char* data, std::size_t size);

}  // namespace rt
