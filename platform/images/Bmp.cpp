// Our own reader of Windows bitmaps. Every field of the headers is checked against the data
// before it is used: offsets and sizes come from the picture, and the picture from anyone.
#include <algorithm>
#include <array>
#include <bit>

#include <fmt/format.h>

#include "platform/images/Images.h"

namespace zem::images {

// The sides are tested before the product, so width * height is formed only from sides within
// kMaxSide. The decoder calls this before it sizes the pixel buffer, which bounds the memory a
// header can ask for.
void checkDimensions(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0)
        throw ImageError(fmt::format("Obraz bez pikseli ({} x {})", width, height));
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        throw ImageError(fmt::format("Obraz za duży ({} x {})", width, height));
}

namespace {

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;
constexpr size_t kFileHeader = 14;

// Multi-byte values are put together low byte first, so the bytes 34 12 read as 0x1234 on any
// machine. The readers check nothing themselves: the caller must have had has() confirm the range.
struct Bytes {
    std::string_view d;
    // Subtracting avoids the sum off + n, which could wrap. With 100 bytes, offset 98 and length
    // 4, the first test passes and the second compares 4 with 2 and fails.
    bool has(uint64_t off, uint64_t n) const { return off <= d.size() && n <= d.size() - off; }
    uint8_t u8(size_t off) const { return static_cast<uint8_t>(d[off]); }
    uint16_t u16(size_t off) const { return static_cast<uint16_t>(u8(off) | u8(off + 1) << 8); }
    uint32_t u32(size_t off) const {
        return static_cast<uint32_t>(u16(off)) | static_cast<uint32_t>(u16(off + 2)) << 16;
    }
    int32_t i32(size_t off) const { return static_cast<int32_t>(u32(off)); }
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // Accepts one unbroken group of set bits, the only shape get() can shift and scale. 0x00FF0000
    // gives shift 16 and 8 bits, and 0xFF matches; 0x00F0F000 gives shift 12 and 8 bits, but 0xF0F
    // is not 0xFF, so it throws. A zero mask is allowed and leaves a channel without bits.
    static Channel of(uint32_t mask) {
        Channel c;
        c.mask = mask;
        if (mask == 0) return c;
        c.shift = std::countr_zero(mask);
        c.bits = std::popcount(mask);
        // A full 32-bit mask has its own case because shifting 1u by 32 is undefined.
        if ((mask >> c.shift) != (c.bits == 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1))
            throw ImageError(fmt::format("BMP: maska kolorów {:#010x} nie jest ciągła", mask));
        return c;
    }
    // Wide channels keep their top 8 bits; narrow ones are stretched so that full scale becomes
    // 255: in 5 bits, 31 gives 255 and 16 gives 16 * 255 / 31 = 131.
    uint8_t get(uint32_t px) const {
        if (bits == 0) return 0;
        uint32_t v = (px & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
        return static_cast<uint8_t>(v * 255u / ((1u << bits) - 1u));
    }
};

// Blends a colour onto white; the 127 rounds to the nearest value. Alpha 255 returns c unchanged,
// alpha 0 gives 255, and black at alpha 128 gives (255 * 127 + 127) / 255 = 127.
uint8_t over(uint8_t c, uint8_t alpha) {
    return static_cast<uint8_t>((c * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// Holds the state of one picture: decode() sets the format, palette and channels, then the row or
// run reader writes the pixels. The input is a view, so its bytes must outlive the decoder.
// decode() moves the image out, so an object serves for one call.
class Decoder {
public:
    explicit Decoder(std::string_view data) : in_{data} {}

    Image decode() {
        // These 18 bytes reach to the end of the header size at 14, so the two reads below stay
        // inside the data.
        if (!in_.has(0, kFileHeader + 4) || in_.d[0] != 'B' || in_.d[1] != 'M')
            throw ImageError("BMP: brak nagłówka pliku");
        uint32_t offBits = in_.u32(10);
        uint32_t headerSize = in_.u32(kFileHeader);
        // Once the whole declared header is known to be present, the fixed offsets read in the
        // branches below need no check of their own.
        if (!in_.has(kFileHeader, headerSize))
            throw ImageError(fmt::format("BMP: nagłówek ({} bajtów) poza plikiem", headerSize));
        // 64 bits wide, so that even the lowest 32-bit height can be negated below without
        // overflow.
        int64_t width = 0, height = 0;
        uint32_t compression = BI_RGB, colorsUsed = 0;
        size_t entrySize = 4;
        uint32_t masks[4] = {0, 0, 0, 0};
        size_t h = kFileHeader;
        if (headerSize == 12) {
            // OS/2 and Windows 2 core header: 16-bit dimensions, three-byte palette entries.
            width = in_.u16(h + 4);
            height = in_.u16(h + 6);
            bpp_ = in_.u16(h + 10);
            entrySize = 3;
        } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
                   headerSize == 124) {
            width = in_.i32(h + 4);
            height = in_.i32(h + 8);
            bpp_ = in_.u16(h + 14);
            compression = in_.u32(h + 16);
            colorsUsed = in_.u32(h + 32);
            if (headerSize >= 52)
                for (int i = 0; i < 3; ++i) masks[i] = in_.u32(h + 40 + 4 * static_cast<size_t>(i));
            if (headerSize >= 56) masks[3] = in_.u32(h + 52);
        } else {
            throw ImageError(fmt::format("BMP: nieobsługiwany nagłówek ({} bajtów)", headerSize));
        }
        if (width <= 0 || height == 0)
            throw ImageError(fmt::format("BMP: nieprawidłowe wymiary {} x {}", width, height));
        topDown_ = height < 0;
        uint64_t absHeight = static_cast<uint64_t>(height < 0 ? -height : height);
        checkDimensions(static_cast<uint64_t>(width), absHeight);
        img_.width = static_cast<uint32_t>(width);
        img_.height = static_cast<uint32_t>(absHeight);

        // Past this switch bpp_ is 1, 4, 8, 24 or 32, which the palette size and the bit
        // arithmetic of decodeRows rely on.
        bool supported = false;
        switch (compression) {
        case BI_RGB:
            supported = bpp_ == 1 || bpp_ == 4 || bpp_ == 8 || bpp_ == 24 || bpp_ == 32;
            break;
        case BI_RLE8:
            supported = bpp_ == 8;
            break;
        case BI_RLE4:
            supported = bpp_ == 4;
            break;
        case BI_BITFIELDS:
            supported = bpp_ == 32;
            break;
        default:
            break;
        }
        if (!supported)
            throw ImageError(fmt::format("BMP: nieobsługiwany rodzaj obrazu ({} bitów na piksel, "
                                         "kompresja {})",
                                         bpp_, compression));

        size_t afterHeader = h + headerSize;
        if (compression == BI_BITFIELDS && headerSize == 40) {
            // The three masks follow a plain info header.
            if (!in_.has(afterHeader, 12)) throw ImageError("BMP: maski kolorów poza plikiem");
            for (int i = 0; i < 3; ++i)
                masks[i] = in_.u32(afterHeader + 4 * static_cast<size_t>(i));
            afterHeader += 12;
        }
        if (bpp_ <= 8) readPalette(afterHeader, offBits, colorsUsed, entrySize);
        if (compression == BI_BITFIELDS) {
            for (int i = 0; i < 4; ++i) channels_[i] = Channel::of(masks[i]);
        } else if (bpp_ == 32) {
            // The fourth byte of a pixel is ignored here: the empty alpha channel makes decodeRows
            // treat the picture as opaque.
            channels_ = {Channel::of(0x00FF0000), Channel::of(0x0000FF00), Channel::of(0x000000FF),
                         Channel{}};
        }

        if (offBits > in_.d.size()) throw ImageError("BMP: dane obrazu poza plikiem");
        if (compression == BI_RLE8 || compression == BI_RLE4) {
            // What the runs skip stays white, as a transparent pixel would.
            img_.rgb.assign(static_cast<size_t>(img_.width) * img_.height * 3, 255);
            decodeRle(offBits, compression == BI_RLE4);
        } else {
            img_.rgb.resize(static_cast<size_t>(img_.width) * img_.height * 3);
            decodeRows(offBits);
        }
        return std::move(img_);
    }

private:
    void readPalette(size_t at, uint32_t offBits, uint32_t colorsUsed, size_t entrySize) {
        uint32_t full = 1u << bpp_;
        // Zero or an oversized count means a full palette, which also keeps n within the 256
        // entries of palette_.
        uint32_t n = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
        // Some writers claim a full palette and store fewer entries before the pixels: take
        // what is there.
        size_t end = offBits > at && offBits <= in_.d.size() ? offBits : in_.d.size();
        // With at 54, end 454 and four-byte entries there is room for 100, so a claimed 256
        // becomes 100 and indexes from 100 up fall past the palette.
        uint64_t room = at <= end ? (end - at) / entrySize : 0;
        if (room == 0) throw ImageError("BMP: brak palety kolorów");
        n = static_cast<uint32_t>(std::min<uint64_t>(room, n));
        paletteSize_ = n;
        for (uint32_t i = 0; i < n; ++i) {
            size_t e = at + i * entrySize;
            palette_[i] = {in_.u8(e + 2), in_.u8(e + 1), in_.u8(e)};
        }
    }

    // Rows are stored bottom first unless topDown_ is set: at height 10, file row 0 lands on image
    // row 9. The caller must keep x and fileRow inside the picture.
    uint8_t* pixel(uint32_t x, uint32_t fileRow) {
        uint32_t y = topDown_ ? fileRow : img_.height - 1 - fileRow;
        return &img_.rgb[(static_cast<size_t>(y) * img_.width + x) * 3];
    }

    void putIndex(uint32_t x, uint32_t fileRow, uint32_t index) {
        // An index past the palette shows black, as Windows draws it.
        Rgb c = index < paletteSize_ ? palette_[index] : Rgb{};
        uint8_t* p = pixel(x, fileRow);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    void decodeRows(size_t off) {
        // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
        // = 4 units, so 16 bytes with one unused.
        uint64_t stride = (static_cast<uint64_t>(img_.width) * bpp_ + 31) / 32 * 4;
        // This one check covers every row, padding included, so the reads in the loops below go
        // unchecked.
        if (!in_.has(off, stride * img_.height))
            throw ImageError(fmt::format("BMP: za mało danych obrazu ({} z {} bajtów)",
                                         in_.d.size() - off, stride * img_.height));
        bool alpha = channels_[3].bits != 0;
        for (uint32_t row = 0; row < img_.height; ++row) {
            size_t r = off + static_cast<size_t>(row * stride);
            for (uint32_t x = 0; x < img_.width; ++x) {
                if (bpp_ <= 8) {
                    size_t bit = static_cast<size_t>(x) * bpp_;
                    // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 starts at bit
                    // 12, so byte 1 with shift 0, the low nibble.
                    unsigned shift = 8 - bpp_ - static_cast<unsigned>(bit % 8);
                    uint32_t index = (in_.u8(r + bit / 8) >> shift) & ((1u << bpp_) - 1);
                    putIndex(x, row, index);
                } else if (bpp_ == 24) {
                    size_t s = r + static_cast<size_t>(x) * 3;
                    uint8_t* p = pixel(x, row);
                    p[0] = in_.u8(s + 2);
                    p[1] = in_.u8(s + 1);
                    p[2] = in_.u8(s);
                } else {
                    uint32_t px = in_.u32(r + static_cast<size_t>(x) * 4);
                    uint8_t* p = pixel(x, row);
                    uint8_t a = alpha ? channels_[3].get(px) : 255;
                    for (int i = 0; i < 3; ++i) p[i] = over(channels_[i].get(px), a);
                }
            }
        }
    }

    // Each pass consumes at least two bytes, so the loop ends at the last row, at the end mark or
    // by throwing when data runs out. Pixels beyond the right edge are dropped and do not wrap; x
    // stays at the edge until an end of line or a later row resets it by mark.
    void decodeRle(size_t pos, bool rle4) {
        const uint32_t w = img_.width, h = img_.height;
        uint32_t x = 0, row = 0;
        auto put = [&](uint32_t index) {
            if (x < w) putIndex(x, row, index);
            ++x;
        };
        while (row < h) {
            if (!in_.has(pos, 2)) throw ImageError("BMP: dane RLE urwane");
            uint32_t count = in_.u8(pos), value = in_.u8(pos + 1);
            pos += 2;
            if (count > 0) {
                // A run of one index, or of two alternating nibbles.
                for (uint32_t i = 0; i < count && x < w; ++i)
                    put(rle4 ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
                continue;
            }
            if (value == 0) { // end of line
                x = 0;
                ++row;
            } else if (value == 1) { // end of picture
                return;
            } else if (value == 2) { // move right and down
                if (!in_.has(pos, 2)) throw ImageError("BMP: dane RLE urwane");
                // Clamping keeps x at most w; a row moved past the picture is caught by the loop
                // condition before anything is drawn.
                x = std::min(x + in_.u8(pos), w);
                row += in_.u8(pos + 1);
                pos += 2;
            } else { // literal indexes, padded to a 16-bit boundary
                // Five nibbles take (5 + 1) / 2 = 3 bytes, padded to 4.
                size_t bytes = rle4 ? (value + 1) / 2 : value;
                size_t padded = bytes + (bytes & 1);
                if (!in_.has(pos, padded)) throw ImageError("BMP: dane RLE urwane");
                for (uint32_t i = 0; i < value && x < w; ++i) {
                    uint8_t b = in_.u8(pos + (rle4 ? i / 2 : i));
                    put(rle4 ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
                }
                // Skips the whole padded block even when the edge cut the drawing short, so the
                // next pair is read from the right place.
                pos += padded;
            }
        }
    }

    Bytes in_;
    Image img_;
    unsigned bpp_ = 0;
    bool topDown_ = false;
    std::array<Rgb, 256> palette_{};
    uint32_t paletteSize_ = 0;
    // Red, green, blue, alpha, in the order of the masks.
    std::array<Channel, 4> channels_{};
};

} // namespace

Image decodeBmp(std::string_view data) {
    return Decoder(data).decode();
}

} // namespace zem::images
