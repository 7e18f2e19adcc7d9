/*
 * Fills the options record from one KONFIMPORT row. WczytajKonfiguracje runs the query, copies the
 * plain columns and hands INFOBLOB to OpcjeKonfiguracji and the three bit sets to FlagiOpcji; one
 * last rule then adjusts what both have set. The two helpers touch no database, but
 * OpcjeKonfiguracji writes through OpisFont, so the font object has to exist before it is called.
 */
#include "host/Konfiguracja.h"

#include "platform/base/CommaText.h"
#include "platform/base/Text.h"
#include "platform/firebird/Firebird.h"

namespace zem {

namespace {

// The cast makes the shift work on a plain bit pattern, whatever the sign of the column's value; n
// has to stay below 32.
bool bit(int set, int n) {
    return (static_cast<unsigned>(set) >> n) & 1u;
}

// The text before the next comma, removed together with that comma; with no comma left the
// part is empty and the rest stays whole (the colour is then read from it).
std::string_view doPrzecinka(std::string_view& rest) {
    auto comma = rest.find(',');
    if (comma == std::string_view::npos) return {};
    std::string_view part = rest.substr(0, comma);
    rest = rest.substr(comma + 1);
    return part;
}

} // namespace

// "Arial,10,17,255" gives face Arial, size 10, style 1 (17 & 0x0F keeps the low four bits) and
// colour 255. Blank text leaves the font untouched and an empty face keeps the current name, while
// a size, style or colour that is not a number falls back to its default. No exception leaves
// here, so a bad font text cannot stop the reading of a configuration.
void UstawFont(TFont& font, std::string_view tekst) {
    try {
        std::string t = trim(tekst);
        if (t.empty()) return;
        std::string_view rest = t;
        std::string face(doPrzecinka(rest));
        if (!face.empty()) font.Name = face;
        font.Size = strToIntDef(doPrzecinka(rest), 9);
        font.Style = strToIntDef(doPrzecinka(rest), 0) & 0x0F;
        font.Color = strToIntDef(rest, TFont::clWindowText);
    } catch (...) {
    }
}

void OpcjeKonfiguracji(TOpcjeGImp& o, std::string_view infoBlob) {
    // The reset keeps values of an earlier configuration from surviving in a reused record, since
    // a key that is absent from the text is skipped below.
    o.ZestawCen = 0;
    o.CenaDetal = o.CenaZakup = o.CenaA = o.CenaB = o.CenaC = o.CenaD = -1;
    o.AtrybutZdjecia.clear();
    o.ZdjeciaZgodnaNazwa = false;
    o.OpisTowaruDo = 1;
    o.TowarySyncArch = 0;
    o.KontrahSyncArch = 0;
    UstawFont(*o.OpisFont, "MS Sans Serif,8,0,0");

    auto items = ElementyListy(infoBlob);
    struct Cena {
        const char* key;
        int TOpcjeGImp::*field;
    };
    // The position in this table is the bit number in ZestawCen, so reordering the rows changes
    // the meaning of the set. Bit 6, the next one free here, is used by WczytajKonfiguracje.
    static const Cena ceny[] = {
        {"C_CENY_IMPORT_DETAL", &TOpcjeGImp::CenaDetal},
        {"C_CENY_IMPORT_ZAKUP", &TOpcjeGImp::CenaZakup},
        {"C_CENY_IMPORT_A", &TOpcjeGImp::CenaA},
        {"C_CENY_IMPORT_B", &TOpcjeGImp::CenaB},
        {"C_CENY_IMPORT_C", &TOpcjeGImp::CenaC},
        {"C_CENY_IMPORT_D", &TOpcjeGImp::CenaD},
    };
    for (size_t i = 0; i < std::size(ceny); ++i) {
        std::string v = WartoscOpcji(items, ceny[i].key);
        if (v.empty()) continue;
        o.*ceny[i].field = strToIntDef(v, -1);
        // With only DETAL (0) and A (2) given, ZestawCen becomes 1 | 4 = 5. The bit records that
        // the key has a value; the number itself is in the price field.
        o.ZestawCen |= 1 << i;
    }
    if (auto v = WartoscOpcji(items, "C_ATRYBUT_ZDJECIA"); !v.empty())
        o.AtrybutZdjecia = upperText(v);
    if (auto v = WartoscOpcji(items, "C_ZDJECIA_ZGODNA_NAZWA"); !v.empty())
        o.ZdjeciaZgodnaNazwa = v == "1";
    if (auto v = WartoscOpcji(items, "C_OPIS_TOWARU_DO"); !v.empty())
        o.OpisTowaruDo = strToIntDef(v, o.OpisTowaruDo);
    if (auto v = WartoscOpcji(items, "C_OPIS_FONT"); !v.empty()) UstawFont(*o.OpisFont, v);
    if (auto v = WartoscOpcji(items, "C_TOWARY_SYNC_ARCH"); !v.empty())
        o.TowarySyncArch = strToIntDef(v, 0);
    if (auto v = WartoscOpcji(items, "C_KONTRAH_SYNC_ARCH"); !v.empty())
        o.KontrahSyncArch = strToIntDef(v, 0);
    // The two invoice options are not part of the reset above, so their else branches do that
    // work.
    if (auto v = WartoscOpcji(items, "C_FAKTURY_BUFOR"); !v.empty())
        o.FakturyBufor = v == "1";
    else
        o.FakturyBufor = false;
    if (auto v = WartoscOpcji(items, "C_FAKTURY_NIE_IMPORTUJ_OPERATORA"); !v.empty())
        o.FakturyNieImportujOperatora = v == "1";
    else
        o.FakturyNieImportujOperatora = false;
}

// The bit positions are the stored format of the columns: an imp of 6 (bits 1 and 2) turns on
// ImportTowarow and ImportKontrahentow. The whole imp and akt values are kept beside the single
// flags, for code that tests the sets directly.
void FlagiOpcji(TOpcjeGImp& o, int opcje, int imp, int akt) {
    o.LogSzczegolowy = bit(opcje, 0);
    o.OpcjeAktualizacji = akt;
    o.KontrahenciWszystkieDane = bit(akt, 0);
    o.KontrahenciDaneTeleAdresowe = bit(akt, 1);
    o.KontrahenciLimitKredytu = bit(akt, 2);
    o.KontrahenciNIPREGON = bit(akt, 12);
    o.KontaktyWszystkieDane = bit(akt, 10);
    o.KontaktyDaneTeleAdresowe = bit(akt, 11);
    o.KontaktyNazwiskoStanowisko = bit(akt, 14);
    o.KontaktyNipPesel = bit(akt, 15);
    o.TowaryWszystkieDane = bit(akt, 16);
    o.OpcjeImportu = imp;
    o.SZUKACNIPSKROT = bit(imp, 8);
    o.SZUKACNIP = bit(imp, 9);
    o.SZUKACSKROT = bit(imp, 10);
    o.SZUKACNAZWA = bit(imp, 11);
    o.SZUKACFAKTKLUCZ = bit(imp, 12);
    o.NIEDODAJNOWEGO = bit(imp, 13);
    o.ImportTowarow = bit(imp, 1);
    o.ImportKontrahentow = bit(imp, 2);
    o.ImportKontaktow = bit(imp, 3);
    o.ImportFaktur = bit(imp, 4);
    o.KontrahenciManager = bit(imp, 7);
    o.ImportDokMag = bit(imp, 21);
    o.ImportStanow = bit(imp, 22);
    o.ArchiwizacjaTowarow = bit(imp, 25);
    o.ArchiwizacjaKontrahentow = bit(imp, 26);
    o.PowiadomOpiekuna = bit(imp, 27);
    o.PowiadomAdministratorow = bit(imp, 28);
    o.ImportZdjec = bit(imp, 29);
    o.ImportOpisow = bit(imp, 30);
}

// A missing row is no error: the ids and a new font are set, the other fields stay as they were,
// and the caller has to check for the row itself. Database errors are passed on.
void WczytajKonfiguracje(TOpcjeGImp& o, int idSesji, int idKonfImport, fb::Statement& q) {
    o.IdKonfImport = idKonfImport;
    o.IdSesji = idSesji;
    o.OpisFont = std::make_shared<TFont>();
    fb::Transaction& tr = q.transaction();
    bool started = false;
    try {
        q.close();
        q.setSql("select * from KONFIMPORT WHERE IDKONFIMPORT = :aIDKONFIMPORT");
        // Only a transaction started here is ended here; one that was already active belongs to
        // the caller and stays open, on success and on failure.
        if (!tr.active()) {
            tr.start();
            started = true;
        }
        q.setParam("aIDKONFIMPORT", idKonfImport);
        q.open();
        if (!q.eof()) {
            int opcje = q.field("OPCJE").asInt();
            int imp = q.field("OPCJEIMPORTU").asInt();
            int akt = q.field("OPCJEAKTUALIZACJI").asInt();
            o.KatalogLogow = q.field("KATALOG1").asString();
            o.NazwaSkrotKon = q.field("NAZWASKROTKON").asString();
            o.WersjaZrodla = q.field("WERSJAZRODLA").asInt();
            o.IdOperatora = q.field("IDOPERATORA").asInt();
            o.MagazynDef = q.field("MAGAZYNDEF").asString();
            OpcjeKonfiguracji(o, q.field("INFOBLOB").asString());
            FlagiOpcji(o, opcje, imp, akt);
            o.Serwer = q.field("SERWER").asString();
            o.Sciezka = trim(q.field("SCIEZKA").asString());
            o.JestSciezka = !o.Sciezka.empty();
            o.Login = q.field("LOGIN").asString();
            o.Haslo = q.field("HASLO").asString();
            o.IdOddzialu = q.field("IDODDZIALU").asInt();
            o.DataOstatniego = q.field("DATAOSTATNIEGO").asFloat();
            o.DataNastepnego = q.field("DATANASTEPNEGO").asFloat();
            o.InterwalAutoImp = q.field("INTERWALAUTOIMP").asFloat();
            o.OkresAnalizy = q.field("OKRESANALIZY").asInt();
            // Has to follow both helpers: FlagiOpcji would set ImportOpisow again from bit 30, and
            // OpcjeKonfiguracji would clear ZestawCen. The value 0 comes from an explicit
            // C_OPIS_TOWARU_DO of 0, as an absent key leaves 1.
            if (o.OpisTowaruDo == 0) {
                o.ImportOpisow = false;
                o.ZestawCen |= 1 << 6;
            }
        }
        q.close();
        if (started) tr.commit();
    } catch (...) {
        q.close();
        if (started && tr.active()) {
            // A failing rollback is swallowed so that the caller gets the error that caused it.
            try {
                tr.rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

} // namespace zem
