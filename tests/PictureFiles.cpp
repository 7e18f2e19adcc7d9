/*
 * Makes picture files in memory and reads others back. The BMP writer lays out its headers by hand
 * from le16 and le32, the PNG writer drives libpng into a string, and zlibPacked yields a bare
 * zlib stream. In the other direction readJpeg decodes to RGB along with a few header facts, and
 * readRtfText reduces RTF to UTF-8 text. The functions share no state. The writers emit fields as
 * given, so header values and pixel data have to agree already.
 */
#include "PictureFiles.h"

#include <cctype>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "platform/base/Cp1250.h"

namespace zemtest {

std::string le16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

std::string Bmp::bytes() const {
    std::string h;
    if (headerSize == 12) {
        h = le32(12) + le16(static_cast<uint16_t>(width)) + le16(static_cast<uint16_t>(height)) +
            le16(1) + le16(bpp);
    } else {
        h = le32(headerSize) + le32(static_cast<uint32_t>(width)) +
            le32(static_cast<uint32_t>(height)) + le16(1) + le16(bpp) + le32(compression) +
            le32(static_cast<uint32_t>(pixels.size())) + le32(2835) + le32(2835) +
            le32(static_cast<uint32_t>(palette.size())) + le32(0);
        // The fields so far fill 40 bytes, so three masks land at 40 to 51 and the fourth at 52 to
        // 55; the resize pads the rest, such as 52 zero bytes of a 108-byte header.
        if (headerSize >= 52)
            for (int i = 0; i < 3; ++i) h += le32(masks[i]);
        if (headerSize >= 56) h += le32(masks[3]);
        h.resize(headerSize, '\0');
        // Added after the resize, so these masks lie behind the header: with headerSize 40, h
        // grows to 52 bytes while its size field still says 40.
        if (masksAfterHeader)
            for (int i = 0; i < 3; ++i) h += le32(masks[i]);
    }
    std::string pal;
    // A colour 0x112233 is stored as 33 22 11 00; with the 12-byte header the entries have three
    // bytes, without the zero.
    for (uint32_t c : palette) {
        pal += static_cast<char>(c & 0xFF);
        pal += static_cast<char>((c >> 8) & 0xFF);
        pal += static_cast<char>((c >> 16) & 0xFF);
        if (headerSize != 12) pal += '\0';
    }
    // Pixels start behind the 14-byte file header, h and the palette: a 40-byte header with two
    // colours gives 14 + 40 + 8 = 62.
    auto off = static_cast<uint32_t>(14 + h.size() + pal.size());
    return "BM" + le32(off + static_cast<uint32_t>(pixels.size())) + le32(0) + le32(off) + h + pal +
           pixels;
}

namespace {

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

} // namespace

std::string Png::bytes() const {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendToString, nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    for (uint32_t c : palette)
        pal.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8),
                       static_cast<png_byte>(c)});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    if (!transparency.empty())
        png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(transparency.data()),
                     static_cast<int>(transparency.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // libpng wants writable row pointers and bytes() is const, so it gets a copy. png_write_image
    // reads one pointer for each of the height rows, and goes over them several times when
    // interlaced, so rows must hold at least height full rows.
    std::vector<std::string> copy = rows;
    for (auto& r : copy) pointers.push_back(reinterpret_cast<png_bytep>(r.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string zlibPacked(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

namespace {

struct ReadJob {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf jump;
};

void jumpBack(j_common_ptr cinfo) {
    std::longjmp(static_cast<ReadJob*>(cinfo->client_data)->jump, 1);
}

// Only plain data lives in this frame, as the library may jump back into it.
bool decompress(ReadJob* job, const std::string* bytes, Jpeg* out) {
    job->cinfo.err = jpeg_std_error(&job->err);
    job->err.error_exit = jumpBack;
    // setjmp returns 0 on the way in and 1 after jumpBack, so an error the library raises while
    // decoding ends up here and becomes false.
    if (setjmp(job->jump)) {
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    jpeg_create_decompress(&job->cinfo);
    job->cinfo.client_data = job;
    jpeg_mem_src(&job->cinfo, reinterpret_cast<const unsigned char*>(bytes->data()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(&job->cinfo, TRUE);
    out->width = job->cinfo.image_width;
    out->height = job->cinfo.image_height;
    out->components = job->cinfo.num_components;
    out->progressive = job->cinfo.progressive_mode;
    out->firstLuminanceQuantizer = job->cinfo.quant_tbl_ptrs[0]->quantval[0];
    // Has to come after jpeg_read_header, which sets the default, and before
    // jpeg_start_decompress. It gives three bytes a pixel even for a grey file, whose components
    // is 1.
    job->cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&job->cinfo);
    out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        JSAMPROW row =
            out->rgb.data() + static_cast<size_t>(job->cinfo.output_scanline) * out->width * 3;
        jpeg_read_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return true;
}

} // namespace

std::optional<Jpeg> readJpeg(const std::string& bytes) {
    ReadJob job{};
    Jpeg out;
    if (!decompress(&job, &bytes, &out)) return std::nullopt;
    return out;
}

std::string readRtfText(const std::string& rtf) {
    struct Stan {
        int uc = 1;
        bool pomijaj = false;
    };
    // A group starts with a copy of the state around it, and '}' brings the outer state back. A
    // '}' without a partner empties the stack and ends the reading.
    std::vector<Stan> stos{{}};
    std::u32string tekst;
    int doPominiecia = 0;
    auto znak = [&](char32_t c) {
        if (doPominiecia > 0) {
            --doPominiecia;
            return;
        }
        if (!stos.back().pomijaj) tekst += c;
    };
    size_t i = 0;
    while (i < rtf.size()) {
        char c = rtf[i++];
        if (c == '{') {
            stos.push_back(stos.back());
        } else if (c == '}') {
            stos.pop_back();
            if (stos.empty()) break;
        } else if (c == '\r' || c == '\n') {
        } else if (c != '\\') {
            znak(static_cast<unsigned char>(c));
        } else if (rtf[i] == '\\' || rtf[i] == '{' || rtf[i] == '}') {
            znak(static_cast<unsigned char>(rtf[i++]));
        } else if (rtf[i] == '\'') {
            std::string b(1, static_cast<char>(std::stoi(rtf.substr(i + 1, 2), nullptr, 16)));
            i += 3;
            std::string u = zem::cp1250ToUtf8(b);
            size_t p = 0;
            znak(zem::nextCodePoint(u, p));
        } else if (rtf[i] == '*') {
            ++i;
            stos.back().pomijaj = true;
        } else {
            // A control word is letters, an optional signed number and at most one space, which
            // belongs to the word and not to the text.
            std::string slowo;
            while (i < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[i])))
                slowo += rtf[i++];
            std::string liczba;
            if (i < rtf.size() &&
                (rtf[i] == '-' || std::isdigit(static_cast<unsigned char>(rtf[i]))))
                do liczba += rtf[i++];
                while (i < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[i])));
            if (i < rtf.size() && rtf[i] == ' ') ++i;
            if (slowo.empty()) {
                ++i; // a control symbol
                continue;
            }
            // A whole control word counts as one fallback character and is not carried out.
            if (doPominiecia > 0) {
                --doPominiecia;
                continue;
            }
            if (slowo == "par")
                znak('\n');
            else if (slowo == "tab")
                znak('\t');
            else if (slowo == "uc")
                stos.back().uc = std::stoi(liczba);
            else if (slowo == "u") {
                // The number is a signed 16-bit value: -10179 becomes 55357, or 0xD83D, the first
                // half of a surrogate pair.
                int n = std::stoi(liczba);
                if (!stos.back().pomijaj) tekst += static_cast<char32_t>(n < 0 ? n + 65536 : n);
                doPominiecia = stos.back().uc;
            } else if (slowo == "fonttbl" || slowo == "colortbl" || slowo == "stylesheet" ||
                       slowo == "info")
                stos.back().pomijaj = true;
        }
    }
    // Surrogate pairs back into characters, then UTF-8.
    std::string out;
    for (size_t k = 0; k < tekst.size(); ++k) {
        char32_t cp = tekst[k];
        // 0xD83D and 0xDE00 join to 0x10000 + 0xF400 + 0x200 = 0x1F600; the ++k uses up the second
        // half.
        if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < tekst.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (tekst[++k] - 0xDC00);
        zem::appendUtf8(out, cp);
    }
    return out;
}

} // namespace zemtest
