/*
 * Turns frames into bytes and back, keeping no state between calls. The parser checks the magic,
 * then the header, then waits for the body, so a caller can run it again on a growing buffer and
 * drop the reported size after each complete frame. The encoder builds the body first because the
 * header carries its size. Both list the fields in the same order, so a change to one needs the
 * same change in the other.
 */
#include "platform/messages/Frame.h"

#include "platform/base/Text.h"

#include <stdexcept>

namespace zem::messages {

namespace {

constexpr char kMagic[4] = {'Z', 'E', 'M', 'W'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kTextPresent = 1;

// Going through the unsigned type makes the shifts bring in zeros for negative values. The lowest
// byte goes first on any host: the 16-bit value 0x0102 becomes 02 01.
template <typename T> void put(std::string &out, T value) {
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((u >> (8 * i)) & 0xFF);
}

// Does no bounds check: the caller must know that sizeof(T) bytes exist at pos.
template <typename T> T get(std::string_view bytes, size_t pos) {
    std::make_unsigned_t<T> u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<std::make_unsigned_t<T>>(
            static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(bytes[pos + i]))
            << (8 * i));
    return static_cast<T>(u);
}

ParseResult invalid(std::string error) {
    ParseResult r;
    r.status = ParseStatus::Invalid;
    r.error = std::move(error);
    return r;
}

} // namespace

ParseResult parseFrame(std::string_view bytes) {
    // Garbage is refused on its first bytes rather than after waiting for a header's worth.
    for (size_t i = 0; i < sizeof kMagic && i < bytes.size(); ++i)
        if (bytes[i] != kMagic[i])
            return invalid("bad magic");
    if (bytes.size() < kFrameHeaderSize)
        return {};

    auto version = get<uint8_t>(bytes, 4);
    auto kind = get<uint8_t>(bytes, 5);
    auto reserved = get<uint16_t>(bytes, 6);
    auto length = get<uint32_t>(bytes, 8);
    if (version != kVersion)
        return invalid("unknown version " + std::to_string(version));
    if (reserved != 0)
        return invalid("reserved header bits set");
    if (kind == static_cast<uint8_t>(FrameKind::Reply)) {
        if (length != kReplyBodySize)
            return invalid("bad reply length");
    } else if (kind == static_cast<uint8_t>(FrameKind::Send) ||
               kind == static_cast<uint8_t>(FrameKind::Post)) {
        if (length < kMessageBodyFixedSize)
            return invalid("message body too short");
        if (length > kMessageBodyFixedSize + kMaxTextBytes)
            return invalid("oversized frame");
    } else {
        return invalid("unknown frame kind " + std::to_string(kind));
    }
    // The subtraction cannot wrap, as a whole header is known to be here. The length is bounded by
    // now, so a frame waits for at most 12 + 27 + 1020 = 1059 bytes.
    if (bytes.size() - kFrameHeaderSize < length)
        return {};

    ParseResult r;
    r.status = ParseStatus::Complete;
    r.size = kFrameHeaderSize + length;
    r.frame.kind = static_cast<FrameKind>(kind);
    size_t p = kFrameHeaderSize;
    r.frame.seq = get<uint32_t>(bytes, p);
    if (r.frame.kind == FrameKind::Reply) {
        r.frame.result = get<int64_t>(bytes, p + 4);
        return r;
    }
    Message &m = r.frame.message;
    m.number = get<uint32_t>(bytes, p + 4);
    m.wParam = get<int64_t>(bytes, p + 8);
    m.lParam = get<int64_t>(bytes, p + 16);
    auto flags = get<uint8_t>(bytes, p + 24);
    auto textLength = get<uint16_t>(bytes, p + 25);
    if ((flags & ~kTextPresent) != 0)
        return invalid("unknown message flags");
    if (textLength != length - kMessageBodyFixedSize)
        return invalid("text length mismatch");
    // No text and empty text stay distinct: a clear flag leaves the optional unset, a set flag
    // with length 0 gives an empty string.
    if (!(flags & kTextPresent)) {
        if (textLength != 0)
            return invalid("text without its flag");
        return r;
    }
    std::string_view text = bytes.substr(p + kMessageBodyFixedSize, textLength);
    // The byte limit alone is too loose: 256 ASCII letters fit in 1020 bytes but are one character
    // too many.
    if (lengthChars(text) > kMaxAtomChars)
        return invalid("text longer than an atom");
    m.text = std::string(text);
    return r;
}

std::string encodeFrame(const Frame &frame) {
    std::string body;
    put(body, frame.seq);
    if (frame.kind == FrameKind::Reply) {
        put(body, frame.result);
    } else {
        const Message &m = frame.message;
        put(body, m.number);
        put(body, m.wParam);
        put(body, m.lParam);
        size_t textLength = m.text ? m.text->size() : 0;
        // Without this check the cast below would wrap, and 65536 bytes would be announced as 0.
        if (textLength > UINT16_MAX)
            throw std::length_error("message text too long to encode");
        put(body, static_cast<uint8_t>(m.text ? kTextPresent : 0));
        put(body, static_cast<uint16_t>(textLength));
        if (m.text)
            body += *m.text;
    }
    std::string out(kMagic, sizeof kMagic);
    put(out, kVersion);
    put(out, static_cast<uint8_t>(frame.kind));
    put(out, static_cast<uint16_t>(0));
    put(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

} // namespace zem::messages
