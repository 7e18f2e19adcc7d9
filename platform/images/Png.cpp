// PNG through libpng's simplified interface: it keeps its error handling (setjmp and longjmp)
// inside the library and reports failures as results, so no jump ever crosses a C++ frame.
#include <cstring>

#include <png.h>

#include <fmt/format.h>

#include "platform/images/Images.h"

namespace zem::images {

namespace {

struct Released {
    png_image* image;
    ~Released() { png_image_free(image); }
};

std::string message(const png_image& image) {
    return fmt::format("PNG: {}", image.message[0] ? image.message : "nieczytelny obraz");
}

} // namespace

Image decodePng(std::string_view data) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Released released{&image};
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        throw ImageError(message(image));
    // The header alone decides the size of the buffer below: it is checked first.
    checkDimensions(image.width, image.height);
    image.format = PNG_FORMAT_RGBA;
    // A 16-bit picture without colour-space chunks holds sRGB values, as Windows shows them,
    // not linear ones.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr))
        throw ImageError(message(image));
    // Onto white, the way a picture with transparency is drawn on a white page (the colours
    // mixed as they are stored, not in linear light), then without the alpha bytes.
    size_t pixels = static_cast<size_t>(out.width) * out.height;
    uint8_t* p = out.rgb.data();
    for (size_t i = 0; i < pixels; ++i) {
        // Each pixel moves down to a place at or before its own, so a forward pass is safe.
        const uint8_t* s = p + 4 * i;
        uint8_t* d = p + 3 * i;
        unsigned a = s[3];
        if (a == 255) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        } else {
            uint8_t c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = static_cast<uint8_t>((s[k] * a + 255u * (255u - a) + 127u) / 255u);
            std::memcpy(d, c, 3);
        }
    }
    out.rgb.resize(pixels * 3);
    return out;
}

} // namespace zem::images
