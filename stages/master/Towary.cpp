// The goods stage: Optima goods with their group, VAT rate, unit, stock quantity and prices go
// to Nemro one by one through SP_IMPORTUJTOWAR. The same method imports one goods item on
// demand for the stages that meet goods Nemro does not know yet.
#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"

namespace zem {

namespace {

// One goods item as SP_IMPORTUJTOWAR takes it.
struct TTowar {
    std::string IdTowaruZew;
    // WypelnijTowar fills this and SkrotNazwyTowaru from the same Twr_Kod; they part only in
    // WejsciaTowaru, which cuts and trims them differently.
    std::string NumerDokZew;
    std::string Ean;
    std::string SkrotNazwyTowaru;
    std::string NazwaTowaru;
    // Holds what znacznikArchiwum returns: -1, 0 or 1, or Optima's own flag in mode 2.
    int Arc = 0;
    int IloscDni = 0;
    int Handlowy = 0;
    int Promocyjny = 0;
    double Cena0 = 0, Cena1 = 0, Cena2 = 0, Cena3 = 0, Cena4 = 0;
    double CenaZakupu = 0;
    int Serwisowy = 0;
    std::string Sww;
    double IloscTowaru = 0;
    double StanMin = 0;
    double MaxRabatProc = 0;
    std::string KodTowaru;
    int Produkcyjny = 0;
    double Masa = 0;
    // WypelnijTowar does not touch the dimensions, so they reach the procedure with these initial
    // values. The same holds for the formula and warranty ids and the subgroup.
    double Dlugosc = 0, Szerokosc = 0, Wysokosc = 0;
    int IdFormuly = -1;
    double Wspolczynnik = 0;
    int IdFormulyGwar = -1;
    int Produkt = 0;
    int IdGwarancji = 0;
    std::string GrupaTowarowa;
    std::string PodGrupaTowaru;
    std::string Vat;
    std::string Jm;
    std::string MagazynTowaru;
    std::string Modyfikator;
    int IdRodzaju = -1;
};

// The output of SP_IMPORTUJTOWAR that carries the Nemro id.
constexpr const char* kWyjscieTowaru = "OIDTOWAR";

// Bits count from 0 and the result is 0 or 1, ready to be sent as a flag: bit(32768, 15) is 1,
// bit(32768, 16) is 0.
int bit(int opcje, int numer) {
    return (opcje >> numer) & 1;
}

// Starts the record afresh, because one record serves row after row and WypelnijTowar does not set
// every field. The four kind flags come from the run's options, not from the row: OpcjeImportu =
// 98304 (32768 + 65536) sets bits 15 and 16, so Handlowy and Promocyjny are 1 while Serwisowy and
// Produkcyjny stay 0.
void WyczyscTowar(TTowar& t, const TOpcjeGImp& o) {
    t = TTowar{};
    t.Handlowy = bit(o.OpcjeImportu, 15);
    t.Promocyjny = bit(o.OpcjeImportu, 16);
    t.Serwisowy = bit(o.OpcjeImportu, 17);
    t.Produkcyjny = bit(o.OpcjeImportu, 18);
    t.IdRodzaju = -1;
}

// Every CR LF pair, then every other CR or LF, becomes one blank.
std::string bezZlamanWierszy(std::string_view s) {
    std::string w;
    w.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            // Steps over the LF of a pair, so "A\r\nB" gives "A B" with one blank, while "A\n\rB"
            // gives two. The length check keeps a CR at the very end from reading past the text.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            w += ' ';
        } else {
            w += s[i];
        }
    }
    return w;
}

// Turns the archive option and Optima's inactive flag into the AARC input. An active item (0)
// gives -1, -1, 0 and 0 in modes 0, 1, 2 and 3; an inactive one (1) gives -1, 1, 1 and 0. Mode 1
// thus reports only inactive goods, while mode 2 passes the flag through both ways.
int znacznikArchiwum(int towarySyncArch, int nieAktywny) {
    switch (towarySyncArch) {
    case 0:
        return -1;
    case 1:
        return nieAktywny == 1 ? 1 : -1;
    case 2:
        return nieAktywny;
    default:
        return 0;
    }
}

// Expects a record already reset by WyczyscTowar and leaves its four kind flags alone. A column
// read here must also be selected by TekstZapytaniaTowarow and listed in kKolumnyTowarow, which
// states to the contract what the stage reads.
void WypelnijTowar(TTowar& t, const odbc::Statement& q, const TOpcjeGImp& o) {
    t.IdTowaruZew = std::to_string(q.field("Twr_TwrID").asInt());
    t.NumerDokZew = q.field("Twr_Kod").asString();
    t.Ean = q.field("Twr_EAN").asString();
    t.SkrotNazwyTowaru = q.field("Twr_Kod").asString();
    t.NazwaTowaru = bezZlamanWierszy(q.field("Twr_Nazwa").asString());
    t.Arc = znacznikArchiwum(o.TowarySyncArch, q.field("Twr_NieAktywny").asInt());
    t.IloscDni = 0;
    // Cena0 is the retail price and Cena1 to Cena4 the wholesale ones. A price with no number
    // chosen in the options still arrives as a column, holding 0.
    t.Cena0 = q.field("CenaDetal").asFloat();
    t.Cena1 = q.field("CenaHurt1").asFloat();
    t.Cena2 = q.field("CenaHurt2").asFloat();
    t.Cena3 = q.field("CenaHurt3").asFloat();
    t.Cena4 = q.field("CenaHurt4").asFloat();
    t.CenaZakupu = q.field("CenaZakup").asFloat();
    t.Sww = q.field("Twr_SWW").asString();
    t.IloscTowaru = q.field("Ilosc").asFloat();
    t.StanMin = q.field("Twr_IloscMin").asFloat();
    // The statement has already prepared this value: with Twr_TypMinimum = 2 a margin of 15 comes
    // as -15, and with another type the column is the constant 1.
    t.MaxRabatProc = q.field("Twr_MinCenaMarza").asFloat();
    t.KodTowaru = q.field("Twr_NumerKat").asString();
    t.Masa = q.field("Twr_WagaKG").asFloat();
    t.Produkt = q.field("Twr_Produkt").asInt();
    t.GrupaTowarowa = q.field("TwG_Kod").asString();
    // The rate travels as a text such as "23 %". A null rate becomes " %" without a number, which
    // keeps it apart from a true zero rate.
    const Value& stawka = q.field("Twr_Stawka");
    t.Vat = (stawka.isNull() ? std::string() : floatToStr(stawka.asFloat())) + " %";
    t.Jm = q.field("Twr_JM").asString();
    // With another setting of OpisTowaruDo the modifier stays empty, as WyczyscTowar left it.
    if (o.OpisTowaruDo == 0) t.Modyfikator = q.field("Twr_Opis").asString();
}

// The inputs of SP_IMPORTUJTOWAR, by name in their declared order.
std::vector<TWejscie> WejsciaTowaru(int IdSystemu, const TOpcjeGImp& o, const TTowar& t) {
    // Texts are cut to fixed lengths here, except the modifier, which goes whole. A code of 40
    // characters therefore arrives complete in ANUMERDOKZEW, which takes 50, and shortened in
    // ASKROTNAZWY, which takes 30. The contract builds its list with this same function, so a
    // change of names or order reaches both.
    return {
        {"AIDSYSTEM", IdSystemu},
        {"AIDODDZIALU", o.IdOddzialu},
        {"AIDTABELITOWARY", kTabelaTowarow},
        {"AIDTABELITOWARYZEW", kTabelaTowarow},
        {"AIDTOWARZEW", cutChars(t.IdTowaruZew, 100)},
        {"ANUMERDOKZEW", upperText(trim(cutChars(t.NumerDokZew, 50)))},
        {"AWERSJAZRODLA", o.WersjaZrodla},
        {"AKOD", cutChars(t.Ean, 50)},
        {"ASKROTNAZWY", upperText(cutChars(t.SkrotNazwyTowaru, 30))},
        {"ANAZWA", cutChars(t.NazwaTowaru, 250)},
        {"AIDOPERATORA", o.IdOperatora},
        {"AILOSCDNI", t.IloscDni},
        {"AUSUNIETY", 0},
        {"AHANDLOWY", t.Handlowy},
        {"APROMOCYJNY", t.Promocyjny},
        {"ACENA0", t.Cena0},
        {"ACENA1", t.Cena1},
        {"ACENA2", t.Cena2},
        {"ACENA3", t.Cena3},
        {"ACENA4", t.Cena4},
        {"ASERWISOWY", t.Serwisowy},
        {"AARC", t.Arc},
        {"AEDIT", 0},
        {"ASWW", cutChars(t.Sww, 50)},
        {"AILOSC", t.IloscTowaru},
        {"AKODTOWARU", cutChars(t.KodTowaru, 50)},
        {"APRODUKCYJNY", t.Produkcyjny},
        {"AMASA", t.Masa},
        {"ADLUGOSC", t.Dlugosc},
        {"ASZEROKOSC", t.Szerokosc},
        {"AWYSOKOSC", t.Wysokosc},
        {"ASYNC", 1},
        {"AEXXID", -1},
        {"AIDFORMULY", t.IdFormuly},
        {"AWSPOLCZYNNIK", t.Wspolczynnik},
        {"AIDFORMULYGWAR", t.IdFormulyGwar},
        {"ACENAZAKUPU", t.CenaZakupu},
        {"APRODUKT", t.Produkt},
        {"AIDGWARANCJI", t.IdGwarancji},
        {"AGRUPATOWAROWA", cutChars(t.GrupaTowarowa, 80)},
        {"APODGRUPA", cutChars(t.PodGrupaTowaru, 80)},
        {"AVAT", cutChars(t.Vat, 80)},
        {"AJM", cutChars(t.Jm, 80)},
        {"AOPCJE_TOWARYWSZYSTKIEDANE", o.TowaryWszystkieDane ? 1 : 0},
        {"AOPCJE_AKTUALIZACJI", o.OpcjeAktualizacji},
        {"ASTANMIN", t.StanMin},
        {"ADODATKOWEOPCJE", o.ZestawCen},
        {"AMODYFIKATOR", t.Modyfikator},
        {"AMAXRABATPROC", t.MaxRabatProc},
        {"AIDRODZAJ", t.IdRodzaju},
    };
}

} // namespace

// What the goods stage reads of the goods statement's rows.
const TKolumny kKolumnyTowarow = {
    {"Twr_TwrID", TOdczyt::Liczba},
    {"Twr_Kod", TOdczyt::Tekst},
    {"Twr_EAN", TOdczyt::Tekst},
    {"Twr_Nazwa", TOdczyt::Tekst},
    {"Twr_NieAktywny", TOdczyt::Liczba},
    {"CenaDetal", TOdczyt::Liczba},
    {"CenaHurt1", TOdczyt::Liczba},
    {"CenaHurt2", TOdczyt::Liczba},
    {"CenaHurt3", TOdczyt::Liczba},
    {"CenaHurt4", TOdczyt::Liczba},
    {"CenaZakup", TOdczyt::Liczba},
    {"Twr_SWW", TOdczyt::Tekst},
    {"Ilosc", TOdczyt::Liczba},
    {"Twr_IloscMin", TOdczyt::Liczba},
    {"Twr_MinCenaMarza", TOdczyt::Liczba},
    {"Twr_NumerKat", TOdczyt::Tekst},
    {"Twr_WagaKG", TOdczyt::Liczba},
    {"Twr_Produkt", TOdczyt::Liczba},
    {"TwG_Kod", TOdczyt::Tekst},
    {"Twr_Stawka", TOdczyt::Liczba},
    {"Twr_JM", TOdczyt::Tekst},
    {"Twr_Opis", TOdczyt::Tekst},
};

// Builds one price column of the select list, rounded to two places. It relies on the join that
// ZlaczenieCeny adds under the same alias.
std::string KolumnaCeny(std::string_view alias, std::string_view kolumna, int numer) {
    // The column must exist even without a chosen price, because WypelnijTowar reads all six by
    // name.
    if (numer < 1) return fmt::format("0 as {},\r\n", kolumna);
    // The first factor converts currency: PLN counts as 1, otherwise the item's KursL / KursM
    // applies, with a KursM of 0 taken as 1 to avoid dividing by zero. A price with TwC_Typ = 1 is
    // used as it stands; another type has VAT taken out, so 123 at 23 % gives 100 * 123 / 123 =
    // 100. Goods without a price row under the chosen number give NULL.
    return fmt::format(
        "round( case when {0}.TwC_Waluta = 'PLN' then 1 else T.Twr_KursL / case when Twr_KursM "
        "<> 0 then Twr_KursM else 1 end end * case when {0}.TwC_Typ = 1 then {0}.TwC_Wartosc "
        "else 100.0 * {0}.TwC_Wartosc  / case when ISNULL(T.Twr_Stawka, 0) <> -100 then (100 + "
        "ISNULL(T.Twr_Stawka, 0)) else 1 end end, 2) as {1},\r\n",
        alias, kolumna);
}

// Must use the same limit as KolumnaCeny: a column without its join would name an unknown alias.
// The left join keeps goods that have no price under this number.
std::string ZlaczenieCeny(std::string_view alias, int numer) {
    if (numer < 1) return {};
    return fmt::format("LEFT JOIN CDN.TwrCeny {0} ON {0}.TwC_TwrID = T.Twr_TwrID AND "
                       "{0}.TwC_TwCNumer = {1}\r\n",
                       alias, numer);
}

// Sums the stock valid today over the run's warehouses. With bit 23 set, reservations are taken
// off, so 10 in stock with 3 reserved counts as 7; the stock levels stage tests the same bit,
// which keeps the two quantities alike.
std::string PodzapytanieIlosci(int opcjeImportu, const std::string& listaMagazynow) {
    // An empty IN list is not valid SQL, so a run without warehouses selects a constant instead.
    if (listaMagazynow.empty()) return "   0 as Ilosc\r\n";
    std::string s =
        bit(opcjeImportu, 23)
            ? "   (select SUM(TI.TwI_Ilosc - TI.TwI_Rezerwacje) from CDN.TwrIlosci TI where"
            : "   (select SUM(TI.TwI_Ilosc) from CDN.TwrIlosci TI  where";
    s += "\r\n";
    s += "  TI.TwI_TwIId = CDN.TwrIlosciID (TI.TwI_TwrID, TI.TwI_MagId, GetDate())";
    s += "    AND TI.TwI_TwrId = T.Twr_TwrID and TI.TwI_MagId IN (";
    s += listaMagazynow;
    s += ") ) as Ilosc\r\n";
    return s;
}

// Builds the text for both uses, the paged pass and the single item. They share columns and joins,
// so one WypelnijTowar reads either, and both take the parameter AID_ARTYKULU.
std::string TekstZapytaniaTowarow(const TOpcjeGImp& o, const std::string& listaMagazynow,
                                  bool jedenTowar) {
    static const char* const kKolumny[] = {
        "T.Twr_TwrID",
        "T.Twr_Produkt",
        "T.Twr_EAN",
        "T.Twr_WagaKG",
        "T.Twr_NieAktywny",
        "T.Twr_Kod",
        "T.Twr_SWW",
        "T.Twr_Stawka",
        "T.Twr_IloscMin",
        "case when T.Twr_TypMinimum = 2 then -1 * T.Twr_MinCenaMarza else 1 end Twr_MinCenaMarza",
        "TG.TwG_Kod",
        "CAST(T.Twr_Nazwa AS VARCHAR(250)) Twr_Nazwa",
        "CAST(T.Twr_NumerKat AS VARCHAR(40)) Twr_NumerKat",
        "CAST(T.Twr_Opis AS TEXT) Twr_Opis",
        "CAST(T.Twr_JM AS VARCHAR(20)) Twr_JM",
    };
    struct Cena {
        const char* alias;
        const char* kolumna;
        int numer;
    };
    // Each entry feeds both the column and its join, which ties the alias and the number together.
    // The order is free, since the rows are read by column name.
    const Cena ceny[] = {
        {"TCZ", "CenaZakup", o.CenaZakup}, {"TC1", "CenaHurt1", o.CenaA},
        {"TC2", "CenaHurt2", o.CenaB},     {"TC3", "CenaHurt3", o.CenaC},
        {"TC4", "CenaHurt4", o.CenaD},     {"TCD", "CenaDetal", o.CenaDetal},
    };
    // This literal limits the rows of one page; the stage gives its paging the page size
    // separately, through kWierszyNaStrone, so a change to either needs a look at the other.
    std::string s = "select TOP 10000\r\n";
    for (const char* k : kKolumny) s += fmt::format("  {}, \r\n", k);
    for (const auto& c : ceny) s += KolumnaCeny(c.alias, c.kolumna, c.numer);
    // Every column before this one ends with a comma, so the quantity has to come last and end
    // without one.
    s += PodzapytanieIlosci(o.OpcjeImportu, listaMagazynow);
    // The outer join keeps goods that belong to no group; their TwG_Kod is NULL.
    s += "from CDN.Towary T \r\n"
         "left outer join CDN.TwrGrupy TG ON (Twr_TwGGIDNumer = TwG_GIDNumer AND TwG_GIDTyp = "
         "-16) \r\n";
    for (const auto& c : ceny) s += ZlaczenieCeny(c.alias, c.numer);
    // Paging rests on the strict comparison together with the ascending order: a page that ends at
    // item 15230 is followed by one that starts above it, with no item repeated or passed over.
    // Without the order, TOP could pick arbitrary rows.
    if (jedenTowar)
        s += "WHERE T.Twr_TwrID  = :AID_ARTYKULU \r\n";
    else
        s += " WHERE T.Twr_TwrID  > :AID_ARTYKULU \r\n order by Twr_TwrID ";
    return s;
}

namespace {

// The values index the counter arrays and the last one is their size, so a new counter goes before
// it.
enum LicznikTowarow { kNowych, kStarych, kZaktualizowanych, kOdrzuconych, kLicznikowTowarow };

// The marker brings its own trailing blank.
std::string LiniaTowaru(const char* znacznik, const TTowar& t) {
    return znacznik + t.NazwaTowaru + " " + t.NumerDokZew;
}

// Ties the action number in the procedure's answer to a counter and its texts. The numbers belong
// to this procedure: a rejection is 3 here but 7 in the stock levels table.
const TWynik<TTowar> kWynikiTowaru[] = {
    {0, kNowych, [](const TTowar& t, const TOdpowiedz&) { return LiniaTowaru("DOD: ", t); },
     nullptr},
    {1, kStarych, [](const TTowar& t, const TOdpowiedz&) { return LiniaTowaru("STA: ", t); },
     nullptr},
    {2, kZaktualizowanych,
     [](const TTowar& t, const TOdpowiedz&) { return LiniaTowaru("AKT: ", t); }, nullptr},
    {3, kOdrzuconych, [](const TTowar& t, const TOdpowiedz&) { return LiniaTowaru("TW ODR: ", t); },
     [](const TTowar& t, const TOdpowiedz& o) {
         // For a rejected item the answer's id is that of the Nemro item already holding the code,
         // not of the item sent.
         return fmt::format("Towar \"{}\" z magazynu \"{}\" ma taki sam indeks katalogowy "
                            "\"{}\"jak towar Nemro o id:{} który odpowiada innemu towarowi "
                            "w Optimie",
                            t.NazwaTowaru, t.MagazynTowaru, t.SkrotNazwyTowaru, o.Id);
     }},
};

// All goods in pages after the last identifier, or the one goods item another stage needs.
class TEtapTowarow : public TEtapRekordow<TTowar> {
public:
    // An idTowaru of -1 asks for the full pass, another value for that one item.
    TEtapTowarow(TEtapy& e, int idTowaru)
        : TEtapRekordow(e.w, OpisEtapu(Krok::Towary), e.w.dmZem.IBSPTW, kWyjscieTowaru), e_(e),
          idTowaru_(idTowaru) {
        Transakcja.OdHaka = true;
        Wyglad.Wciecie = "    ";
        Strony.WierszyNaStrone = kWierszyNaStrone;
        Licznikow = kLicznikowTowarow;
    }
    // The answer sets this through the other Wynik, so read it only after the run. It is -1 after
    // a full pass, or when no answer came for the item.
    int Wynik() const { return wynik_; }

private:
    bool pelny() const { return idTowaru_ == -1; }

    // The warehouse list has to exist before the text is built, because its ids are written into
    // the quantity subquery. The text is built once; pages differ only in the parameter.
    void PrzedStronami() override {
        e_.ZapewnijMagazyny();
        sql_ = TekstZapytaniaTowarow(w.opcje, e_.Towary.Magazyny->ListaId(), !pelny());
    }

    // The statement lives in the shared state, since each on-demand import creates a new stage
    // object and can reuse it. It must stay apart from ZapytanieMagazynow: the stock levels stage
    // is still walking through that one's rows when it calls ImportujTowary.
    odbc::Statement& Zapytanie() override {
        if (!e_.Towary.ZapytanieTowarow)
            e_.Towary.ZapytanieTowarow = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.Towary.ZapytanieTowarow;
    }

    bool UstawStrone(odbc::Statement& q) override {
        // ostatni_ starts at 0, so the first page takes the identifiers above 0; the single item
        // is matched exactly.
        ustaw(q, pelny() ? ostatni_ : idTowaru_);
        return true;
    }

    // A page that is not full is the last one. The next page starts from the last row of the page
    // itself rather than from ostatni_, which moves only as Wiersz handles the rows.
    bool NastepnaStrona(odbc::Statement& strona, odbc::Statement& nastepna) override {
        if (!PelnaStrona(strona)) return false;
        ustaw(nastepna, PoleOstatniegoWiersza(strona, "Twr_TwrID").asInt());
        return true;
    }

    void ustaw(odbc::Statement& q, int odTowaru) {
        q.setSql(sql_);
        q.setParam("AID_ARTYKULU", odTowaru);
    }

    // Clearing before the read also keeps PrzyBledzie from naming the previous item when reading
    // the new row fails.
    void PrzedWierszem() override { WyczyscTowar(t_, w.opcje); }

    bool Wiersz(const odbc::Statement& q) override {
        WypelnijTowar(t_, q, w.opcje);
        // The record goes along with the call, so Wynik and PrzyBledzie can work on the item an
        // answer belongs to even when t_ already holds a later row.
        Wiersze.Wyslij(WejsciaTowaru(kSystemOptima, w.opcje, t_), t_);
        ostatni_ = q.field("Twr_TwrID").asInt();
        return true;
    }

    void Wynik(const TTowar& t, const TOdpowiedz* odp) override {
        const auto* wynik = ObsluzWynik<TTowar>(w, kWynikiTowaru, stat.LicznikiStrony, t, *odp);
        // Only an item with a known, accepted outcome enters the cache. Caching a rejected one
        // would link this Optima item to a different Nemro item in later lookups.
        if (wynik && wynik->Licznik != kOdrzuconych)
            w.Cache.DodajTekst(kRodzajTowarow, t.IdTowaruZew, odp->Id);
        // A full pass has no single result, so wynik_ keeps its -1 there.
        if (!pelny()) wynik_ = odp->Id;
    }

    void PoStronie(const TStatystykaEtapu& s) override {
        const auto& l = s.LicznikiStrony;
        w.Loguj(fmt::format("    Nowych: {}, starych: {}, odrzutow: {}, zaktualizowanych: {}",
                            l[kNowych], l[kStarych], l[kOdrzuconych], l[kZaktualizowanych]));
        // A page too quick for the clock has no rate, and the check avoids a division by zero.
        if (s.CzasStrony != 0)
            w.Loguj(fmt::format("    {} towarów/s",
                                Tempo(s.WierszyStrony, s.CzasStrony, Zaokraglenie::DoParzystej)));
    }

    bool KoniecPrzebiegu() override {
        // The statement outlives this object, so its result set is closed here, ready for the next
        // import.
        Zapytanie().close();
        return true;
    }

    void Podsumowanie(const TStatystykaEtapu& s) override {
        const auto& l = s.Liczniki;
        w.Loguj(fmt::format("  Nowych łącznie: {}, starych łącznie: {}, odrzutow łącznie: {}, "
                            "zaktualizowanych łącznie: {}",
                            l[kNowych], l[kStarych], l[kOdrzuconych], l[kZaktualizowanych]));
        if (s.Czas != 0)
            w.Loguj(fmt::format("  {} dokumentów/s",
                                Tempo(s.Wierszy, s.Czas, Zaokraglenie::DoParzystej)));
        w.Cache.Sortuj(kRodzajTowarow, true);
    }

    TBlad PrzyBledzie(const TTowar* r) override {
        // Without a record the failure concerns the row being read, which is in t_.
        const TTowar& t = r ? *r : t_;
        TBlad b;
        b.Opis = t.NumerDokZew;
        b.Wiersz = TBlad::TWierszOptimy{t.IdTowaruZew, t.NumerDokZew};
        return b;
    }

    TEtapy& e_;
    int idTowaru_;
    std::string sql_;
    int ostatni_ = 0;
    int wynik_ = -1;
    TTowar t_;
};

} // namespace

// Returns the item's Nemro id, or -1 after a full pass. A stage may call this in the middle of its
// own rows; it must then check w.Terminated() before using the result, as the stock levels stage
// does.
int TEtapy::ImportujTowary(int idTowaru) {
    const bool pelny = idTowaru == -1;
    // The option switches off only the full pass. Goods that another stage needs are imported
    // regardless.
    if (pelny && !w.opcje.ImportTowarow) return -1;
    if (!pelny) {
        // The calls that wait can only add goods the cache does not know yet, so an item found
        // here is found after them too; only a miss needs them sent first, for their outcomes
        // fill the cache and the import must see what they wrote.
        int id;
        if (w.Cache.Znajdz(kRodzajTowarow, idTowaru, id)) return id;
        OproznijPaczki();
        if (w.Cache.Znajdz(kRodzajTowarow, idTowaru, id)) return id;
    }
    TEtapTowarow etap(*this, idTowaru);
    if (pelny)
        etap.Wykonaj();
    else
        etap.ImportujNaMiejscu();
    return etap.Wynik();
}

void WykonajTowary(TEtapy& e) {
    e.ImportujTowary(-1);
}

std::optional<TKontraktEtapu> KontraktTowary(const TKontekstKontraktu& c) {
    // A cleared record is enough, for the contract needs the input names and sample values, not a
    // real item.
    TTowar t;
    WyczyscTowar(t, c.O);
    TKontraktEtapu k{"goods", {}, {}, {}};
    k.Procedury.push_back(
        {c.Dm.IBSPTW.procName(), WejsciaTowaru(kSystemOptima, c.O, t), {kWyjscieTowaru, "OAKCJA"}});
    // The pass and the single item imported on the spot for another stage.
    for (bool jeden : {false, true})
        k.ZapytaniaOptimy.push_back(
            {TekstZapytaniaTowarow(c.O, c.Lista, jeden), {{"AID_ARTYKULU", 0}}, kKolumnyTowarow});
    return k;
}

} // namespace zem
