#pragma once

// Pictures made by the tests themselves: BMP files written byte by byte, PNG files written with
// libpng, zlib data; JPEG files read back with libjpeg, and RTF documents read back by a reader
// of the tests' own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemtest {

// A Windows bitmap. The pixel bytes are stored as given (rows padded by the caller); the header
// fields follow from the rest unless set.
struct Bmp {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    std::vector<uint32_t> palette; // 0xRRGGBB
    uint32_t masks[4] = {0, 0, 0, 0};
    bool masksAfterHeader = false;
    std::string pixels;
    std::string bytes() const;
};

// Little-endian integers.
std::string le16(uint16_t v);
std::string le32(uint32_t v);

// A PNG picture: rows of raw samples of the given colour type and bit depth.
struct Png {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = 2; // PNG_COLOR_TYPE_RGB
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<std::string> rows;
    std::vector<uint32_t> palette; // 0xRRGGBB
    std::string transparency;      // tRNS: one alpha byte per palette entry
    std::string bytes() const;
};

std::string zlibPacked(const std::string& data);

struct Jpeg {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    bool progressive = false;
    int firstLuminanceQuantizer = 0;
    std::vector<uint8_t> rgb;
};
// Reads a JPEG with libjpeg; nothing when libjpeg cannot read it.
std::optional<Jpeg> readJpeg(const std::string& bytes);

// The text an RTF reader shows (paragraphs as "\n"), read by the tests' own reader written from
// the RTF specification: groups, control words with their parameters and delimiters,
// hexadecimal (Windows-1250) and Unicode characters with their fallbacks, and the destinations
// a reader does not show.
std::string readRtfText(const std::string& rtf);

} // namespace zemtest
