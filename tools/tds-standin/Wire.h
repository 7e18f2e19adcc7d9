#pragma once

// The byte-level pieces of SQL Server's protocol (TDS) that the stand-in needs: little-endian
// reading and writing, UTF-16 and the single-byte code page of a Polish collation (CP1250).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zem::tds {

// A request the stand-in cannot read: the connection is closed, as SQL Server does.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a message (the payload of one or more packets) front to back.
class Reader {
public:
    explicit Reader(std::string_view data) : d_(data) {}
    size_t left() const { return d_.size() - pos_; }
    size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ >= d_.size(); }
    uint8_t u8() { return static_cast<uint8_t>(take(1)[0]); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    uint64_t u64() { return le(8); }
    std::string_view bytes(size_t n) { return take(n); }
    void skip(size_t n) { take(n); }
    uint8_t peek() const {
        if (atEnd()) throw ProtocolError("message ends early");
        return static_cast<uint8_t>(d_[pos_]);
    }
    // Text of n UTF-16 code units, as UTF-8.
    std::string ucs2(size_t chars);

private:
    std::string_view take(size_t n) {
        if (n > left()) throw ProtocolError("message ends early");
        auto s = d_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    uint64_t le(int n) {
        auto s = take(static_cast<size_t>(n));
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | static_cast<uint8_t>(s[static_cast<size_t>(i)]);
        return v;
    }
    std::string_view d_;
    size_t pos_ = 0;
};

// Appends little-endian values and texts to a message.
struct Writer {
    std::string out;
    void u8(uint32_t v) { out.push_back(static_cast<char>(v & 0xff)); }
    void u16(uint32_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void u16be(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32be(uint32_t v) {
        u16be(v >> 16);
        u16be(v & 0xffff);
    }
    void bytes(std::string_view s) { out.append(s); }
    // B_VARCHAR: a count of characters in one byte, then UTF-16.
    void bvarchar(std::string_view utf8);
    // US_VARCHAR: the count in two bytes.
    void usvarchar(std::string_view utf8);
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
};

std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view s);
// Bytes of UTF-16LE.
std::string utf16Bytes(std::string_view utf8);
// Characters not in CP1250 become "?", as SQL Server stores them in a varchar column.
std::string toCp1250(std::string_view utf8);
std::string fromCp1250(std::string_view s);
// Characters (code points) of a UTF-8 text.
size_t utf8Length(std::string_view s);

} // namespace zem::tds
