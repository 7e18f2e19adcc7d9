// Picture readers and writers, the unpacking of stored values and the RTF of descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <png.h>
#include <zlib.h>

#include "NemroFixture.h"
#include "PictureFiles.h"
#include "platform/base/Cp1250.h"
#include "platform/images/Images.h"
#include "platform/richedit/RichEdit.h"
#include "platform/zlib/Inflate.h"

using namespace zemtest;
using zem::images::decodeBmp;
using zem::images::decodePng;
using zem::images::encodeJpeg;
using zem::images::Image;
using zem::images::ImageError;

namespace {

using Pixels = std::vector<uint8_t>;

// The 3 x 2 picture most cases draw: red, green, blue over white, black, grey.
const Pixels kTrzyNaDwa = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};
const std::vector<uint32_t> kPaleta = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};

std::string bajty(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

std::string bgr(uint32_t c) {
    return bajty({int(c & 0xFF), int((c >> 8) & 0xFF), int(c >> 16)});
}

std::string wyrownany(std::string wiersz) {
    wiersz.resize((wiersz.size() + 3) / 4 * 4, '\0');
    return wiersz;
}

// Rows of the 3 x 2 picture in the order a bitmap stores them.
std::string wiersze24(bool odGory) {
    std::string gora = wyrownany(bgr(0xFF0000) + bgr(0x00FF00) + bgr(0x0000FF));
    std::string dol = wyrownany(bgr(0xFFFFFF) + bgr(0x000000) + bgr(0x808080));
    return odGory ? gora + dol : dol + gora;
}

std::string wiersze32(bool odGory) {
    auto px = [](uint32_t c) { return bgr(c) + bajty({0}); };
    std::string gora = px(0xFF0000) + px(0x00FF00) + px(0x0000FF);
    std::string dol = px(0xFFFFFF) + px(0x000000) + px(0x808080);
    return odGory ? gora + dol : dol + gora;
}

// Palette indexes 0 1 2 over 3 4 5, packed at the given depth.
std::string wierszeIndeksow(int bpp) {
    auto wiersz = [&](int a, int b, int c) {
        if (bpp == 8) return wyrownany(bajty({a, b, c}));
        return wyrownany(bajty({(a << 4) | b, c << 4})); // 4 bits
    };
    return wiersz(3, 4, 5) + wiersz(0, 1, 2);
}

Bmp bmp(int32_t w, int32_t h, uint16_t bpp, std::string piksele) {
    Bmp b;
    b.width = w;
    b.height = h;
    b.bpp = bpp;
    b.pixels = std::move(piksele);
    return b;
}

} // namespace

TEST(Bmp, ReadsTheCommonKinds) {
    Bmp core = bmp(3, 2, 8, wierszeIndeksow(8));
    core.headerSize = 12;
    core.palette = kPaleta;
    Bmp b8 = bmp(3, 2, 8, wierszeIndeksow(8));
    b8.palette = kPaleta;
    Bmp b4 = bmp(3, 2, 4, wierszeIndeksow(4));
    b4.palette = kPaleta;
    Bmp v5 = bmp(3, -2, 32, wiersze32(true));
    v5.headerSize = 124;
    // Masks after a plain header, in an order of their own: blue, red, green from the top byte.
    Bmp maski = bmp(3, 2, 32, "");
    maski.compression = 3;
    maski.masksAfterHeader = true;
    maski.masks[0] = 0x00FF0000;
    maski.masks[1] = 0x0000FF00;
    maski.masks[2] = 0xFF000000;
    for (uint32_t c : {0xFFFFFFu, 0x000000u, 0x808080u, 0xFF0000u, 0x00FF00u, 0x0000FFu})
        maski.pixels += le32((c >> 16) << 16 | ((c >> 8) & 0xFF) << 8 | (c & 0xFF) << 24);
    struct Case {
        const char* nazwa;
        Bmp plik;
    } cases[] = {
        {"24 bity od dołu", bmp(3, 2, 24, wiersze24(false))},
        {"24 bity od góry", bmp(3, -2, 24, wiersze24(true))},
        {"32 bity", bmp(3, 2, 32, wiersze32(false))},
        {"32 bity, nagłówek V5, od góry", v5},
        {"8 bitów", b8},
        {"8 bitów, nagłówek OS/2", core},
        {"4 bity", b4},
        {"32 bity z maskami", maski},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nazwa);
        Image img = decodeBmp(c.plik.bytes());
        EXPECT_EQ(img.width, 3u);
        EXPECT_EQ(img.height, 2u);
        EXPECT_EQ(img.rgb, kTrzyNaDwa);
    }
}

TEST(Bmp, OneBitPicturesAndPalettesShorterThanTheirDepth) {
    // 10 pixels in a row cross a byte; two colours only.
    Bmp b = bmp(10, 1, 1, wyrownany(bajty({0b10110000, 0b01000000})));
    b.palette = {0x000000, 0xFFFFFF};
    Image img = decodeBmp(b.bytes());
    std::string bity = "1011000001";
    ASSERT_EQ(img.rgb.size(), 30u);
    for (size_t i = 0; i < bity.size(); ++i)
        EXPECT_EQ(img.rgb[i * 3], bity[i] == '1' ? 255 : 0) << i;

    // An index past the palette shows black.
    Bmp krotka = bmp(2, 1, 8, wyrownany(bajty({0, 7})));
    krotka.palette = {0xFFFFFF};
    EXPECT_EQ(decodeBmp(krotka.bytes()).rgb, (Pixels{255, 255, 255, 0, 0, 0}));
}

TEST(Bmp, RunLengthPicturesLeaveSkippedPixelsWhite) {
    // 4 x 3, bottom row first: a run of two index-1 pixels and the line ends early; the middle
    // row in literal indexes 0 1 2 0; on the top row a move right by two, one pixel, end.
    Bmp rle8 = bmp(4, 3, 8, bajty({2, 1, 0, 0, 0, 4, 0, 1, 2, 0, 0, 0, 0, 2, 2, 0, 1, 2, 0, 1}));
    rle8.compression = 1;
    rle8.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    const uint8_t W = 255;
    Pixels oczekiwane8 = {W,   W,   W, W, W,   W, 0, 0, 255, W,   W, W,  // top
                          255, 0,   0, 0, 255, 0, 0, 0, 255, 255, 0, 0,  // middle
                          0,   255, 0, 0, 255, 0, W, W, W,   W,   W, W}; // bottom
    EXPECT_EQ(decodeBmp(rle8.bytes()).rgb, oczekiwane8);

    // 6 x 1: a run of three alternating nibbles, then three literal nibbles, end.
    Bmp rle4 = bmp(6, 1, 4, bajty({3, 0x12, 0, 3, 0x20, 0x10, 0, 1}));
    rle4.compression = 2;
    rle4.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    EXPECT_EQ(decodeBmp(rle4.bytes()).rgb,
              (Pixels{0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 255, 0, 0, 0, 255, 0}));
}

TEST(Bmp, AnAlphaMaskComposesOntoWhite) {
    Bmp b = bmp(3, 1, 32, le32(0x00FF0000) + le32(0xFF00FF00) + le32(0x800000FF));
    b.headerSize = 108;
    b.compression = 3;
    b.masks[0] = 0x00FF0000;
    b.masks[1] = 0x0000FF00;
    b.masks[2] = 0x000000FF;
    b.masks[3] = 0xFF000000;
    EXPECT_EQ(decodeBmp(b.bytes()).rgb, (Pixels{255, 255, 255, 0, 255, 0, 127, 127, 255}));
}

TEST(Bmp, RefusesWhatItCannotReadWithoutTouchingMemoryBeyondTheData) {
    std::string dobry = bmp(3, 2, 24, wiersze24(false)).bytes();
    Bmp b16 = bmp(3, 2, 16, std::string(16, '\0'));
    Bmp jpeg = bmp(3, 2, 24, wiersze24(false));
    jpeg.compression = 4;
    Bmp os2v2 = bmp(3, 2, 24, wiersze24(false));
    os2v2.headerSize = 64;
    Bmp olbrzym = bmp(100000, 100000, 24, "");
    Bmp dlugi = bmp(20000, 1, 24, std::string(60000, '\0'));
    Bmp pusty = bmp(0, 2, 24, "");
    Bmp bezPalety = bmp(3, 2, 8, "");
    Bmp rleBezKonca = bmp(4, 2, 8, bajty({2, 1, 0, 0}));
    rleBezKonca.compression = 1;
    rleBezKonca.palette = {0};
    Bmp dziurawaMaska = bmp(1, 1, 32, le32(0));
    dziurawaMaska.compression = 3;
    dziurawaMaska.masksAfterHeader = true;
    dziurawaMaska.masks[0] = 0x00FF00FF;
    dziurawaMaska.masks[1] = 0x0000FF00;
    dziurawaMaska.masks[2] = 0x000000FF;
    std::string daleko = dobry;
    daleko.replace(10, 4, le32(1u << 30));
    std::string krotkiNaglowek = dobry.substr(0, 40);
    struct Case {
        const char* nazwa;
        std::string dane;
        const char* powod;
    } cases[] = {
        {"nie BMP", "PK\x03\x04 whatever", "nagłówka pliku"},
        {"16 bitów", b16.bytes(), "16 bitów na piksel"},
        {"kompresja JPEG", jpeg.bytes(), "kompresja 4"},
        {"nagłówek OS/2 2.x", os2v2.bytes(), "nagłówek (64"},
        {"urwane piksele", dobry.substr(0, dobry.size() - 1), "za mało danych"},
        {"100000 x 100000", olbrzym.bytes(), "za duży"},
        {"za szeroki", dlugi.bytes(), "za duży"},
        {"bez szerokości", pusty.bytes(), "wymiary"},
        {"bez palety", bezPalety.bytes(), "palety"},
        {"RLE bez końca", rleBezKonca.bytes(), "urwane"},
        {"maska nieciągła", dziurawaMaska.bytes(), "ciągła"},
        {"piksele poza plikiem", daleko, "poza plikiem"},
        {"nagłówek urwany", krotkiNaglowek, "poza plikiem"},
        {"sam podpis", "BM", "nagłówka pliku"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nazwa);
        try {
            decodeBmp(c.dane);
            ADD_FAILURE() << "read";
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.powod), std::string::npos) << e.what();
        }
    }
}

namespace {

Png png(uint32_t w, uint32_t h, int typ, int glebia, std::vector<std::string> wiersze) {
    Png p;
    p.width = w;
    p.height = h;
    p.colorType = typ;
    p.bitDepth = glebia;
    p.rows = std::move(wiersze);
    return p;
}

void bliskie(const Pixels& a, const Pixels& b, int tolerancja) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tolerancja) << "byte " << i;
}

} // namespace

TEST(Png, ReadsEveryKindAndComposesTransparencyOntoWhite) {
    Png paleta = png(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {bajty({0, 1, 2})});
    paleta.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    paleta.transparency = bajty({0, 255});
    Png przeplot = png(3, 3, PNG_COLOR_TYPE_RGB, 8, {});
    Pixels przeplotOczekiwane;
    for (int y = 0; y < 3; ++y) {
        std::string w;
        for (int x = 0; x < 3; ++x) {
            int v[3] = {x * 100, y * 100, 50};
            for (int k : v) {
                w += static_cast<char>(k);
                przeplotOczekiwane.push_back(static_cast<uint8_t>(k));
            }
        }
        przeplot.rows.push_back(w);
    }
    przeplot.interlaced = true;
    struct Case {
        const char* nazwa;
        Png plik;
        Pixels oczekiwane;
        int tolerancja;
    } cases[] = {
        {"RGB",
         png(2, 1, PNG_COLOR_TYPE_RGB, 8, {bajty({255, 0, 0, 1, 2, 3})}),
         {255, 0, 0, 1, 2, 3},
         0},
        {"RGBA",
         png(3, 1, PNG_COLOR_TYPE_RGBA, 8, {bajty({0, 0, 0, 0, 9, 8, 7, 255, 0, 0, 0, 128})}),
         {255, 255, 255, 9, 8, 7, 127, 127, 127},
         1},
        {"paleta z przezroczystością", paleta, {255, 255, 255, 0, 255, 0, 0, 0, 255}, 0},
        {"szarość 8",
         png(2, 1, PNG_COLOR_TYPE_GRAY, 8, {bajty({0, 200})}),
         {0, 0, 0, 200, 200, 200},
         0},
        {"szarość 16",
         png(2, 1, PNG_COLOR_TYPE_GRAY, 16, {bajty({0x80, 0x80, 0xFF, 0xFF})}),
         {128, 128, 128, 255, 255, 255},
         1},
        {"szarość z alfą",
         png(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {bajty({10, 255, 10, 0})}),
         {10, 10, 10, 255, 255, 255},
         0},
        {"RGB 16",
         png(1, 1, PNG_COLOR_TYPE_RGB, 16, {bajty({0xFF, 0xFF, 0x80, 0x80, 0, 0})}),
         {255, 128, 0},
         1},
        {"szarość 1 bit",
         png(8, 1, PNG_COLOR_TYPE_GRAY, 1, {bajty({0b10000001})}),
         {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255},
         0},
        {"z przeplotem", przeplot, przeplotOczekiwane, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nazwa);
        Image img = decodePng(c.plik.bytes());
        EXPECT_EQ(img.width, c.plik.width);
        EXPECT_EQ(img.height, c.plik.height);
        bliskie(img.rgb, c.oczekiwane, c.tolerancja);
    }
}

TEST(Png, RefusesDamagedPicturesAndHugeHeaders) {
    std::string dobry =
        png(2, 2, PNG_COLOR_TYPE_RGB, 8, {std::string(6, 'a'), std::string(6, 'b')}).bytes();
    std::string zlaSuma = dobry;
    zlaSuma[29] = static_cast<char>(zlaSuma[29] ^ 1); // the CRC of IHDR
    std::string olbrzym = dobry;
    // IHDR of 20000 x 20000 with its CRC made right, so that only the size is wrong.
    olbrzym.replace(16, 8, std::string("\x00\x00\x4e\x20\x00\x00\x4e\x20", 8));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(olbrzym.data() + 12), 17);
    olbrzym.replace(
        29, 4,
        bajty({int(crc >> 24), int((crc >> 16) & 0xFF), int((crc >> 8) & 0xFF), int(crc & 0xFF)}));
    struct Case {
        const char* nazwa;
        std::string dane;
    } cases[] = {
        {"suma kontrolna", zlaSuma},        {"urwany", dobry.substr(0, dobry.size() - 20)},
        {"sam podpis", dobry.substr(0, 8)}, {"pusty", ""},
        {"nie PNG", "GIF89a...."},          {"20000 x 20000", olbrzym},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nazwa);
        EXPECT_THROW(decodePng(c.dane), ImageError);
    }
}

TEST(Jpeg, ABaselineColourPictureOfQualityNinety) {
    Image img;
    img.width = 40;
    img.height = 30;
    for (uint32_t i = 0; i < img.width * img.height; ++i)
        img.rgb.insert(img.rgb.end(), {200, 40, 90});
    auto jpeg = readJpeg(encodeJpeg(img, 90));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 40u);
    EXPECT_EQ(jpeg->height, 30u);
    EXPECT_EQ(jpeg->components, 3);
    EXPECT_FALSE(jpeg->progressive);
    // Quality 90 scales the standard luminance table to a fifth: its first entry 16 becomes 3.
    EXPECT_EQ(jpeg->firstLuminanceQuantizer, 3);
    bliskie(Pixels(jpeg->rgb.begin(), jpeg->rgb.begin() + 3), Pixels{200, 40, 90}, 4);

    Image zly;
    zly.width = 2;
    zly.height = 2;
    zly.rgb.resize(5);
    EXPECT_THROW(encodeJpeg(zly, 90), ImageError);
}

TEST(Inflate, ReadsExactlyTheStatedSize) {
    std::string dane;
    for (int i = 0; i < 300000; ++i) dane += static_cast<char>(i * 7 % 251);
    std::string packed = zlibPacked(dane);
    std::string zepsuty = packed;
    zepsuty[2] = 0x07; // a final block of the reserved type
    struct Case {
        const char* nazwa;
        std::string packed;
        size_t rozmiar;
        std::optional<std::string> wynik;
    } cases[] = {
        {"cały", packed, dane.size(), dane},
        {"mniej niż jest", packed, 1000, dane.substr(0, 1000)},
        {"więcej niż jest", packed, dane.size() + 1, std::nullopt},
        {"urwany strumień", packed.substr(0, packed.size() / 2), dane.size(), std::nullopt},
        {"zepsuty strumień", zepsuty, dane.size(), std::nullopt},
        {"nie zlib", "BM not packed at all", 10, std::nullopt},
        {"pusty", "", 10, std::nullopt},
        {"coś za strumieniem", packed + "garbage", dane.size(), dane},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nazwa);
        auto wynik = zem::zlib::inflateExactly(c.packed, c.rozmiar);
        ASSERT_EQ(wynik.has_value(), c.wynik.has_value());
        if (wynik) {
            EXPECT_TRUE(*wynik == *c.wynik);
        }
    }
}

namespace {

const char* const kPolski = "Zażółć gęślą jaźń.\r\nZAŻÓŁĆ GĘŚLĄ JAŹŃ – „cytat” 5 €";

} // namespace

TEST(Rtf, AnyReaderGetsTheTextBack) {
    struct Case {
        const char* nazwa;
        std::string tekst;
        std::string czytany;
    } cases[] = {
        {"polski", kPolski, "Zażółć gęślą jaźń.\nZAŻÓŁĆ GĘŚLĄ JAŹŃ – „cytat” 5 €"},
        {"pusty", "", ""},
        {"nawiasy i ukośniki", "{\\rtf1 \\par} C:\\dir\\{x}", "{\\rtf1 \\par} C:\\dir\\{x}"},
        {"końce linii", "a\r\nb\rc\nd\r\n", "a\nb\nc\nd\n"},
        {"puste linie i spacje", "\n  wcięte\n\n", "\n  wcięte\n\n"},
        {"tabulator i sterujące",
         "a\tb\x01\x7f"
         "c",
         "a\tbc"},
        {"spoza kodowania", "日本 ñ 😀", "日本 ñ 😀"},
        {"zepsute UTF-8", "a\xC3(b", "a\uFFFD(b"},
    };
    zem::richedit::Font font;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nazwa);
        std::string rtf = zem::richedit::plainTextToRtf(c.tekst, font);
        for (char ch : rtf) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << rtf;
        EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1250", 0), 0u);
        EXPECT_EQ(readRtfText(rtf), c.czytany) << rtf;
    }
}

TEST(Rtf, TheDocumentIsInTheConfiguredFont) {
    zem::richedit::Font font;
    font.face = "Times New Roman";
    font.size = 12;
    font.bold = font.italic = font.underline = font.strikeOut = true;
    font.red = 255;
    font.blue = 16;
    std::string rtf = zem::richedit::plainTextToRtf("x", font);
    for (const char* s :
         {"{\\fonttbl{\\f0\\fnil\\fcharset238 Times New Roman;}}",
          "{\\colortbl ;\\red255\\green0\\blue16;}", "\\cf1\\f0\\fs24\\b\\i\\ul\\strike x"})
        EXPECT_NE(rtf.find(s), std::string::npos) << s << "\n" << rtf;
    EXPECT_EQ(rtf.find("\\b0"), std::string::npos);

    // A name cannot end the font table early, and an impossible size falls back to 8 points.
    font = {};
    font.face = "Zły;{font}";
    font.size = 0;
    rtf = zem::richedit::plainTextToRtf("x", font);
    EXPECT_NE(rtf.find("\\fcharset238 Z\\'b3y\\{font\\};}"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("\\fs16 x"), std::string::npos) << rtf;
}

// LibreOffice, when it is installed, as a real reader: the text of a Polish description comes
// back the same.
TEST(Rtf, LibreOfficeReadsThePolishText) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no soffice (LibreOffice) installed";
    namespace fs = std::filesystem;
    fs::path dir = fs::path(tempDir()) / "rtf";
    fs::create_directories(dir);
    std::ofstream(dir / "opis.rtf", std::ios::binary)
        << zem::richedit::plainTextToRtf(kPolski, zem::richedit::Font{});
    std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                      "' soffice --headless --convert-to 'txt:Text (encoded):UTF8' opis.rtf "
                      ">/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "opis.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string tekst = s.str();
    if (tekst.rfind("\xEF\xBB\xBF", 0) == 0) tekst.erase(0, 3);
    while (!tekst.empty() && (tekst.back() == '\n' || tekst.back() == '\r')) tekst.pop_back();
    // Paragraphs come back as lines.
    std::string oczekiwany = kPolski;
    oczekiwany.replace(oczekiwany.find("\r\n"), 2, "\n");
    EXPECT_EQ(tekst, oczekiwany);
}
