// The warehouse document lines stage: the lines of the documents that the header stage read
// into Nemro through SP_IMPORTUJMAGDETAIL, one group per Optima document type, each group in
// pages that never split a document unless it alone fills a page.
#include <cstdint>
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
#include "stages/documents/DokumentyMagazynowe.h"

namespace zem {

// Builds the statement for one page of one group. With wDokumencie false it starts after document
// :IdDokumentu; with it true it also takes the rest of that document, from the line after
// :IdPozycji, so only that variant has the second parameter. maxIdDokMag keeps out documents with
// a higher id. The warehouse list goes into the text as it is, so an empty one would leave "IN
// ()", which is not valid SQL: callers must check for it first.
std::string SqlPozycjiDokMag(int typ, int maxIdDokMag, const std::string& listaMagazynow,
                             bool wDokumencie) {
    // Quantity is divided by the unit converter L/M and the price multiplied by it, so their
    // product stays the same: 24 pieces at 5 with L = 12 and M = 1 become 2 units at 60, both 120.
    // TrE_TypNB = 2 takes the tax rate out of the price by dividing by 1 + rate/100. The exchange
    // rate applies only when it differs from 1/1 and its divisor is not 0. The final ORDER BY
    // carries the paging: the cursor's "greater than" conditions work only on rows in document and
    // line order.
    const std::vector<std::string> linie = {
        fmt::format("SELECT TOP {}", kWierszyNaStrone),
        "  CAST(TN.TrN_NumerPelny AS VARCHAR(30)) TrN_NumerPelny,",
        "  CAST(TE.TrE_TwrOpis AS VARCHAR(1024)) TrE_TwrOpis,",
        "  CAST(TE.TrE_Jm AS VARCHAR(20)) TrE_Jm,",
        "  TE.TrE_TrNId,",
        "  TE.TrE_TrEID,",
        "  TrE_ZwrId,",
        "  TE.TrE_Lp,",
        "  TE.TrE_TwrId,",
        "  TE.TrE_Ilosc / (TrE_JMPrzelicznikL /TrE_JMPrzelicznikM) AS Ilosc,",
        "  TE.TrE_WartoscNetto as WartoscNettoPoRabacie,",
        "  TE.TrE_WartoscBrutto as WartoscBruttoPoRabacie,",
        "  CASE WHEN TE.TrE_TypNB = 2 THEN",
        "    2*Round((",
        "      case when (TE.TrE_KursL <> 1 or TE.TrE_KursM <> 1) and  TE.TrE_KursM <> 0 then",
        "        2*Round((TE.TrE_Cena0 * TE.TrE_KursL / TE.TrE_KursM)/2, 0)",
        "      else  TE.TrE_Cena0 end",
        "    / (1 +TE.TrE_Stawka/100))/2, 0)",
        "  ELSE",
        "    case when (TE.TrE_KursL <> 1 or TE.TrE_KursM <> 1) and  TE.TrE_KursM <> 0 then",
        "      2*Round((TE.TrE_Cena0 * TE.TrE_KursL / TE.TrE_KursM)/2, 0)",
        "    else TE.TrE_Cena0 end",
        "  END * TrE_JMPrzelicznikL /TrE_JMPrzelicznikM  AS CenaNetto,",
        "  CASE WHEN TE.TrE_TypNB = 2 THEN",
        "    2*Round((TE.TrE_CenaT / (1 +TE.TrE_Stawka/100))/2, 0)",
        "  ELSE TE.TrE_CenaT",
        "  END AS CenaNettoPoRabacie",
        "from CDN.TraElem TE WITH (nolock)",
        "inner join CDN.TraNag TN WITH (nolock) on (te.TrE_TrNId = tn.TrN_TrNID)",
        "WHERE TN.TrN_Bufor in (-1, 0)",
        wDokumencie ? "  AND (TE.TrE_TrNId > :IdDokumentu OR (TE.TrE_TrNId = :IdDokumentu AND "
                      "TE.TrE_TrEID > :IdPozycji))"
                    : "  AND TE.TrE_TrNId > :IdDokumentu",
        "  AND TN.TrN_TypDokumentu in " + ListaTypowDokMag(),
        fmt::format("  AND TN.TrN_TrNID <= {}", maxIdDokMag),
        "  AND TN.TrN_MagZrdId IN (" + listaMagazynow + ")",
        "  AND TN.TrN_DataWys >= :LastImport",
        fmt::format("  AND TN.TrN_TypDokumentu = {}", typ),
        "ORDER BY TE.TrE_TrNId, TE.TrE_TrEID"};
    std::string tekst;
    for (const auto& l : linie) tekst += l + "\n";
    return tekst;
}

// Supplies the page size that the statement's TOP uses, so that a full page means the same thing
// to the cursor and to the query.
KursorPozycji NastepnyKursorPozycji(size_t wierszy, int pierwszyDok, int ostatniDok,
                                    int ostatniaPoz) {
    return NastepnyKursorPozycji(wierszy, kWierszyNaStrone, pierwszyDok, ostatniDok, ostatniaPoz);
}

namespace {

constexpr const char* kWyjscieMagDetail = "OIDMAGDETAIL";

// What the stage reads of the lines statements' rows.
const TKolumny kKolumnyPozycjiDokMag = {
    {"TrE_TrEID", TOdczyt::Liczba},
    {"TrE_TrNId", TOdczyt::Liczba},
    {"TrE_TwrId", TOdczyt::Liczba},
    {"TrE_Lp", TOdczyt::Liczba},
    {"Ilosc", TOdczyt::Liczba},
    {"CenaNetto", TOdczyt::Liczba},
    {"WartoscNettoPoRabacie", TOdczyt::Liczba},
    {"WartoscBruttoPoRabacie", TOdczyt::Liczba},
    {"TrE_Jm", TOdczyt::Tekst},
    {"TrE_TwrOpis", TOdczyt::Tekst},
    {"TrE_ZwrId", TOdczyt::Tekst},
    {"TrN_NumerPelny", TOdczyt::Tekst},
};

// One warehouse document line on its way to Nemro.
struct TMagDetail {
    // Wiersz takes a value below 1 as "no Nemro header for this document" and does not send such a
    // line.
    int IdDokumentyMag = -1;
    std::string IdDokumentyMagZew;
    std::string FakDetailZew;
    int IdFakDetail = 0;
    std::string MagDetailZew;
    std::string MagDetailKorekty;
    int Lp = 0;
    int IdTowaru = -1;
    std::string IdTowaruZew;
    // Stays at -1 on every line; the unit goes to the procedure as text in Jm.
    int IdJm = -1;
    std::string Jm;
    double Ilosc = 0;
    double IloscWydano = 0;
    double IloscZarezerwowano = 0;
    double CenaNetto = 0;
    double WartoscNetto = 0;
    // Net after discount minus net before it, so a discount is negative: 108 after and 120 before
    // give -12.
    double WartoscRabat = 0;
    double WartoscVat = 0;
    std::string Uwagi;
    std::string Dodatkowe;
    // The Optima document's number, as the detailed log shows the line.
    std::string NumerPelny;
};

// The inputs of SP_IMPORTUJMAGDETAIL, by name in their declared order.
std::vector<TWejscie> WejsciaMagDetail(int idSystemu, const TOpcjeGImp& o, const TMagDetail& d) {
    // Identifiers are cut to 100 characters. The unit is cut to 80 before it is trimmed and
    // upper-cased, so blanks count towards its limit. The contract calls this with a default line
    // to get the same names in the same order, so a change here reaches both the import and the
    // contract.
    return {{"AIDSYSTEM", idSystemu},
            {"AIDTABELIDOKUMENTYMAG", kTabelaDokMag},
            {"AIDTABELIDOKUMENTYMAGZEW", kTabelaDokMag},
            {"AIDDOKUMENTYMAGZEW", cutChars(d.IdDokumentyMagZew, 100)},
            {"AIDDOKUMENTYMAG", d.IdDokumentyMag},
            {"ANUMERDOKZEW", ""},
            {"AWERSJAZRODLA", o.WersjaZrodla},
            {"AIDTABELIFAKDETAIL", kTabelaPozycjiFaktur},
            {"AIDTABELIFAKDETAILZEW", kTabelaPozycjiFaktur},
            {"AFAKDETAILZEW", cutChars(d.FakDetailZew, 100)},
            {"AIDFAKDETAIL", d.IdFakDetail},
            {"AIDTABELIMAGDETAIL", kTabelaPozycjiDokMag},
            {"AIDTABELIMAGDETAILZEW", kTabelaPozycjiDokMag},
            {"AMAGDETAILZEW", cutChars(d.MagDetailZew, 100)},
            {"AMAGDETAILKOREKTY", cutChars(d.MagDetailKorekty, 100)},
            {"AIDTABELITOWARY", kTabelaTowarow},
            {"AIDTABELITOWARYZEW", kTabelaTowarow},
            {"AIDTOWARUZEW", cutChars(d.IdTowaruZew, 100)},
            {"ALP", d.Lp},
            {"AIDTOWARU", d.IdTowaru},
            {"AIDJM", d.IdJm},
            {"AJM", trim(upperAscii(cutChars(d.Jm, 80)))},
            {"AILOSC", d.Ilosc},
            {"AILOSCWYDANO", d.IloscWydano},
            {"AILOSCZAREZERWOWANO", d.IloscZarezerwowano},
            {"ACENANETTO", d.CenaNetto},
            {"AWARTOSCNETTO", d.WartoscNetto},
            {"AWARTOSCRABAT", d.WartoscRabat},
            {"AWARTOSCVAT", d.WartoscVat},
            {"AUWAGI", trim(d.Uwagi)},
            {"ADODATKOWE", trim(d.Dodatkowe)},
            {"AOPCJE", 0}};
}

struct Grupa {
    const char* tytul;
    int typ;
};
// Groups run in this order, and grupa_ is an index into the array. A type added here must also be
// in ListaTypowDokMag, because the statement applies both conditions and would otherwise return no
// rows for it.
const Grupa kGrupy[] = {{"    Dokumenty przychodu", 307},
                        {"    Dokumenty rozchodu", 306},
                        {"    Dokumenty międzymagazynowe", 312},
                        {"    Przychód wewnętrzny", 303},
                        {"    Rozchód wewnętrzny", 304}};

// The values index strona_ and razem_, and kLicznikowPozycji gives both their size, so it has to
// stay last.
enum LicznikPozycji {
    kNowych,
    kStarych,
    kZaktualizowanych,
    kPominietych,
    kBezNaglowka,
    kPrzetworzonych,
    kOdlozonych,
    kLicznikowPozycji
};

std::string OpisMagDetail(const TMagDetail& d, const TOdpowiedz& o) {
    return fmt::format("{}/{} ({}/{})", d.NumerPelny, d.Lp, o.Id, d.MagDetailZew);
}

// Ties each result code to the page counter it raises and to the prefix of its line in the
// detailed log.
const TWynik<TMagDetail> kWynikiMagDetail[] = {
    {0, kNowych,
     [](const TMagDetail& d, const TOdpowiedz& o) { return "DOD: " + OpisMagDetail(d, o); },
     nullptr},
    {1, kStarych,
     [](const TMagDetail& d, const TOdpowiedz& o) { return "STA: " + OpisMagDetail(d, o); },
     nullptr},
    {2, kZaktualizowanych,
     [](const TMagDetail& d, const TOdpowiedz& o) { return "AKT: " + OpisMagDetail(d, o); },
     nullptr},
    {7, kPominietych,
     [](const TMagDetail& d, const TOdpowiedz& o) { return "POM: " + OpisMagDetail(d, o); },
     nullptr},
};

// The lines of the documents the header stage read, one group per Optima document type, each
// group in pages that never split a document unless it alone fills a page. Each page gets its own
// summary and rate, measured up to its summary; a page a failure met still gets them.
class TEtapPozycjiDokMag : public TEtapRekordow<TMagDetail> {
public:
    explicit TEtapPozycjiDokMag(TEtapy& e)
        : TEtapRekordow(e.w, OpisEtapu(Krok::PozycjeDokMag), e.w.dmZem.IBSPMD, kWyjscieMagDetail,
                        "OAKCJA", true),
          e_(e) {
        Transakcja.Rodzaj = TTransakcja::KazdyWiersz;
        Wyglad.TytulPrzedHakiem = true;
        Wyglad.Wciecie = "    ";
        // Must equal the TOP of the statement: DalszaStrona recognises a full page by this count.
        Strony.WierszyNaStrone = kWierszyNaStrone;
    }

private:
    void Przygotuj() override {
        // Without warehouses the list is empty, which sends UstawStrone down its branch that reads
        // nothing.
        lista_ = e_.Towary.Magazyny ? e_.Towary.Magazyny->ListaId() : std::string();
    }

    odbc::Statement& Zapytanie() override {
        // The statement belongs to e_.DokMag and not to this object, so one already there is used
        // again and it outlives the stage.
        if (!e_.DokMag.Zapytanie)
            e_.DokMag.Zapytanie = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.DokMag.Zapytanie;
    }

    // Prepares the page that grupa_ and kursor_ point at; false means there is nothing to read.
    bool UstawStrone(odbc::Statement& q) override {
        if (lista_.empty()) {
            // No warehouse in the run: none of its documents has lines to read.
            for (; grupa_ < std::size(kGrupy); ++grupa_) {
                w.Loguj(kGrupy[grupa_].tytul);
                poczatekStrony();
                w.Loguj("    Brak magazynów objętych importem");
                naglowekSzczegolow();
                ZatwierdzTransakcje(tr, Transakcja.Etykieta);
                podsumujStrone();
            }
            return false;
        }
        // The title is logged once per group, while later pages of the group skip this. The cursor
        // must go back to the start, since ids are not ordered across groups: after a group ending
        // at document 900, document 15 of the next would be passed over.
        if (nowaGrupa_) {
            w.Loguj(kGrupy[grupa_].tytul);
            kursor_ = {};
            nowaGrupa_ = false;
        }
        poczatekStrony();
        ustaw(q, grupa_, kursor_);
        return true;
    }

    // A full page goes on in its group from the cursor known once it is open; after the last
    // page of a group the next group starts from its beginning.
    bool NastepnaStrona(odbc::Statement& strona, odbc::Statement& nastepna) override {
        // Only reads grupa_ and kursor_, which DalszaStrona and UstawStrone move later. Both paths
        // must arrive at the same group and cursor, or the statement prepared here would not be
        // the page the stage believes it is in.
        if (PelnaStrona(strona))
            ustaw(nastepna, grupa_, kursor_);
        else if (grupa_ + 1 < std::size(kGrupy))
            ustaw(nastepna, grupa_ + 1, {});
        else
            return false;
        return true;
    }

    void ustaw(odbc::Statement& q, size_t grupa, const KursorPozycji& k) {
        q.setSql(SqlPozycjiDokMag(kGrupy[grupa].typ, e_.DokMag.MaxIdDokMag, lista_, k.wDokumencie));
        q.setParam("IdDokumentu", k.IdDokumentu);
        // The parameter is set only when the text built above contains it.
        if (k.wDokumencie) q.setParam("IdPozycji", k.IdPozycji);
        q.setParam("LastImport", w.DataOdDlaOptimy());
    }

    void PoOtwarciu(const odbc::Statement&) override {
        // From here on kursor_.IdDokumentu is the last document this page handles. If the rows
        // belong to documents 10, 11 and a cut-off 12, the cursor stands at 11: Wiersz puts off
        // the rows of 12 and the next page starts after 11. It has to be set before the first row
        // is handled.
        kursor_ = KursorPoStronie(Zapytanie(), kWierszyNaStrone);
        naglowekSzczegolow();
    }

    bool Wiersz(const odbc::Statement& q) override {
        const int idDokumentu = q.field("TrE_TrNId").asInt();
        // The page's counters follow the outcomes of the rows before, as a failure's page
        // summary counts them: the row leaves its counter as a mark in its turn.
        if (idDokumentu > kursor_.IdDokumentu) {
            // The page ends inside this document: the next page reads it whole.
            Wiersze.Zaznacz(kOdlozonych);
            return true;
        }
        // Counted before the header check, so lines without a header also count towards the rate.
        Wiersze.Zaznacz(kPrzetworzonych);
        // Filled aside: a failure before it is complete names the row before it.
        TMagDetail d;
        // Finds the Nemro id of the document's header by its Optima id.
        w.Cache.Znajdz(kRodzajDokMag, idDokumentu, d.IdDokumentyMag);
        d.IdDokumentyMagZew = trim(q.field("TrE_TrNId").asString());
        d.MagDetailZew = trim(q.field("TrE_TrEID").asString());
        d.MagDetailKorekty = trim(q.field("TrE_ZwrId").asString());
        // A line that names itself as the corrected one is sent without a correction reference.
        if (d.MagDetailKorekty == d.MagDetailZew) d.MagDetailKorekty.clear();
        d.FakDetailZew.clear();
        d.IdFakDetail = 0;
        d.IdTowaruZew = q.field("TrE_TwrId").asString();
        // May import the goods item on the spot, so it can fail or stop the run in the middle of
        // this row; d_ still holds the previous row then.
        d.IdTowaru = e_.ImportujTowary(q.field("TrE_TwrId").asInt());
        // A goods item that could not be imported has stopped the run and rolled back what this
        // stage had not committed.
        if (w.Terminated()) return false;
        d.IdJm = -1;
        d.Lp = q.field("TrE_Lp").asInt();
        d.Jm = q.field("TrE_Jm").asString();
        d.Ilosc = q.field("Ilosc").asFloat();
        d.CenaNetto = q.field("CenaNetto").asFloat();
        // Value before discount. With price 60, quantity 2, net after discount 108 and gross
        // 132.84, this is 120, the discount -12 and the tax 24.84.
        d.WartoscNetto = d.CenaNetto * d.Ilosc;
        const double nettoPoRabacie = q.field("WartoscNettoPoRabacie").asFloat();
        d.WartoscRabat = nettoPoRabacie - d.WartoscNetto;
        d.WartoscVat = q.field("WartoscBruttoPoRabacie").asFloat() - nettoPoRabacie;
        d.IloscWydano = 0;
        d.IloscZarezerwowano = 0;
        d.Uwagi = q.field("TrE_TwrOpis").asString();
        d.Dodatkowe.clear();
        d.NumerPelny = trim(q.field("TrN_NumerPelny").asString());

        // The row is complete from here, so a failure reported without a row of its own now names
        // this one.
        d_ = std::move(d);
        // The line is counted but not sent, as there is no document in Nemro to attach it to.
        if (d_.IdDokumentyMag < 1) {
            Wiersze.Zaznacz(kBezNaglowka);
            return true;
        }
        Wiersze.Wyslij(WejsciaMagDetail(kSystemOptima, w.opcje, d_), d_);
        return true;
    }

    // Relies on poczatekStrony having sized strona_ for the page.
    void Znak(int licznik) override { ++strona_[static_cast<size_t>(licznik)]; }

    void Wynik(const TMagDetail& d, const TOdpowiedz* odp) override {
        ObsluzWynik<TMagDetail>(w, kWynikiMagDetail, strona_, d, *odp);
    }

    // A full page goes on in its group; after the last page of a group comes the next group.
    bool DalszaStrona(long long wierszy) override {
        // A full count cannot tell whether more rows remain, so the group goes on; a shorter page
        // ends it. Setting nowaGrupa_ makes UstawStrone log the next title and reset the cursor.
        if (wierszy == Strony.WierszyNaStrone) return true;
        nowaGrupa_ = true;
        return ++grupa_ < std::size(kGrupy);
    }

    void PoStronie(const TStatystykaEtapu&) override { podsumujStrone(); }

    // A page a failure met still gets its summary.
    TBlad PrzyBledzie(const TMagDetail* r) override {
        // The flag prevents a second summary when the failure comes after the page has already had
        // one.
        if (wStronie_) podsumujStrone();
        // Without a row from the caller, the last completed one is named.
        const TMagDetail& d = r ? *r : d_;
        TBlad b;
        b.Wiersz = TBlad::TWierszOptimy{d.MagDetailZew, fmt::format("{}/{}", d.NumerPelny, d.Lp)};
        return b;
    }

    void Podsumowanie(const TStatystykaEtapu&) override {
        w.Loguj(fmt::format("  Nowych: {}, starych: {}, zaktualizowanych: {}, pominięto: {}, "
                            "brak nagłówka: {}",
                            razem_[kNowych], razem_[kStarych], razem_[kZaktualizowanych],
                            razem_[kPominietych], razem_[kBezNaglowka]));
        // No rate is given when the measured time is zero, as there is nothing to divide by.
        if (czasRazem_ != 0)
            w.Loguj(fmt::format("  {} dokumentów/s",
                                Tempo(razem_[kPrzetworzonych], czasRazem_, Zaokraglenie::OdZera)));
    }

    void poczatekStrony() {
        // Counters and clock are set before the page opens, so a failure while opening it still
        // has something to summarise.
        wStronie_ = true;
        strona_.assign(kLicznikowPozycji, 0);
        poczatekStrony_ = GetTickCount();
    }

    void naglowekSzczegolow() {
        // Restarts the clock once the page is open, which leaves the time spent opening it out of
        // the rate.
        poczatekStrony_ = GetTickCount();
        w.LogujSzczegoly("    Numer dokumentu/Lp (Id w Nemro/ Id w WfMag)");
    }

    // The page's counters and its rate, the time counted up to now.
    void podsumujStrone() {
        // Cleared before the early return, so a stopped run leaves no page marked as open. Such a
        // page gets no summary and does not reach the totals.
        wStronie_ = false;
        if (w.Terminated()) return;
        const auto& l = strona_;
        w.Loguj(fmt::format("    Nowych: {}, starych: {}, zaktualizowanych: {}, pominięto: {}, "
                            "brak nagłówka: {}, przet. w nast. etapie: {}",
                            l[kNowych], l[kStarych], l[kZaktualizowanych], l[kPominietych],
                            l[kBezNaglowka], l[kOdlozonych]));
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const uint32_t czas = GetTickCount() - poczatekStrony_;
        czasRazem_ += czas;
        // Totals grow only here, page by page. Rows put off are read again on the next page and
        // counted as processed there, so they do not enter the processed total twice.
        for (size_t i = 0; i < razem_.size(); ++i) razem_[i] += l[i];
        if (czas != 0)
            w.Loguj(fmt::format("    {} dokumentów/s",
                                Tempo(l[kPrzetworzonych], czas, Zaokraglenie::OdZera)));
    }

    TEtapy& e_;
    std::string lista_;
    // The last completely filled row, which PrzyBledzie falls back on.
    TMagDetail d_;
    size_t grupa_ = 0;
    // Starts true so that the first group also gets its title and a fresh cursor.
    bool nowaGrupa_ = true;
    KursorPozycji kursor_;
    bool wStronie_ = false;
    uint32_t poczatekStrony_ = 0;
    std::vector<long long> strona_;
    std::vector<long long> razem_ = std::vector<long long>(kLicznikowPozycji, 0);
    // Wider than a page's 32-bit time, so that the sum over many pages does not overflow.
    uint64_t czasRazem_ = 0;
};

} // namespace

void TEtapy::ImportujPozycjeDokMag() {
    if (!w.opcje.ImportDokMag) return;
    // A new stage object for each call, so group, cursor and totals start from the beginning.
    TEtapPozycjiDokMag(*this).Wykonaj();
}

void WykonajPozycjeDokMag(TEtapy& e) {
    e.ImportujPozycjeDokMag();
}

// Describes what the stage needs from both databases: the procedure with its inputs and outputs,
// and the statements with their parameters and columns. It uses the same builders as the import,
// so the two cannot drift apart.
std::optional<TKontraktEtapu> KontraktPozycjeDokMag(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"warehouse document lines", {}, {}, {}};
    k.Procedury.push_back({c.Dm.IBSPMD.procName(),
                           WejsciaMagDetail(kSystemOptima, c.O, TMagDetail{}),
                           {kWyjscieMagDetail, "OAKCJA"}});
    // With no warehouses the statements would not be valid SQL, so the contract holds the
    // procedure alone.
    if (c.Lista.empty()) return k;
    // Five groups in two cursor variants give ten statements, covering both texts that ustaw can
    // set for a group.
    for (const auto& g : kGrupy)
        for (bool wDokumencie : {false, true}) {
            TZapytanieOptimy z{SqlPozycjiDokMag(g.typ, 0, c.Lista, wDokumencie),
                               {{"IdDokumentu", 0}, {"LastImport", Value::dateTime(0)}},
                               kKolumnyPozycjiDokMag};
            if (wDokumencie) z.Parametry.emplace_back("IdPozycji", 0);
            k.ZapytaniaOptimy.push_back(std::move(z));
        }
    return k;
}

} // namespace zem
