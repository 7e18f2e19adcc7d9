// The unpacking of a stored value: the first three bytes state the unpacked size (up to 128 KiB,
// to keep each run quick), the rest is the packed value. Whatever comes out has exactly the stated
// size and agrees with zlib's own one-call unpacking wherever that succeeds.
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include "platform/zlib/Inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t stated = data[0] | data[1] << 8 | (data[2] & 0x01) << 16;
    std::string packed(reinterpret_cast<const char*>(data + 3), size - 3);
    auto out = zem::zlib::inflateExactly(packed, stated);
    if (out && out->size() != stated) std::abort();

    static std::string whole(1 << 18, '\0');
    uLongf length = static_cast<uLongf>(whole.size());
    if (uncompress(reinterpret_cast<Bytef*>(whole.data()), &length,
                   reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) == Z_OK) {
        if (stated <= length && (!out || std::memcmp(out->data(), whole.data(), stated) != 0))
            std::abort();
        if (stated > length && out) std::abort();
    }
    return 0;
}
