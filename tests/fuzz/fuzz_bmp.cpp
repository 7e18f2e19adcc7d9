// The BMP reader on any bytes: a picture or an ImageError, nothing else; and what it reads
// turns into a JPEG.
#include <cstdlib>

#include "platform/images/Images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zem::images;
    try {
        Image img = decodeBmp({reinterpret_cast<const char*>(data), size});
        if (img.rgb.size() != static_cast<size_t>(img.width) * img.height * 3) std::abort();
        // Large pictures take long to encode and teach the fuzzer nothing new about the reader.
        if (static_cast<uint64_t>(img.width) * img.height <= 1 << 16) encodeJpeg(img, 90);
    } catch (const ImageError&) {
    }
    return 0;
}
