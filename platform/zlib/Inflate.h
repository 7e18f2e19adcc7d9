#pragma once

// Unpacking of zlib data (RFC 1950), in place of the original platform's decompression stream.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zem::zlib {

// Reads exactly `size` bytes of unpacked data from the zlib stream `packed`, as a read of that
// many bytes from a decompression stream does. Nothing when the stream ends, or turns out to be
// damaged, before that many bytes came out; whatever follows them is not looked at. Memory grows
// with the data that really comes out, not with `size`.
std::optional<std::string> inflateExactly(std::string_view packed, size_t size);

} // namespace zem::zlib
