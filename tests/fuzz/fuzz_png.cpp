// The PNG reader on any bytes: a picture or an ImageError, nothing else; and what it reads
// turns into a JPEG. libpng is not instrumented, so the fuzzer cannot see which mutations reach
// deeper into it; the target mends the chunk checksums first, so that mutated chunks are read
// rather than refused at their checksum.
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "platform/images/Images.h"

namespace {

uint32_t be32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
           static_cast<uint8_t>(s[at + 3]);
}

void mendChecksums(std::string& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint64_t length = be32(png, at);
        if (length > png.size() - at - 12) break;
        auto crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(png.data() + at + 4), static_cast<uInt>(length + 4)));
        size_t c = at + 8 + static_cast<size_t>(length);
        for (int i = 0; i < 4; ++i)
            png[c + static_cast<size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
        at = c + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zem::images;
    std::string png(reinterpret_cast<const char*>(data), size);
    mendChecksums(png);
    try {
        Image img = decodePng(png);
        if (img.rgb.size() != static_cast<size_t>(img.width) * img.height * 3) std::abort();
        if (static_cast<uint64_t>(img.width) * img.height <= 1 << 16) encodeJpeg(img, 90);
    } catch (const ImageError&) {
    }
    return 0;
}
