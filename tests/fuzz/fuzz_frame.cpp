// The reader of message frames on any bytes, as a peer on the window socket may send them: a
// complete frame encodes back to exactly the bytes it was read from, one byte fewer is
// incomplete, and a refusal says why.
#include <cstdlib>
#include <string>

#include "platform/base/Text.h"
#include "platform/messages/Frame.h"

using namespace zem::messages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    ParseResult r = parseFrame(in);
    switch (r.status) {
    case ParseStatus::Invalid:
        if (r.error.empty()) std::abort();
        break;
    case ParseStatus::Incomplete:
        if (size >= kMaxFrameSize) std::abort();
        break;
    case ParseStatus::Complete: {
        if (r.size < kFrameHeaderSize || r.size > size || r.size > kMaxFrameSize) std::abort();
        if (encodeFrame(r.frame) != in.substr(0, r.size)) std::abort();
        if (parseFrame(in.substr(0, r.size - 1)).status != ParseStatus::Incomplete) std::abort();
        const auto& text = r.frame.message.text;
        if (text && zem::lengthChars(*text) > kMaxAtomChars) std::abort();
        break;
    }
    }
    return 0;
}
