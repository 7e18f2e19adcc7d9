// The invoice lines stage: the lines of the documents whose headers the header stage brought
// into Nemro, through SP_IMPORTUJFAKDETAIL, in pages that never split a document's lines.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"
#include "stages/documents/Faktury.h"
#include "stages/documents/StronyPozycji.h"

namespace zem {

// The document kind decides how the raw figures become quantity, price and discount. Wiersz copies
// the result into the line and sends it on, so a kind moved to another case changes what reaches
// Nemro.
CenyPozycji PoliczCenyPozycji(int rodzajDokumentu, double ilosc, double wartoscNetto,
                              double iloscJMKW, double cenaNetto, double cenaNettoPods) {
    CenyPozycji c;
    switch (rodzajDokumentu) {
    case 302200:
    case 302202:
        // A zero quantity becomes 1, which keeps the division below defined and turns the whole
        // net value into the price: 50 with quantity 0 gives 1 at 50, while 50 with quantity 4
        // gives 4 at 12.5.
        c.Ilosc = ilosc != 0 ? ilosc : 1;
        c.CenaNetto = wartoscNetto / c.Ilosc;
        c.RabatNetto = 0;
        break;
    case 302002:
    case 302007:
    case 301002:
    case 301006:
        c.Ilosc = ilosc;
        c.RabatNetto = 0;
        // Here the price is the change between the two prices times iloscJMKW, and it is negative
        // when cenaNetto is the lower one: 3 * (8 - 10) = -6.
        c.CenaNetto = iloscJMKW * (cenaNetto - cenaNettoPods);
        break;
    // Nothing is assigned for this kind, so the caller gets c exactly as it was constructed.
    case 302011:
        break;
    default:
        c.Ilosc = ilosc;
        // The start price is sent and the reduction goes beside it, so price minus discount gives
        // cenaNetto again: start 10 and final 8 give price 10, discount 2. A final price above the
        // start price makes the discount negative.
        c.RabatNetto = cenaNettoPods - cenaNetto;
        c.CenaNetto = cenaNettoPods;
        break;
    }
    return c;
}

namespace {

// One document line on its way to Nemro.
struct TFakDetail {
    std::string IdFakturyZew;
    std::string IdTowaruZew;
    std::string NumerDokZew;
    std::string NumerPelny;
    int IdMagazynu = -1;
    int IdHead = -1;
    int IdTowaru = -1;
    int Lp = -1;
    std::string Nazwa;
    std::string VatNazwa;
    std::string Sww;
    std::string Jm;
    double CenaNetto = 0;
    double WlasnaNetto = 0;
    double RabatNetto = 0;
    double ZakupNetto = 0;
    double Ilosc = 0;
    int Vat = 0;
    // Wiersz does not set the stage and group ids, nor Arc, Sync and Usuniety below, so these
    // initial values are what the procedure receives.
    int IdEtapu = -1;
    int IdGrupy1 = -1;
    int IdGrupy2 = -1;
    int IdGrupy3 = -1;
    int IdGrupy4 = -1;
    int IdGrupy5 = -1;
    int Arc = 0;
    int ExxId = -1;
    int Sync = 1;
    int Usuniety = 0;
    std::string Opis;
};

// Named once because both the stage's constructor and the contract use it for the procedure's
// output.
constexpr const char* kWyjsciePozycji = "OID";

// What the stage reads of the invoice lines statement's rows.
const TKolumny kKolumnyPozycji = {
    {"TrE_TrEID", TOdczyt::Liczba},  {"TrE_TrNId", TOdczyt::Liczba},
    {"TrE_TwrId", TOdczyt::Liczba},  {"TrE_Lp", TOdczyt::Liczba},
    {"TrN_Rodzaj", TOdczyt::Liczba}, {"TrN_MagZrdId", TOdczyt::Liczba},
    {"TrE_Stawka", TOdczyt::Liczba}, {"TrE_IloscJMKW", TOdczyt::Liczba},
    {"Ilosc", TOdczyt::Liczba},      {"CenaNettoPods", TOdczyt::Liczba},
    {"CenaNetto", TOdczyt::Liczba},  {"TrE_WartoscNetto", TOdczyt::Liczba},
    {"CenaZakupu", TOdczyt::Liczba}, {"TrE_TwrNazwa", TOdczyt::Tekst},
    {"TrE_TwrOpis", TOdczyt::Tekst}, {"TrE_TwrSWW", TOdczyt::Tekst},
    {"TrE_Jm", TOdczyt::Tekst},      {"TrN_NumerPelny", TOdczyt::Tekst},
};

void WyczyscPozycjeFaktury(TFakDetail& p) {
    p = TFakDetail{};
}

// The inputs of SP_IMPORTUJFAKDETAIL, by name in their declared order.
std::vector<TWejscie> WejsciaPozycji(int IdSystemu, const TOpcjeGImp& o, const TFakDetail& p) {
    // Texts are cut here and not in Wiersz, so TFakDetail keeps them whole. The description goes
    // twice, uncut as AOPIS and cut to 500 as AOPIS_STR. The header and the goods travel both as
    // Nemro ids and as external identifiers.
    return {
        {"AIDSYSTEM", IdSystemu},
        {"AIDODDZIALU", o.IdOddzialu},
        {"AIDTABELIFAKTURY", kTabelaFaktur},
        {"AIDTABELIFAKTURYZEW", kTabelaFaktur},
        {"AIDFAKTURYZEW", cutChars(p.IdFakturyZew, 100)},
        {"ANUMERDOKZEW", cutChars(p.NumerDokZew, 50)},
        {"AIDTABELITOWARY", kTabelaTowarow},
        {"AIDTABELITOWARYZEW", kTabelaTowarow},
        {"AIDTOWARUZEW", cutChars(p.IdTowaruZew, 100)},
        {"AWERSJAZRODLA", o.WersjaZrodla},
        {"AIDOPERATORA", o.IdOperatora},
        {"AIDHEAD", p.IdHead},
        {"ALP", p.Lp},
        {"ANAZWA", cutChars(p.Nazwa, 250)},
        {"AVAT", p.Vat},
        {"AVATNAZWA", cutChars(p.VatNazwa, 80)},
        {"ASWW", cutChars(p.Sww, 50)},
        {"ACENANETTO", p.CenaNetto},
        {"AWLASNANETTO", p.WlasnaNetto},
        {"ARABATNETTO", p.RabatNetto},
        {"AZAKUPNETTO", p.ZakupNetto},
        {"AIDETAPU", p.IdEtapu},
        {"AIDGRUPY1", p.IdGrupy1},
        {"AIDGRUPY2", p.IdGrupy2},
        {"AIDGRUPY3", p.IdGrupy3},
        {"AIDGRUPY4", p.IdGrupy4},
        {"AIDGRUPY5", p.IdGrupy5},
        {"AARC", p.Arc},
        {"AILOSC", p.Ilosc},
        {"AEXXID", p.ExxId},
        {"ASYNC", p.Sync},
        {"AUSUNIETY", p.Usuniety},
        {"AJM", cutChars(upperAscii(p.Jm), 80)},
        {"AIDTOWARU", p.IdTowaru},
        {"AOPIS", p.Opis},
        {"AOPIS_STR", cutChars(p.Opis, 500)},
        {"AOPCCENAZAKUPU", 0},
        {"AIDMAGAZYNU", p.IdMagazynu},
    };
}

// The start price of a line in the home currency: the three lines the statement repeats.
const char* const kCenaWPln[] = {
    "    case when TE.TrE_Waluta <> 'PLN' then ",
    "      case when TrE_KursM <> 0.0 then Round(TrE_Cena0 * TrE_KursL/TrE_KursM, 4) else "
    "TrE_Cena0 end",
    "    else TrE_Cena0 end ",
};

} // namespace

// The lines statement. Normally a page continues after the boundary document; a document too
// long for one page is read on its own, continuing after its last line read.
std::string SqlPozycji(const std::string& typy, bool bufor,
                       const std::optional<std::string>& magazyny, int maxIdFaktury,
                       bool wDokumencie) {
    // TOP together with the ORDER BY at the end makes a page the lowest document and line ids
    // above the cursor. Without that order the last row could not serve as the place to go on
    // from.
    std::vector<std::string> linie = {
        "select TOP " + std::to_string(kWierszyNaStrone),
        "  CAST(TE.TrE_TwrNazwa AS VARCHAR(255)) TrE_TwrNazwa,",
        "  CAST(TE.TrE_TwrOpis AS VARCHAR(1024)) TrE_TwrOpis,",
        "  CAST(TE.TrE_Jm AS VARCHAR(20)) TrE_Jm,",
        "  CAST(TG.TrN_NumerPelny AS VARCHAR(30)) TrN_NumerPelny,",
        "  TE.TrE_Lp, ",
        "  TE.TrE_TrNId, ",
        "  TE.TrE_TrEID, ",
        "  TE.TrE_DataDok, ",
        "  TE.TrE_TwrId, ",
        "  TE.TrE_TwrSWW, ",
        "  TE.TrE_Stawka, ",
        "  TE.TrE_IloscJMKW, ",
        "  case when TE.TrE_Ilosc <> 0.0 then TE.TrE_Ilosc / (TrE_JMPrzelicznikL "
        "/TrE_JMPrzelicznikM) "
        "else 0.0 end as Ilosc, ",
        "  case when TE.TrE_TYPNB = 1 then ",
    };
    // The start price is used as it stands when TrE_TYPNB is 1. Otherwise the same expression is
    // repeated below and divided by 1 + rate/100, so 123 at a rate of 23 becomes 100. For other
    // currencies than PLN it is converted first, unless TrE_KursM is 0, when TrE_Cena0 is taken
    // unconverted.
    for (const char* l : kCenaWPln) linie.push_back(l);
    linie.push_back("  else ");
    linie.push_back("    ROUND( ");
    for (const char* l : kCenaWPln) linie.push_back(l);
    for (const char* l : {
             "    / (1+TrE_Stawka/100.0), 4) ",
             "  end as CenaNettoPods, ",
             "  case when TE.TrE_TYPNB = 1 then ",
             "    TrE_CenaT",
             "  else ",
             "    ROUND( ",
             "    TrE_CenaT",
             "    / (1+TrE_Stawka/100.0), 4) ",
             "  end as CenaNetto, ",
             "  TE.TrE_WartoscNetto, ",
             "  case when TE.TrE_Ilosc <> 0.0 then TE.TrE_WartoscZakupu / (TE.TrE_Ilosc / "
             "(TrE_JMPrzelicznikL /TrE_JMPrzelicznikM)) else 0.0 end AS CenaZakupu, ",
             "  TG.TrN_Rodzaj, TrN_MagZrdId ",
             "from CDN.TraElem TE WITH (nolock)",
             "inner join CDN.TraNag TG WITH (nolock) ON (TE.TrE_TrNId = TG.TrN_TrNID) ",
             "where ",
         })
        linie.push_back(l);
    // typy goes into the text as it is, so it must already be a complete list in parentheses.
    linie.push_back("  TE.TrE_TypDokumentu in " + typy);
    if (wDokumencie) {
        linie.push_back("  AND TE.TrE_TrNId = :IdDokumentu");
        linie.push_back("  AND TE.TrE_TrEID > :IdPozycji");
    } else {
        linie.push_back("  AND TE.TrE_TrNId > :IdDokumentu");
    }
    // The invoice types always pass this condition; documents of the other types pass only while
    // their TrN_FaId is NULL.
    linie.push_back("  AND ((TG.TrN_TypDokumentu in " + ListaTypowFaktur() +
                    ") OR (TG.TrN_FaId IS NULL)) ");
    linie.push_back("  AND TG.TrN_DataDok > :LastImport");
    if (!bufor) linie.push_back("  AND TG.TrN_Bufor in (-1, 0) ");
    // The parentheses are added here, so the caller gives a bare comma-separated list. No value
    // means no warehouse filter, but an empty string would produce IN () and break the statement.
    if (magazyny) linie.push_back("  AND TG.TrN_MagZrdId IN (" + *magazyny + ") ");
    // A limit of 0 or less leaves the range open at the top, as in the contract's statements.
    if (maxIdFaktury > 0) linie.push_back("  AND TE.TrE_TrNId <= " + std::to_string(maxIdFaktury));
    // KursorPoStronie takes the first and last rows of the page as its lowest and highest
    // position, so both sort columns and their order must stay.
    linie.push_back("ORDER BY TE.TrE_TrNId, TE.TrE_TrEID");
    std::string sql;
    for (const auto& l : linie) sql += l + "\n";
    return sql;
}

namespace {

// The values index both the page counters and the stage totals. kLicznikowPozycji gives the number
// of counters, so it has to remain last and new counters go before it.
enum LicznikPozycji {
    kNowych,
    kZaktualizowanych,
    kStarych,
    kBrakNaglowka,
    kBrakTowaru,
    kPrzetworzonych,
    kNastepnyEtap,
    kLicznikowPozycji
};

std::string OpisPozycji(const TFakDetail& p) {
    return fmt::format("{} , pozycja: {}", p.NumerPelny, p.Lp);
}

// Each entry ties a result code to its counter and its log text; only 6 and 7, the missing header
// and the missing goods, carry a second text. kBrakNaglowka is also raised by Wiersz, for lines
// that never reach the procedure.
const TWynik<TFakDetail> kWynikiPozycji[] = {
    {0, kNowych, [](const TFakDetail& p, const TOdpowiedz&) { return "DOD: " + OpisPozycji(p); },
     nullptr},
    {1, kStarych, [](const TFakDetail& p, const TOdpowiedz&) { return "STA: " + OpisPozycji(p); },
     nullptr},
    {2, kZaktualizowanych,
     [](const TFakDetail& p, const TOdpowiedz&) { return "AKT: " + OpisPozycji(p); }, nullptr},
    {6, kBrakNaglowka,
     [](const TFakDetail& p, const TOdpowiedz&) { return "BRK: " + OpisPozycji(p); },
     [](const TFakDetail& p, const TOdpowiedz&) { return "fak poz BRK: " + OpisPozycji(p); }},
    {7, kBrakTowaru,
     [](const TFakDetail& p, const TOdpowiedz&) { return "BRT: " + OpisPozycji(p); },
     [](const TFakDetail& p, const TOdpowiedz&) { return "fak poz BRT: " + OpisPozycji(p); }},
};

// A document line with what a failure's report says of its Optima row.
struct TWierszPozycji {
    TFakDetail Pozycja;
    // Built while the Optima row is at hand, because PrzyBledzie gets only this record and no
    // query to read from.
    std::string Szczegoly;
};

// The lines of the documents whose headers the run brought in, in pages that never split a
// document: a document that alone fills a page is sent as it comes and its further lines are
// read on their own, page by page, before the paging goes on after it. Only the lines that are
// sent open the transaction; the commit comes every so many of them, and each page gets its own
// summary and rate, measured up to its summary.
class TEtapPozycjiFaktur : public TEtapRekordow<TWierszPozycji> {
public:
    explicit TEtapPozycjiFaktur(TEtapy& e)
        : TEtapRekordow(e.w, OpisEtapu(Krok::PozycjeFaktur), e.w.dmZem.IBSPFD, kWyjsciePozycji,
                        "OAKCJA", true),
          e_(e) {
        Transakcja.Rodzaj = TTransakcja::PrzezEtapZatwierdzanaBezPytania;
        Wyglad.Wciecie = "  ";
        Wyglad.PodsumowaniePoPominieciu = true;
        Licznikow = kLicznikowPozycji;
    }

private:
    void PrzedStronami() override {
        // This comes first because the warehouse filter below is made from e_.Towary.Magazyny.
        // Both filters are worked out once, before the pages, so every page of the run selects by
        // the same conditions.
        e_.ZapewnijMagazyny();
        typy_ = ListaTypowDokumentow(e_.Faktury.IdKontrahentaParagonow > 0, w.opcje.OpcjeImportu);
        magazyny_ = FiltrMagazynow(e_.Towary.Magazyny.get());
    }

    odbc::Statement& Zapytanie() override {
        // The statement belongs to the shared Faktury state, and the removal of invoices uses it
        // too. It may therefore arrive here with another stage's text, which ustaw replaces.
        if (!e_.Faktury.ZapytanieFaktur)
            e_.Faktury.ZapytanieFaktur = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.Faktury.ZapytanieFaktur;
    }

    bool UstawStrone(odbc::Statement& q) override {
        // On the first page the cursor fields still hold their initial values, so reading starts
        // above document 0 and outside any document.
        ustaw(q, wDokumencie_);
        return true;
    }

    // The page's cursor is known once it is open.
    bool NastepnaStrona(odbc::Statement&, odbc::Statement& nastepna) override {
        // The decision rests on dalejWDokumencie_, because wDokumencie_ still describes the
        // current page until DalszaStrona moves it on. The condition has to stay the same as the
        // one DalszaStrona returns.
        if (!dalejWDokumencie_ && !pelnaStrona_) return false;
        ustaw(nastepna, dalejWDokumencie_);
        return true;
    }

    void ustaw(odbc::Statement& q, bool wDokumencie) {
        const std::string tekst = SqlPozycji(typy_, w.opcje.FakturyBufor, magazyny_,
                                             e_.Faktury.MaxIdFaktury, wDokumencie);
        // Pages of the same sort differ only in parameters, so the text is set again only when the
        // paging enters or leaves a document, or when the statement held something else. Both
        // sides are trimmed because SqlPozycji ends its text with a line break.
        if (trim(q.sql()) != trim(tekst)) q.setSql(tekst);
        q.setParam("LastImport", w.DataOdDlaOptimy());
        q.setParam("IdDokumentu", granica_);
        if (wDokumencie) q.setParam("IdPozycji", pozycja_);
    }

    // The rows of documents above the limit wait for the next page. Inside a document the limit
    // stays that document.
    void PoOtwarciu(const odbc::Statement& q) override {
        const KursorPozycji k = KursorPoStronie(Zapytanie(), kWierszyNaStrone);
        // Inside a document the cursor's IdDokumentu must not be taken over. A document with
        // exactly kWierszyNaStrone lines is followed by an empty page, whose cursor has document
        // 0; storing that would start the paging again from the beginning.
        if (!wDokumencie_) {
            granica_ = k.IdDokumentu;
            // Left alone on pages inside a document, so it stays true from the full page that led
            // there. That is what makes the paging go on after the document once its last lines
            // are read.
            pelnaStrona_ = q.recordCount() == kWierszyNaStrone;
        }
        dalejWDokumencie_ = k.wDokumencie;
        if (k.wDokumencie) pozycja_ = k.IdPozycji;
    }

    bool Wiersz(const odbc::Statement& q) override {
        auto& l = stat.LicznikiStrony;
        const int idDokumentu = q.field("TrE_TrNId").asInt();
        // Happens on a full page with several documents: with documents 5 to 9 the limit is 8, and
        // the lines of 9 are only counted here, as the next page reads them again.
        if (idDokumentu > granica_) {
            ++l[kNastepnyEtap];
            return true;
        }
        // Filled aside: a failure before it is complete names the row before it.
        TFakDetail p;
        WyczyscPozycjeFaktury(p);
        // Counted before the header check, so lines without a header also count towards the commit
        // interval and the rate.
        ++l[kPrzetworzonych];
        std::string szczegoly = "TrN_NumerPelny: " + q.field("TrN_NumerPelny").asString() +
                                "\r\nTrE_Lp: " + q.field("TrE_Lp").asString() +
                                "\r\nTrE_TwrNazwa: " + q.field("TrE_TwrNazwa").asString() +
                                "\r\nIlosc: " + q.field("Ilosc").asString() +
                                "\r\nTrE_WartoscNetto:" + q.field("TrE_WartoscNetto").asString();
        p.IdHead = -1;
        p.IdFakturyZew.clear();
        // Without a header in the cache the line is dropped before its goods are imported and
        // before a transaction is opened. p_ still takes the row, so that a later failure does not
        // name an older one.
        if (!w.Cache.Znajdz(kRodzajFaktur, idDokumentu, p.IdHead)) {
            ++l[kBrakNaglowka];
            p_ = {std::move(p), std::move(szczegoly)};
            return true;
        }
        // This is the id of the line, not a document number; ExxId below carries the same id as a
        // number, and PrzyBledzie reports it.
        p.NumerDokZew = q.field("TrE_TrEID").asString();
        p.NumerPelny = q.field("TrN_NumerPelny").asString();
        p.IdTowaruZew = q.field("TrE_TwrId").asString();
        // Must stay ahead of the transaction check below, since importing the goods can end the
        // transaction that was open when this row began.
        p.IdTowaru = e_.ImportujTowary(q.field("TrE_TwrId").asInt());
        p.Lp = q.field("TrE_Lp").asInt();
        p.Nazwa = q.field("TrE_TwrNazwa").asString();
        const double stawka = q.field("TrE_Stawka").asFloat();
        p.VatNazwa = floatToStr(stawka) + " %";
        p.Sww = q.field("TrE_TwrSWW").asString();
        p.Jm = q.field("TrE_Jm").asString();
        // All arguments after the kind are doubles, so a swapped pair would still compile.
        // CenaNetto, the final price, comes before CenaNettoPods, the start price.
        const CenyPozycji c = PoliczCenyPozycji(
            q.field("TrN_Rodzaj").asInt(), q.field("Ilosc").asFloat(),
            q.field("TrE_WartoscNetto").asFloat(), q.field("TrE_IloscJMKW").asFloat(),
            q.field("CenaNetto").asFloat(), q.field("CenaNettoPods").asFloat());
        p.Ilosc = c.Ilosc;
        p.CenaNetto = c.CenaNetto;
        p.RabatNetto = c.RabatNetto;
        // Unlike a missing header, a warehouse not found in the cache does not stop the line; it
        // is sent all the same.
        w.Cache.Znajdz(kRodzajMagazynow, q.field("TrN_MagZrdId").asInt(), p.IdMagazynu);
        p.Opis = q.field("TrE_TwrOpis").asString();
        p.WlasnaNetto = 0;
        p.ZakupNetto = q.field("CenaZakupu").asFloat();
        // lround takes halves away from zero, so a rate of 5.5 is sent as 6, while VatNazwa is
        // made from the unrounded rate.
        p.Vat = static_cast<int>(std::lround(stawka));
        p.ExxId = q.field("TrE_TrEID").asInt();

        // A single-goods import that failed has rolled the transaction back; the procedure call
        // needs one.
        if (!tr.active()) RozpocznijTransakcje(tr);
        p_ = {std::move(p), std::move(szczegoly)};
        // p has been moved from by now, so the inputs are built from p_, which also travels along
        // as the record for Wynik and PrzyBledzie.
        Wiersze.Wyslij(WejsciaPozycji(kSystemOptima, w.opcje, p_.Pozycja), p_);
        return true;
    }

    void Wynik(const TWierszPozycji& p, const TOdpowiedz* odp) override {
        // Only the line itself is handed on, as the texts in kWynikiPozycji do not use the row's
        // details. The counts go to the page counters.
        ObsluzWynik<TFakDetail>(w, kWynikiPozycji, stat.LicznikiStrony, p.Pozycja, *odp);
    }

    // The commit counts the lines handled on the page, not the rows read.
    bool ZatwierdzPoWierszu(long long) override {
        return stat.LicznikiStrony[kPrzetworzonych] % kWierszyNaZatwierdzenie == 0;
    }

    bool DalszaStrona(long long) override {
        // The state moves on only here, after the current page is finished. If document 7 alone
        // fills a page, this becomes true and the rest of 7 is read; the first page of it that is
        // not full turns it back to false, and the next page starts above document 7.
        wDokumencie_ = dalejWDokumencie_;
        return dalejWDokumencie_ || pelnaStrona_;
    }

    void PoStronie(const TStatystykaEtapu& st) override {
        const auto& l = st.LicznikiStrony;
        w.Loguj(fmt::format("    Nowych: {}, zaktualizowanych: {}, starych :{}, brak nagłówka: "
                            "{}, brak towaru: {}, przet. w nast. etapie: {}",
                            l[kNowych], l[kZaktualizowanych], l[kStarych], l[kBrakNaglowka],
                            l[kBrakTowaru], l[kNastepnyEtap]));
        // The rates of this stage run through each page's commit.
        const uint32_t ms = st.CzasStronyZZatwierdzeniem;
        // A rate needs a time other than 0, so a page too quick to measure gets no rate line. The
        // count behind it is of lines, those without a header included.
        if (ms != 0)
            w.Loguj(fmt::format("    {} dokumentów/s",
                                Tempo(l[kPrzetworzonych], ms, Zaokraglenie::OdZera)));
    }

    // The row a failure met, before the report.
    TBlad PrzyBledzie(const TWierszPozycji* r) override {
        // Without a record from the caller, the failure is put down to the last row that Wiersz
        // finished filling in.
        const TWierszPozycji& wiersz = r ? *r : p_;
        w.ZglosBlad(wiersz.Szczegoly);
        const TFakDetail& p = wiersz.Pozycja;
        TBlad b;
        b.Wiersz = TBlad::TWierszOptimy{trim(p.NumerDokZew),
                                        fmt::format("{}/{}", trim(p.NumerPelny), p.Lp)};
        return b;
    }

    void Podsumowanie(const TStatystykaEtapu& st) override {
        // These are the totals of the stage. kNastepnyEtap is left out, as such a row is read
        // again and counted on the page that handles it.
        const auto& l = st.Liczniki;
        w.Loguj(fmt::format("  Nowych: {}, zaktualizowanych: {}, starych :{}, brak nagłówka: {}, "
                            "brak towaru: {}",
                            l[kNowych], l[kZaktualizowanych], l[kStarych], l[kBrakNaglowka],
                            l[kBrakTowaru]));
        if (st.CzasZZatwierdzeniem != 0)
            w.Loguj(
                fmt::format("  {} dokumentów/s", Tempo(l[kPrzetworzonych], st.CzasZZatwierdzeniem,
                                                       Zaokraglenie::OdZera)));
    }

    TEtapy& e_;
    std::string typy_;
    std::optional<std::string> magazyny_;
    // The last row Wiersz completed, whether it was sent or dropped for want of a header.
    TWierszPozycji p_;
    // The highest document id the current page handles and, at the same time, the lower bound for
    // the page after it.
    int granica_ = 0;
    // The last line read of document granica_; it has a meaning only while the paging is inside
    // that document.
    int pozycja_ = 0;
    // Describes the page being handled, while dalejWDokumencie_ describes the one after it;
    // PoOtwarciu needs the first to judge the second.
    bool wDokumencie_ = false;
    bool dalejWDokumencie_ = false;
    bool pelnaStrona_ = false;
};

} // namespace

void TEtapy::ImportujPozycjeFaktur() {
    if (!w.opcje.ImportFaktur) return;
    // A new object for each run makes the cursor start from zero again.
    TEtapPozycjiFaktur(*this).Wykonaj();
}

void WykonajPozycjeFaktur(TEtapy& e) {
    e.ImportujPozycjeFaktur();
}

// Uses the same WejsciaPozycji and SqlPozycji as the stage, so changes to the inputs or the
// statement show here by themselves. kKolumnyPozycji is a separate list and must be extended by
// hand when Wiersz reads another column.
std::optional<TKontraktEtapu> KontraktPozycjeFaktur(const TKontekstKontraktu& c) {
    TFakDetail p;
    WyczyscPozycjeFaktury(p);
    TKontraktEtapu k{"invoice lines", {}, {}, {}};
    k.Procedury.push_back({c.Dm.IBSPFD.procName(),
                           WejsciaPozycji(kSystemOptima, c.O, p),
                           {kWyjsciePozycji, "OAKCJA"}});
    // Pages of documents, and the rest of one document that a page cut.
    for (bool paragony : {false, true})
        for (bool wDokumencie : {false, true}) {
            // The loops give four statements, with and without receipts, each for whole pages and
            // for the inside of a document.
            TZapytanieOptimy z{SqlPozycji(ListaTypowDokumentow(paragony, c.O.OpcjeImportu),
                                          c.O.FakturyBufor, FiltrMagazynow(&c.Magazyny), 0,
                                          wDokumencie),
                               {{"LastImport", Value::dateTime(0)}, {"IdDokumentu", 0}},
                               kKolumnyPozycji};
            // Only the statement for the inside of a document contains this parameter.
            if (wDokumencie) z.Parametry.emplace_back("IdPozycji", 0);
            k.ZapytaniaOptimy.push_back(std::move(z));
        }
    return k;
}

} // namespace zem
