// The stage of goods pictures and descriptions: one picture and/or one formatted description per
// Optima goods item, sent to Nemro through SP_IMPORTUJTOWARYZDJECIA.
#include <cmath>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/Error.h"
#include "platform/base/Text.h"
#include "platform/images/Images.h"
#include "platform/richedit/RichEdit.h"
#include "platform/zlib/Inflate.h"
#include "stages/Etapy.h"

namespace zem {

namespace {

constexpr int kStrona = 500;
// A stored value this large did not come whole through the original driver's BLOB limit.
constexpr int kMaksSpakowany = 999996;
// Unpacked pictures are refused beyond this size, so that a few packed bytes that claim a huge
// original cannot make the stage unpack gigabytes.
constexpr int kMaksRozpakowany = 128 << 20;
constexpr int kBitZdjec = 1 << 7, kBitOpisow = 1 << 8, kBitWszystkieDane = 1 << 16;
const std::string kCrLf = "\r\n";

struct TTowarOpis {
    std::string NazwaPliku;
    std::string NazwaZalacznika;
    std::string NazwaTowaru;
    int RozmiarOryginalny = 0;
    int RozmiarSpakowany = 0;
    int RzeczywistaWielkosc = 0;
    int RozmiarBlob = 0;
    std::string KodAtrybutu;
    int IdTowar = -1;
    std::string Zdjecie;
    std::string OpisRtf;
};

// RozmiarBlob is not reset: a row whose picture is not read shows the size of the last one read.
void WyczyscOpis(TTowarOpis& r) {
    r.NazwaPliku.clear();
    r.KodAtrybutu.clear();
    r.OpisRtf.clear();
    r.RozmiarOryginalny = 0;
    r.RozmiarSpakowany = 0;
    r.IdTowar = -1;
    r.Zdjecie.clear();
}

std::string OpisZalacznika(const TTowarOpis& r) {
    return fmt::format("Nazwa: {}\r\nNazwaZał: {}\r\nTowar: {}\r\nAtrybut: {}\r\n"
                       "Rozmiar (o/k): {}/{}/{}/{}",
                       r.NazwaPliku, r.NazwaZalacznika, r.NazwaTowaru, r.KodAtrybutu,
                       r.RozmiarOryginalny, r.RozmiarSpakowany, r.RzeczywistaWielkosc,
                       r.RozmiarBlob);
}

richedit::Font CzcionkaOpisu(const TFont& f) {
    richedit::Font c;
    c.face = f.Name;
    c.size = f.Size;
    c.bold = f.Style & TFont::fsBold;
    c.italic = f.Style & TFont::fsItalic;
    c.underline = f.Style & TFont::fsUnderline;
    c.strikeOut = f.Style & TFont::fsStrikeOut;
    // A colour is 0x00BBGGRR; the system colours (the window text among them) have the high
    // byte set and stand for black here.
    auto kolor = static_cast<uint32_t>(f.Color);
    if ((kolor & 0xFF000000u) != 0xFF000000u) {
        c.red = static_cast<uint8_t>(kolor);
        c.green = static_cast<uint8_t>(kolor >> 8);
        c.blue = static_cast<uint8_t>(kolor >> 16);
    }
    return c;
}

std::string TekstRtf(const std::string& tekst, const richedit::Font& czcionka) {
    return richedit::plainTextToRtf(tekst, czcionka);
}

std::string BmpNaJpg(const std::string& bajty) {
    return images::encodeJpeg(images::decodeBmp(bajty), 90);
}

std::string PngNaJpg(const std::string& bajty) {
    return images::encodeJpeg(images::decodePng(bajty), 90);
}

// The file name with its last four characters (the extension) replaced by ".jpg".
std::string NazwaJpg(const std::string& nazwa) {
    size_t n = lengthChars(nazwa);
    return cutChars(nazwa, n > 4 ? n - 4 : 0) + ".jpg";
}

int WyslijZdjecie(fb::StoredProc& sp, int /*IdSystemu*/, const TOpcjeGImp& o, const TTowarOpis& r) {
    sp.setInput(0, r.IdTowar);
    sp.setInput(1, r.Zdjecie.empty() ? Value() : Value::bytes(r.Zdjecie));
    sp.setInput(2, r.OpisRtf);
    sp.setInput(3, o.IdOperatora);
    sp.setInput(4, o.OpcjeAktualizacji);
    sp.execute();
    int wynik = sp.output("OAKCJA").asInt();
    sp.close();
    return wynik;
}

struct Liczniki {
    int nowe = 0, stare = 0, zaktualizowane = 0, bledne = 0;
};

} // namespace

void TEtapy::ImportujZdjeciaOpisy() {
    auto& o = w.opcje;
    if (!o.ImportZdjec && !o.ImportOpisow) return;
    if (o.OpcjeAktualizacji & kBitWszystkieDane) o.OpcjeAktualizacji |= kBitZdjec | kBitOpisow;
    if (!o.ImportZdjec) o.OpcjeAktualizacji &= ~kBitZdjec;
    if (!o.ImportOpisow) o.OpcjeAktualizacji &= ~kBitOpisow;

    Liczniki razem;
    int64_t razemWierszy = 0;
    int64_t razemMs = 0;
    richedit::Font czcionka;
    // The stage's own statement: the single-goods imports between its rows leave it alone, and
    // it stays prepared from one page to the next.
    std::unique_ptr<odbc::Statement> zapytanie;
    try {
        czcionka = CzcionkaOpisu(o.OpisFont ? *o.OpisFont : TFont{});
        zapytanie = std::make_unique<odbc::Statement>(w.dbOptima);
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(3): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
        return;
    }
    auto& q = *zapytanie;

    if (o.ImportZdjec && o.ImportOpisow)
        w.Loguj("Rozpoczynam import zdjęć i opisów do towarów...");
    else if (o.ImportZdjec)
        w.Loguj("Rozpoczynam import zdjęć towarów...");
    else
        w.Loguj("Rozpoczynam import opisów do towarów...");
    if (o.ZdjeciaZgodnaNazwa) w.Loguj("  - tylko taka sama nazwa jak towaru");
    if (!o.AtrybutZdjecia.empty()) w.Loguj("  - kod atrybutu: " + o.AtrybutZdjecia);

    bool przerwany = false;
    try {
        q.setSql(ZapytanieZdjec(o.AtrybutZdjecia, o.ZdjeciaZgodnaNazwa));
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
        przerwany = true;
    }

    TTowarOpis rec;
    std::string bufor;
    std::string blad;
    std::optional<int> ostatniWyslany;
    int ostatniNumer = 0;
    int wierszeStrony = kStrona;
    while (!przerwany && wierszeStrony == kStrona) {
        Liczniki strona;
        wierszeStrony = 0;
        uint32_t start = 0;
        try {
            q.close();
            q.setParam("RowNumber", ostatniNumer);
            if (!o.AtrybutZdjecia.empty()) q.setParam("AtrybutZdjecia", o.AtrybutZdjecia);
            w.OtworzZapytanie(q, "", "    ");
            start = GetTickCount();
        } catch (const std::exception& e) {
            w.ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
            w.Terminate();
            przerwany = true;
            break;
        }
        try {
            for (; !q.eof(); q.next()) {
                if (w.Terminated()) {
                    przerwany = true;
                    break;
                }
                WyczyscOpis(rec);
                blad.clear();
                RozpocznijTransakcje(w.dmZem.Transaction);
                ++wierszeStrony;

                ostatniNumer = q.field("RowNumber").asInt();
                rec.NazwaPliku = q.field("DAB_NazwaPliku").asString();
                rec.NazwaZalacznika = q.field("DAB_Nazwa").asString();
                rec.NazwaTowaru = q.field("Twr_Nazwa").asString();
                rec.RozmiarOryginalny = q.field("DAB_Rozmiar").asInt();
                rec.RozmiarSpakowany = q.field("DAB_RozmiarWartosci").asInt();
                rec.RzeczywistaWielkosc = q.field("RzeczywistaWielkosc").asInt();
                rec.KodAtrybutu = q.field("DeA_Kod").asString();
                int idTowaru = q.field("Twr_TwrID").asInt();
                rec.IdTowar = ImportujTowary(idTowaru);

                // Only the first usable picture of a goods item is sent.
                if (ostatniWyslany == idTowaru) continue;

                bool uzyteczny = false;
                if (rec.IdTowar >= 1) {
                    try {
                        if (o.ImportOpisow) {
                            rec.OpisRtf = TekstRtf(q.field("Twr_Opis").asString(), czcionka);
                            uzyteczny = true;
                        }
                        if (o.ImportZdjec && q.field("JestZdjecie").asInt() == 1) {
                            uzyteczny = false;
                            if (rec.RozmiarSpakowany >= kMaksSpakowany) {
                                blad = joinWord(blad,
                                                "Przekroczona wielkość spakowanego pola:" + kCrLf +
                                                    OpisZalacznika(rec),
                                                kCrLf);
                            } else {
                                bufor = q.field("DAB_Wartosc").asBytes();
                                rec.RozmiarBlob = static_cast<int>(bufor.size());
                                if (rec.RozmiarSpakowany < 0)
                                    throw Error(fmt::format("Ujemna wielkość pola: {}",
                                                            rec.RozmiarSpakowany));
                                bufor.resize(static_cast<size_t>(rec.RozmiarSpakowany), '\0');
                                if (rec.RozmiarOryginalny == 0) {
                                    rec.Zdjecie = bufor;
                                    uzyteczny = true;
                                } else {
                                    std::optional<std::string> rozpakowane;
                                    if (rec.RozmiarOryginalny > 0 &&
                                        rec.RozmiarOryginalny <= kMaksRozpakowany)
                                        rozpakowane = zlib::inflateExactly(
                                            bufor, static_cast<size_t>(rec.RozmiarOryginalny));
                                    if (rozpakowane) {
                                        rec.Zdjecie = std::move(*rozpakowane);
                                        uzyteczny = true;
                                    } else {
                                        blad = joinWord(blad,
                                                        "Błąd podczas dekompresji strumienia:" +
                                                            kCrLf + OpisZalacznika(rec),
                                                        kCrLf);
                                    }
                                }
                                if (uzyteczny && !rec.Zdjecie.empty()) {
                                    const std::string& z = rec.Zdjecie;
                                    if (z.size() > 4 && z[0] == 'B' && z[1] == 'M') {
                                        rec.NazwaPliku = NazwaJpg(rec.NazwaPliku);
                                        rec.Zdjecie = BmpNaJpg(z);
                                    } else if (z.compare(0, 4, "\x89PNG") == 0) {
                                        rec.NazwaPliku = NazwaJpg(rec.NazwaPliku);
                                        rec.Zdjecie = PngNaJpg(z);
                                    }
                                }
                            }
                        }
                    } catch (const std::exception&) {
                        uzyteczny = false;
                        blad = joinWord(
                            blad, "Błąd przetwarzania opisu/zdjęcia:" + kCrLf + OpisZalacznika(rec),
                            kCrLf);
                    }
                }

                if (uzyteczny) {
                    ostatniWyslany = idTowaru;
                    int wynik = WyslijZdjecie(w.dmZem.IBSPTZ, 2, o, rec);
                    const char* znacznik = nullptr;
                    switch (wynik) {
                    case 0:
                        ++strona.nowe;
                        znacznik = "DOD: ";
                        break;
                    case 1:
                        ++strona.zaktualizowane;
                        znacznik = "AKT: ";
                        break;
                    case 2:
                        ++strona.stare;
                        znacznik = "STA: ";
                        break;
                    case 9:
                        znacznik = "TEST: ";
                        break;
                    default:
                        break;
                    }
                    if (znacznik)
                        w.LogujSzczegoly(znacznik + rec.NazwaPliku + " " + rec.NazwaTowaru);
                } else {
                    ++strona.bledne;
                    w.LogujSzczegoly("Błąd: " + blad);
                    w.LogujOdrzut(blad);
                }
            }
            if (przerwany) break;
            ZatwierdzTransakcje(w.dmZem.Transaction);
            if (!w.Terminated()) {
                w.Loguj(
                    fmt::format("    Nowych: {}, starych (bez zmian): {}, zaktualizowanych: {}, "
                                "błędnych: {}",
                                strona.nowe, strona.stare, strona.zaktualizowane, strona.bledne));
                razem.nowe += strona.nowe;
                razem.stare += strona.stare;
                razem.zaktualizowane += strona.zaktualizowane;
                razem.bledne += strona.bledne;
                razemWierszy += wierszeStrony;
                razemMs += GetTickCount() - start;
            }
        } catch (const std::exception& e) {
            WycofajTransakcje(w.dmZem.Transaction);
            w.ZglosBlad(fmt::format("Wyjątek(1): {}\r\n{}", KontekstPomocy(e), e.what()));
            w.Terminate();
            przerwany = true;
        }
    }

    try {
        if (!w.Terminated()) {
            w.Loguj(fmt::format("Nowych: {}, starych (bez zmian): {}, zaktualizowanych: {}, "
                                "błędnych: {}",
                                razem.nowe, razem.stare, razem.zaktualizowane, razem.bledne));
            if (razemMs != 0)
                w.Loguj(fmt::format(" {} rekordów/s", static_cast<int64_t>(std::nearbyint(
                                                          static_cast<double>(razemWierszy) *
                                                          1000.0 / static_cast<double>(razemMs)))));
            q.close();
        }
        if (!przerwany) w.Loguj("");
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(3): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
    }
}

} // namespace zem
