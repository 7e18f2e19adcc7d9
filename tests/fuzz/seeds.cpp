// Writes the starting inputs of the fuzz targets into DIR/bmp, DIR/png, DIR/inflate, DIR/rtf,
// DIR/infoblob, DIR/cmdline, DIR/magazyny and DIR/frame.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

#include "PictureFiles.h"
#include "platform/messages/Frame.h"

namespace fs = std::filesystem;
using namespace zemtest;
using namespace std::string_literals;

namespace {

void zapisz(const fs::path& dir, const std::string& nazwa, const std::string& dane) {
    fs::create_directories(dir);
    std::ofstream(dir / nazwa, std::ios::binary) << dane;
}

std::string wiersze(int w, int h, int bpp) {
    size_t stride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
    std::string s;
    for (size_t i = 0; i < stride * static_cast<size_t>(h); ++i)
        s += static_cast<char>(i * 37 % 251);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    fs::path dir = argv[1];
    std::vector<uint32_t> paleta;
    for (uint32_t i = 0; i < 16; ++i) paleta.push_back(i * 0x0F0F0F);
    int n = 0;
    for (uint16_t bpp : {1, 4, 8, 24, 32}) {
        for (int32_t h : {3, -3}) {
            Bmp b;
            b.width = 5;
            b.height = h;
            b.bpp = bpp;
            if (bpp <= 8) b.palette = paleta;
            b.pixels = wiersze(5, 3, bpp);
            zapisz(dir / "bmp", "bmp" + std::to_string(n++), b.bytes());
        }
    }
    Bmp rle8;
    rle8.width = 6;
    rle8.height = 3;
    rle8.bpp = 8;
    rle8.compression = 1;
    rle8.palette = paleta;
    rle8.pixels = std::string("\x03\x01\x00\x00\x00\x03\x01\x02\x03\x00\x00\x02\x01\x01"
                              "\x02\x05\x00\x01",
                              18);
    zapisz(dir / "bmp", "rle8", rle8.bytes());
    Bmp rle4 = rle8;
    rle4.bpp = 4;
    rle4.compression = 2;
    rle4.pixels = std::string("\x04\x12\x00\x03\x12\x30\x00\x00\x02\x34\x00\x01", 12);
    zapisz(dir / "bmp", "rle4", rle4.bytes());
    Bmp v5;
    v5.width = 2;
    v5.height = 2;
    v5.bpp = 32;
    v5.headerSize = 124;
    v5.compression = 3;
    v5.masks[0] = 0x00FF0000;
    v5.masks[1] = 0x0000FF00;
    v5.masks[2] = 0x000000FF;
    v5.masks[3] = 0xFF000000;
    v5.pixels = wiersze(2, 2, 32);
    zapisz(dir / "bmp", "v5", v5.bytes());
    Bmp core;
    core.width = 3;
    core.height = 2;
    core.bpp = 8;
    core.headerSize = 12;
    core.palette = paleta;
    core.pixels = wiersze(3, 2, 8);
    zapisz(dir / "bmp", "core", core.bytes());

    struct Rodzaj {
        int typ, glebia, kanaly;
        bool przeplot;
    } rodzaje[] = {{PNG_COLOR_TYPE_RGB, 8, 3, false},   {PNG_COLOR_TYPE_RGBA, 8, 4, false},
                   {PNG_COLOR_TYPE_GRAY, 16, 1, false}, {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, false},
                   {PNG_COLOR_TYPE_RGB, 16, 3, true},   {PNG_COLOR_TYPE_GRAY, 1, 1, false},
                   {PNG_COLOR_TYPE_PALETTE, 4, 1, true}};
    n = 0;
    for (const auto& r : rodzaje) {
        Png p;
        p.width = 4;
        p.height = 3;
        p.colorType = r.typ;
        p.bitDepth = r.glebia;
        p.interlaced = r.przeplot;
        size_t bajty = (static_cast<size_t>(p.width) * r.kanaly * r.glebia + 7) / 8;
        for (uint32_t y = 0; y < p.height; ++y)
            p.rows.push_back(std::string(bajty, static_cast<char>(0x35 * (y + 1))));
        if (r.typ == PNG_COLOR_TYPE_PALETTE) {
            p.palette = paleta;
            p.transparency = std::string("\x00\x80", 2);
        }
        zapisz(dir / "png", "png" + std::to_string(n++), p.bytes());
    }

    std::string dane;
    for (int i = 0; i < 3000; ++i) dane += static_cast<char>(i % 7 == 0 ? i : 'a');
    std::string rozmiar = {static_cast<char>(dane.size() & 0xFF),
                           static_cast<char>((dane.size() >> 8) & 0xFF), 0};
    zapisz(dir / "inflate", "whole", rozmiar + zlibPacked(dane));
    zapisz(dir / "inflate", "short", std::string("\x10\x00\x00", 3) + zlibPacked(dane));

    zapisz(dir / "rtf", "polski", "Arial\0Zażółć gęślą jaźń\r\n{nawias} C:\\katalog\ttab\n😀"s);
    zapisz(dir / "rtf", "pusty", "");

    zapisz(
        dir / "infoblob", "pelny",
        "C_CENY_IMPORT_DETAL=1,c_ceny_import_zakup=x,C_CENY_IMPORT_A=,\"C_OPIS_FONT=Arial,10,1,0\","
        "C_ATRYBUT_ZDJECIA=zdjęcie,C_ZDJECIA_ZGODNA_NAZWA=1,C_OPIS_TOWARU_DO=0,"
        "C_TOWARY_SYNC_ARCH=2,C_KONTRAH_SYNC_ARCH=abc,C_FAKTURY_BUFOR=1,"
        "C_FAKTURY_NIE_IMPORTUJ_OPERATORA=TAK");
    zapisz(dir / "infoblob", "cudzyslowy", " \t\"A=\"\"b, c\"\"\" ,,\r\nB=1 C=2,");
    zapisz(dir / "infoblob", "font", "Arial,10");
    zapisz(dir / "cmdline", "pelna",
           "-tarpov\0-DBHOST=127.0.0.1/3050:\0-DBPATH=/var/lib/a=b/\0-dbfile=nemro.fdb\0-ID=7\0"
           "-SHOW=1"s);
    zapisz(dir / "cmdline", "krotka", "-TARPOV=x\0-id=12\0-ID=13"s);
    zapisz(dir / "magazyny", "lista", " MAG1, mag1 ,\"MAG 2\",,Магазин,ŁÓDŹ");
    zapisz(dir / "magazyny", "przecinek", ",");
    using namespace zem::messages;
    zapisz(dir / "frame", "send", encodeFrame({FrameKind::Send, 1, {0x0403, 550, 12345, {}}, 0}));
    zapisz(dir / "frame", "tekst",
           encodeFrame({FrameKind::Post, 2, {1034, 0, 5, "Zażółć"}, 0}) +
               encodeFrame({FrameKind::Reply, 3, {}, 6666}));
    zapisz(dir / "frame", "odpowiedz", encodeFrame({FrameKind::Reply, 7, {}, -1}));
    return 0;
}
