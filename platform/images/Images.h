#pragma once

// Reading BMP and PNG pictures and writing JPEG ones, in place of the original platform's
// graphic classes. The pictures come from a database that anyone with an ERP login can fill, so
// the readers check every size, offset and dimension before they use it and refuse pictures
// beyond the limits below; a picture that cannot be read is an ImageError, never a crash.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"

namespace zem::images {

// The largest picture the readers accept: a side and the number of pixels. A 24-megapixel photo
// passes; a header that claims more is refused before anything is allocated for it.
inline constexpr uint32_t kMaxSide = 16384;
inline constexpr uint64_t kMaxPixels = 25'000'000;

class ImageError : public zem::Error {
public:
    explicit ImageError(const std::string& message) : zem::Error(message, 0, "EInvalidGraphic") {}
};

// 8-bit RGB pixels, rows from the top, no padding between rows.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Refuses dimensions of zero or beyond the limits.
void checkDimensions(uint64_t width, uint64_t height);

// A Windows bitmap of 1, 4, 8, 24 or 32 bits per pixel, stored bottom-up or top-down,
// uncompressed, RLE8, RLE4 or (32 bits) with bit-field masks. Pixels that an RLE picture skips
// and transparent pixels of a picture with an alpha mask come out white. Anything else is
// refused with an ImageError that names what was found.
Image decodeBmp(std::string_view data);

// A PNG picture of any kind libpng reads (palette, grey, alpha, 16 bits, interlaced);
// transparency is composed onto white.
Image decodePng(std::string_view data);

// A baseline (not progressive) colour JPEG of the picture.
std::string encodeJpeg(const Image& image, int quality);

} // namespace zem::images
