#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zem::messages {

// A global atom of the original platform held at most 255 characters; senders cut longer texts
// to that and windows refuse anything longer.
inline constexpr size_t kMaxAtomChars = 255;

// One window message. Handles and ids travel in wParam and lParam, as they did in the original
// message parameters; a message that carried a global atom carries the atom's text instead.
struct Message {
    uint32_t number = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
    std::optional<std::string> text;

    bool operator==(const Message &) const = default;
};

enum class FrameKind : uint8_t { Send = 1, Post = 2, Reply = 3 };

// What travels on a window connection. A send and a post carry a message; a reply carries the
// handler's result for the send with the same sequence number.
struct Frame {
    FrameKind kind = FrameKind::Post;
    uint32_t seq = 0;
    Message message;
    int64_t result = 0;

    bool operator==(const Frame &) const = default;
};

// Wire format, every number little-endian:
//   header   magic "ZEMW" (4 bytes), version 1 (u8), kind (u8), reserved 0 (u16),
//            body length (u32)
//   send/post body   seq (u32), number (u32), wParam (i64), lParam (i64),
//                    flags (u8, bit 0 = text present, other bits 0), text length in bytes (u16),
//                    text (UTF-8, at most kMaxAtomChars code points)
//   reply body       seq (u32), result (i64)
// The body length must be exactly what the fields take, so the header alone tells whether a
// frame is oversized.
inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr size_t kMessageBodyFixedSize = 27;
inline constexpr size_t kReplyBodySize = 12;
// Four bytes is the longest UTF-8 sequence a code point takes.
inline constexpr size_t kMaxTextBytes = kMaxAtomChars * 4;
inline constexpr size_t kMaxFrameSize = kFrameHeaderSize + kMessageBodyFixedSize + kMaxTextBytes;

enum class ParseStatus { Complete, Incomplete, Invalid };

struct ParseResult {
    ParseStatus status = ParseStatus::Incomplete;
    Frame frame;       // when Complete
    size_t size = 0;   // bytes the frame took from the input, when Complete
    std::string error; // when Invalid
};

// Reads the frame at the start of bytes. Incomplete means a valid beginning that needs more
// bytes; a bad header is Invalid as soon as its bytes are there, before any body arrives.
// Pure: no state, no allocation beyond the result, safe on any input.
ParseResult parseFrame(std::string_view bytes);

// The bytes of a frame. Encodes what it is given, also a text the parser would refuse, so that
// tests can build bad frames; a text longer than the length field can hold throws.
std::string encodeFrame(const Frame &frame);

} // namespace zem::messages
