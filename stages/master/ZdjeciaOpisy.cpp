// The stage of goods pictures and descriptions: one picture and/or one formatted description per
// Optima goods item, sent to Nemro through SP_IMPORTUJTOWARYZDJECIA.
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/Error.h"
#include "platform/base/Text.h"
#include "platform/images/Images.h"
#include "platform/richedit/RichEdit.h"
#include "platform/zlib/Inflate.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/TabelaEtapow.h"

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

// What the stage reads of the pictures statement's rows.
const TKolumny kKolumnyZdjec = {
    {"RowNumber", TOdczyt::Liczba},
    {"Twr_TwrID", TOdczyt::Liczba},
    {"Twr_Nazwa", TOdczyt::Tekst},
    {"Twr_Opis", TOdczyt::Tekst},
    {"JestZdjecie", TOdczyt::Liczba},
    {"DAB_Rozmiar", TOdczyt::Liczba},
    {"DAB_RozmiarWartosci", TOdczyt::Liczba},
    {"RzeczywistaWielkosc", TOdczyt::Liczba},
    {"DAB_Wartosc", TOdczyt::Dane},
    {"DAB_Nazwa", TOdczyt::Tekst},
    {"DAB_NazwaPliku", TOdczyt::Tekst},
    {"DeA_Kod", TOdczyt::Tekst},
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

// One more reason why the row cannot be sent, with the attachment it concerns.
void DopiszBlad(std::string& blad, const char* powod, const TTowarOpis& r) {
    blad = joinWord(blad, powod + kCrLf + OpisZalacznika(r), kCrLf);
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

// The columns every row has; returns the Optima goods id.
int CzytajWiersz(const odbc::Statement& q, TTowarOpis& r) {
    const int idTowaru = q.field("Twr_TwrID").asInt();
    r.NazwaPliku = q.field("DAB_NazwaPliku").asString();
    r.NazwaZalacznika = q.field("DAB_Nazwa").asString();
    r.NazwaTowaru = q.field("Twr_Nazwa").asString();
    r.RozmiarOryginalny = q.field("DAB_Rozmiar").asInt();
    r.RozmiarSpakowany = q.field("DAB_RozmiarWartosci").asInt();
    r.RzeczywistaWielkosc = q.field("RzeczywistaWielkosc").asInt();
    r.KodAtrybutu = q.field("DeA_Kod").asString();
    return idTowaru;
}

// The stored value as Optima declares it: cut or padded to its stored size, unpacked when it was
// packed. False, with the reason added to `blad`, when it cannot be used.
bool CzytajZdjecie(const odbc::Statement& q, TTowarOpis& r, std::string& bufor, std::string& blad) {
    if (r.RozmiarSpakowany >= kMaksSpakowany) {
        DopiszBlad(blad, "Przekroczona wielkość spakowanego pola:", r);
        return false;
    }
    bufor = q.field("DAB_Wartosc").asBytes();
    r.RozmiarBlob = static_cast<int>(bufor.size());
    if (r.RozmiarSpakowany < 0)
        throw Error(fmt::format("Ujemna wielkość pola: {}", r.RozmiarSpakowany));
    bufor.resize(static_cast<size_t>(r.RozmiarSpakowany), '\0');
    if (r.RozmiarOryginalny == 0) {
        r.Zdjecie = bufor;
        return true;
    }
    std::optional<std::string> rozpakowane;
    if (r.RozmiarOryginalny > 0 && r.RozmiarOryginalny <= kMaksRozpakowany)
        rozpakowane = zlib::inflateExactly(bufor, static_cast<size_t>(r.RozmiarOryginalny));
    if (!rozpakowane) {
        DopiszBlad(blad, "Błąd podczas dekompresji strumienia:", r);
        return false;
    }
    r.Zdjecie = std::move(*rozpakowane);
    return true;
}

// BMP and PNG pictures travel as JPEG, under a file name that says so; the name changes first,
// so that a picture that fails to convert is reported under it.
void ZdjecieNaJpg(TTowarOpis& r) {
    const std::string& z = r.Zdjecie;
    if (z.size() > 4 && z[0] == 'B' && z[1] == 'M') {
        r.NazwaPliku = NazwaJpg(r.NazwaPliku);
        r.Zdjecie = BmpNaJpg(z);
    } else if (z.compare(0, 4, "\x89PNG") == 0) {
        r.NazwaPliku = NazwaJpg(r.NazwaPliku);
        r.Zdjecie = PngNaJpg(z);
    }
}

// Fills what the row sends: the description when descriptions are imported, the picture when
// pictures are and the row has one (then the picture decides). Whether the row can be sent; any
// failure in it makes the row unusable, with its reason added to `blad`.
bool WypelnijZdjecieOpis(const odbc::Statement& q, const TOpcjeGImp& o,
                         const richedit::Font& czcionka, TTowarOpis& r, std::string& bufor,
                         std::string& blad) {
    bool uzyteczny = false;
    try {
        if (o.ImportOpisow) {
            r.OpisRtf = TekstRtf(q.field("Twr_Opis").asString(), czcionka);
            uzyteczny = true;
        }
        if (o.ImportZdjec && q.field("JestZdjecie").asInt() == 1) {
            uzyteczny = CzytajZdjecie(q, r, bufor, blad);
            if (uzyteczny) ZdjecieNaJpg(r);
        }
    } catch (const std::exception&) {
        DopiszBlad(blad, "Błąd przetwarzania opisu/zdjęcia:", r);
        return false;
    }
    return uzyteczny;
}

// The inputs of SP_IMPORTUJTOWARYZDJECIA, by name in their declared order.
std::vector<TWejscie> WejsciaZdjecia(const TOpcjeGImp& o, const TTowarOpis& r) {
    return {
        {"AIDTOWAR", r.IdTowar},
        {"AZDJECIE", r.Zdjecie.empty() ? Value() : Value::bytes(r.Zdjecie)},
        {"AOPISRTF", r.OpisRtf},
        {"AIDOPERATORA", o.IdOperatora},
        {"AOPCJE_AKTUALIZACJI", o.OpcjeAktualizacji},
    };
}

enum LicznikZdjec { kNowych, kStarych, kZaktualizowanych, kBlednych, kLicznikowZdjec };

std::string LiniaZdjecia(const char* znacznik, const TTowarOpis& r) {
    return znacznik + r.NazwaPliku + " " + r.NazwaTowaru;
}

// 3 (Nemro does not know the goods item) is counted and logged nowhere.
const TWynik<TTowarOpis> kWynikiZdjecia[] = {
    {0, kNowych, [](const TTowarOpis& r, const TOdpowiedz&) { return LiniaZdjecia("DOD: ", r); },
     nullptr},
    {1, kZaktualizowanych,
     [](const TTowarOpis& r, const TOdpowiedz&) { return LiniaZdjecia("AKT: ", r); }, nullptr},
    {2, kStarych, [](const TTowarOpis& r, const TOdpowiedz&) { return LiniaZdjecia("STA: ", r); },
     nullptr},
    {9, -1, [](const TTowarOpis& r, const TOdpowiedz&) { return LiniaZdjecia("TEST: ", r); },
     nullptr},
};

std::string LiniaLicznikow(const std::vector<long long>& l) {
    return fmt::format("Nowych: {}, starych (bez zmian): {}, zaktualizowanych: {}, błędnych: {}",
                       l[kNowych], l[kStarych], l[kZaktualizowanych], l[kBlednych]);
}

std::string TytulEtapu(const TOpcjeGImp& o) {
    if (o.ImportZdjec && o.ImportOpisow) return "Rozpoczynam import zdjęć i opisów do towarów...";
    if (o.ImportZdjec) return "Rozpoczynam import zdjęć towarów...";
    return "Rozpoczynam import opisów do towarów...";
}

// The update bits of a part the run does not import are not the run's to give; the change
// stays for the rest of the run.
void UstawOpcjeAktualizacji(TOpcjeGImp& o) {
    if (o.OpcjeAktualizacji & kBitWszystkieDane) o.OpcjeAktualizacji |= kBitZdjec | kBitOpisow;
    if (!o.ImportZdjec) o.OpcjeAktualizacji &= ~kBitZdjec;
    if (!o.ImportOpisow) o.OpcjeAktualizacji &= ~kBitOpisow;
}

// A row of the stage in its turn: the picture attribute sent, or the reasons a row was rejected
// for; the Optima goods id names either in a failure's report.
struct TWierszZdjecia {
    TTowarOpis Opis;
    int IdOptimy = -1;
    std::string Blad;
};

// Every goods item with each of its picture attributes, in pages of the statement's row
// numbers; of an item's rows the first usable one is sent. The stage has no hooks and does not
// move the progress; a page is one transaction.
class TEtapZdjec : public TEtapRekordow<TWierszZdjecia> {
public:
    explicit TEtapZdjec(TEtapy& e)
        : TEtapRekordow(e.w, OpisEtapu(Krok::ZdjeciaOpisy), e.w.dmZem.IBSPTZ, ""), e_(e),
          czcionka_(CzcionkaOpisu(e.w.opcje.OpisFont ? *e.w.opcje.OpisFont : TFont{})),
          q_(e.w.dbOptima) {
        Transakcja.Rodzaj = TTransakcja::KazdyWiersz;
        Wyglad.Tytul = TytulEtapu(e.w.opcje);
        Wyglad.Wciecie = "    ";
        Strony = {kStrona, false};
        Licznikow = kLicznikowZdjec;
    }

private:
    void Przygotuj() override {
        const auto& o = w.opcje;
        if (o.ZdjeciaZgodnaNazwa) w.Loguj("  - tylko taka sama nazwa jak towaru");
        if (!o.AtrybutZdjecia.empty()) w.Loguj("  - kod atrybutu: " + o.AtrybutZdjecia);
        q_.setSql(ZapytanieZdjec(o.AtrybutZdjecia, o.ZdjeciaZgodnaNazwa));
    }

    odbc::Statement& Zapytanie() override { return q_; }

    // A page that cannot be set or opened is the stage's failure, not one of its rows'.
    bool UstawStrone(odbc::Statement& q) override {
        JakoBladEtapu([&] { ustaw(q, ostatniNumer_); });
        return true;
    }

    void OtworzStrone(odbc::Statement& q, const std::function<void()>& otworz) override {
        JakoBladEtapu([&] { TEtap::OtworzStrone(q, otworz); });
    }

    bool NastepnaStrona(odbc::Statement& strona, odbc::Statement& nastepna) override {
        if (!PelnaStrona(strona)) return false;
        nastepna.setSql(strona.sql());
        ustaw(nastepna, PoleOstatniegoWiersza(strona, "RowNumber").asInt());
        return true;
    }

    void ustaw(odbc::Statement& q, int poNumerze) {
        q.setParam("RowNumber", poNumerze);
        if (!w.opcje.AtrybutZdjecia.empty()) q.setParam("AtrybutZdjecia", w.opcje.AtrybutZdjecia);
    }

    // The row starts from what the previous row left.
    void PrzedWierszem() override { WyczyscOpis(r_); }

    bool Wiersz(const odbc::Statement& q) override {
        ostatniNumer_ = q.field("RowNumber").asInt();
        idOptimy_ = CzytajWiersz(q, r_);
        // A goods item Nemro does not know yet is imported on the spot.
        r_.IdTowar = e_.ImportujTowary(idOptimy_);
        // Only the first usable picture of a goods item is sent.
        if (ostatniWyslany_ == idOptimy_) {
            zapamietaj();
            return true;
        }
        std::string blad;
        if (r_.IdTowar >= 1 && WypelnijZdjecieOpis(q, w.opcje, czcionka_, r_, bufor_, blad))
            wyslij();
        else
            odrzuc(std::move(blad));
        return true;
    }

    // The outcome lines and a failure report name the row: its picture and description,
    // already in the call, need not wait in memory twice.
    void zapamietaj() {
        r_.Zdjecie.clear();
        r_.OpisRtf.clear();
    }

    void wyslij() {
        ostatniWyslany_ = idOptimy_;
        auto wejscia = WejsciaZdjecia(w.opcje, r_);
        zapamietaj();
        Wiersze.Wyslij(std::move(wejscia), {r_, idOptimy_, {}});
    }

    // An unusable row is counted and rejected with its reasons, in its turn among the outcomes
    // of the rows before it; a row without a Nemro goods item, or with nothing to send
    // (pictures only, and it has none), has none, and its rejected-record line is empty.
    void odrzuc(std::string blad) {
        zapamietaj();
        Wiersze.Dolacz({{}, idOptimy_, std::move(blad)});
    }

    void Wynik(const TWierszZdjecia& r, const TOdpowiedz* odp) override {
        if (odp) {
            ObsluzWynik<TTowarOpis>(w, kWynikiZdjecia, stat.LicznikiStrony, r.Opis, *odp);
            return;
        }
        ++stat.LicznikiStrony[kBlednych];
        w.LogujSzczegoly("Błąd: " + r.Blad);
        w.LogujOdrzut(r.Blad);
    }

    // The page's end commits its transaction, whatever its length.
    bool ZatwierdzPoWierszu(long long) override { return false; }

    void PoStronie(const TStatystykaEtapu& s) override {
        w.Loguj("    " + LiniaLicznikow(s.LicznikiStrony));
    }

    void Podsumowanie(const TStatystykaEtapu& s) override {
        w.Loguj(LiniaLicznikow(s.Liczniki));
        // Timed through each page's commit and page lines, as this stage always has been.
        if (s.CzasZZatwierdzeniem != 0)
            w.Loguj(fmt::format(" {} rekordów/s", Tempo(s.Wierszy, s.CzasZZatwierdzeniem,
                                                        Zaokraglenie::DoParzystej)));
        q_.close();
    }

    // The report's message follows its help context on a line of its own; the statement has no
    // goods code, so the goods item is named by its name.
    TBlad PrzyBledzie(const TWierszZdjecia* r) override {
        TBlad b;
        b.Odstep = kCrLf;
        b.Wiersz = TBlad::TWierszOptimy{std::to_string(r ? r->IdOptimy : idOptimy_),
                                        r ? r->Opis.NazwaTowaru : r_.NazwaTowaru};
        return b;
    }

    TEtapy& e_;
    richedit::Font czcionka_;
    // The stage's own statement: the single-goods imports between its rows leave it alone, and
    // it stays prepared from one page to the next.
    odbc::Statement q_;
    TTowarOpis r_;
    std::string bufor_;
    int ostatniNumer_ = 0;
    int idOptimy_ = -1;
    std::optional<int> ostatniWyslany_;
};

} // namespace

void TEtapy::ImportujZdjeciaOpisy() {
    auto& o = w.opcje;
    if (!o.ImportZdjec && !o.ImportOpisow) return;
    UstawOpcjeAktualizacji(o);
    // What the stage holds for all its pages is made before its title; a failure there is its
    // set-up's.
    std::unique_ptr<TEtapZdjec> etap;
    try {
        etap = std::make_unique<TEtapZdjec>(*this);
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(3): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
        return;
    }
    etap->Wykonaj();
}

void WykonajZdjeciaOpisy(TEtapy& e) {
    e.ImportujZdjeciaOpisy();
}

std::optional<TKontraktEtapu> KontraktZdjeciaOpisy(const TKontekstKontraktu& c) {
    TTowarOpis r;
    WyczyscOpis(r);
    TKontraktEtapu k{"goods pictures and descriptions", {}, {}, {}};
    k.Procedury.push_back({c.Dm.IBSPTZ.procName(), WejsciaZdjecia(c.O, r), {"OAKCJA"}});
    TZapytanieOptimy z{ZapytanieZdjec(c.O.AtrybutZdjecia, c.O.ZdjeciaZgodnaNazwa),
                       {{"RowNumber", 0}},
                       kKolumnyZdjec};
    if (!c.O.AtrybutZdjecia.empty()) z.Parametry.emplace_back("AtrybutZdjecia", c.O.AtrybutZdjecia);
    k.ZapytaniaOptimy.push_back(std::move(z));
    return k;
}

} // namespace zem
