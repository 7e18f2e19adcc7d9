#pragma once

#include <cstddef>
#include <cstdint>

// Whole numbers in as few bytes as they need: 7 bits a byte, lowest first, the top bit saying
// that another byte follows. A signed number goes zigzagged first, so that a small negative one
// stays short.
namespace zem::varint {

inline uint64_t zigzag(int64_t x) {
    return (static_cast<uint64_t>(x) << 1) ^ (x < 0 ? ~uint64_t{0} : 0);
}

inline int64_t unzigzag(uint64_t u) {
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

inline size_t length(uint64_t x) {
    size_t n = 1;
    for (; x >= 0x80; x >>= 7) ++n;
    return n;
}

// Appends to a container of bytes or chars (push_back).
template <class Out> void write(Out& out, uint64_t x) {
    using Byte = typename Out::value_type;
    for (; x >= 0x80; x >>= 7) out.push_back(static_cast<Byte>((x & 0x7F) | 0x80));
    out.push_back(static_cast<Byte>(x));
}

// Reads the number p points at; p moves past it.
template <class Byte> uint64_t read(const Byte*& p) {
    static_assert(sizeof(Byte) == 1);
    uint64_t x = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        x |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return x;
    }
}

} // namespace zem::varint
