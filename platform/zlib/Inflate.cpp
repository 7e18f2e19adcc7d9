/*
 * Feeds the packed bytes to zlib piece by piece and collects the output in a string that grows as
 * it fills.
 */
#include "platform/zlib/Inflate.h"

#include <algorithm>
#include <climits>

#include <zlib.h>

namespace zem::zlib {

std::optional<std::string> inflateExactly(std::string_view packed, size_t size) {
    // Returns before `packed` is looked at, so even damaged input gives an empty string here.
    if (size == 0) return std::string();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    struct Ended {
        z_stream& z;
        ~Ended() { inflateEnd(&z); }
    } ended{z};
    constexpr size_t kChunk = 1 << 20;
    std::string out;
    size_t done = 0;
    size_t fed = 0;
    while (done < size) {
        if (z.avail_in == 0 && fed < packed.size()) {
            // zlib counts input in a uInt, so longer data goes in over several rounds.
            size_t n = std::min<size_t>(packed.size() - fed, UINT_MAX);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + fed));
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        // Grows only when full: a `size` of 2.5 MiB takes steps to 1, 2 and 2.5 MiB.
        if (out.size() == done) out.resize(done + std::min(size - done, kChunk));
        size_t room = std::min<size_t>(out.size() - done, UINT_MAX);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
        z.avail_out = static_cast<uInt>(room);
        int rc = inflate(&z, Z_NO_FLUSH);
        // Counted before `rc` is checked, because the call that ends the stream may also deliver
        // bytes.
        done += room - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == packed.size()) break; // input used up
        if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
    }
    if (done != size) return std::nullopt;
    out.resize(size);
    return out;
}

} // namespace zem::zlib
