// The warehouse document headers stage: Optima's warehouse documents of the import period into
// Nemro through SP_IMPORTUJMAGHEAD, with their contractor, warehouses, operator and invoice
// resolved from the run's caches.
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

// The result stands directly after "in" in the headers statement. Each type listed here has its
// own case in RodzajDokMag; a type added here alone would be read from Optima and sent with
// AIDTYPU -1.
std::string ListaTypowDokMag() {
    std::string lista;
    for (int typ : {303, 304, 306, 307, 312}) lista = joinWord(lista, std::to_string(typ), ", ");
    return "( " + lista + " )";
}

// Maps Optima's type and kind to the AIDTYPU of the procedure. Within a type, the kinds named in
// its case give one value and all the others give the next one up, so an unknown kind is still
// sent; only an unknown type gives -1.
int RodzajDokMag(int typ, int rodzaj) {
    // The kind repeats the type in its thousands: 306008 with type 306 leaves 8 and gives 0, while
    // 306005 leaves 5 and gives 1.
    const int r = rodzaj - typ * 1000;
    switch (typ) {
    case 303:
        return r == 0 || r == 10 ? 3 : 4;
    case 304:
        return r == 0 || r == 10 ? 0 : 1;
    case 306:
        return r == 0 || r == 4 || r == 6 || r == 8 || r == 10 ? 0 : 1;
    case 307:
        return r == 0 || r == 4 || r == 10 ? 3 : 4;
    case 312:
        // The kind plays no part for this type.
        return 2;
    default:
        return -1;
    }
}

// Builds the statement for both the stage and its contract. The warehouse list is pasted into the
// text, not bound as a parameter, so it must be a comma-separated list with at least one id.
// Version 1 gets the paged form with :RowNumber; any other value gets all the rows at once.
std::string SqlNaglowkowDokMag(int wersjaSerwera, const std::string& listaMagazynow) {
    const bool stronicowane = wersjaSerwera == 1;
    std::vector<std::string> linie;
    // TOP acts together with the ORDER BY RowNumber at the end: it keeps the first rows from the
    // page's start number on, and without that order the server could pick any of them.
    linie.push_back(stronicowane ? fmt::format("SELECT TOP {} * FROM (", kWierszyNaStrone)
                                 : "SELECT * FROM (");
    linie.push_back("SELECT");
    // Numbered inside the subquery because SQL does not let a WHERE of the same level use a window
    // function's result.
    if (stronicowane) linie.push_back("  ROW_NUMBER() OVER (order by TN.TrN_TrNID) AS RowNumber,");
    linie.push_back("  CAST(TN.TrN_NumerPelny AS VARCHAR(30)) TrN_NumerPelny,");
    linie.push_back("  CAST(TN.TrN_Opis AS VARCHAR(250)) TrN_Opis,");
    linie.push_back("  DD.DDf_Symbol,");
    // The rows are read by column name, so the order here is free, but each name must stay in step
    // with kKolumnyNaglowkowDokMag and the fields read in Wiersz.
    const char* kolumny[] = {
        "TN.TrN_TrNID",        "TN.TrN_PodID",     "TN.TrN_ZwrId",      "TN.TrN_OdbID",
        "TN.TrN_NumerNr",      "TN.TrN_NumerObcy", "TN.TrN_RazemNetto", "TN.TrN_RazemVat",
        "TN.TrN_DataWys",      "TN.TrN_MagZrdId",  "TN.TrN_MagDocId",   "TN.TrN_FaId",
        "TN.TrN_TypDokumentu", "TN.TrN_Rodzaj",    "TN.TrN_OpeZalID",   "TN.TrN_Anulowany"};
    // The last column goes without a comma, as FROM follows it.
    for (size_t i = 0; i < std::size(kolumny); ++i)
        linie.push_back(fmt::format("  {}{}", kolumny[i], i + 1 < std::size(kolumny) ? "," : ""));
    linie.push_back("FROM CDN.TraNag TN");
    // A left join, so that a document without a definition is still read, with a null DDf_Symbol.
    linie.push_back("LEFT JOIN CDN.DokDefinicje DD ON (TN.TrN_DDfId = DD.DDf_DDfID)");
    linie.push_back("WHERE TN.TrN_TypDokumentu in " + ListaTypowDokMag());
    // Fixed here, whereas the invoice headers have an option that lifts the same condition.
    linie.push_back("  AND TN.TrN_Bufor in (-1, 0)");
    // Only the source warehouse is filtered; the target in TrN_MagDocId may lie outside the list.
    linie.push_back("  AND TN.TrN_MagZrdId IN (" + listaMagazynow + ")");
    // Documents issued exactly at the start of the period are included.
    linie.push_back("  AND TN.TrN_DataWys >= :LastImport");
    linie.push_back(") t");
    if (stronicowane) {
        linie.push_back("WHERE RowNumber >= :RowNumber");
        linie.push_back("ORDER BY RowNumber");
    } else {
        linie.push_back("ORDER BY T.TrN_TrNID");
    }
    std::string tekst;
    // The line end keeps neighbouring pieces from running together. It also leaves one at the very
    // end, which is why ustaw compares trimmed texts.
    for (const auto& l : linie) tekst += l + "\n";
    return tekst;
}

namespace {

// Shared by the stage and its contract, so both name the same output of the procedure.
constexpr const char* kWyjscieMagHead = "OIDDOKUMENTUMAG";

// What the stage reads of the headers statement's rows.
const TKolumny kKolumnyNaglowkowDokMag = {
    {"TrN_TrNID", TOdczyt::Liczba},     {"TrN_PodID", TOdczyt::Liczba},
    {"TrN_NumerNr", TOdczyt::Liczba},   {"TrN_RazemNetto", TOdczyt::Liczba},
    {"TrN_RazemVat", TOdczyt::Liczba},  {"TrN_DataWys", TOdczyt::Data},
    {"TrN_MagZrdId", TOdczyt::Liczba},  {"TrN_MagDocId", TOdczyt::Liczba},
    {"TrN_FaId", TOdczyt::Liczba},      {"TrN_TypDokumentu", TOdczyt::Liczba},
    {"TrN_Rodzaj", TOdczyt::Liczba},    {"TrN_OpeZalID", TOdczyt::Liczba},
    {"TrN_NumerPelny", TOdczyt::Tekst}, {"TrN_Opis", TOdczyt::Tekst},
    {"DDf_Symbol", TOdczyt::Tekst},     {"TrN_ZwrId", TOdczyt::Tekst},
};

// One warehouse document header on its way to Nemro. The lengths of Nemro's parameters apply
// only when the record is put into them.
struct TMagHead {
    // Optima's contractor id, filled only when the cache has no Nemro id for it. It is kept even
    // after a single import has supplied IdKontrahenta.
    std::string IdKontrahentZew;
    // -1 stands for unresolved, and Wiersz tests for it to decide whether to import the
    // contractor.
    int IdKontrahenta = -1;
    std::string IdDokumentyMagZew;
    // Empty unless the document refers to a document other than itself.
    std::string IdKorektyZwew;
    std::string NumerDokZew;
    std::string NumerDokZewHandl;
    std::string Sufix;
    std::string NumerStr;
    int IdMagazyn = -1;
    int IdMagazynDocelowy = -1;
    int IdTypu = -1;
    int Numer = 0;
    int IdEtapu = -1;
    // Optima's invoice id, filled only when IdFakHead could not be found in the cache.
    std::string FakHeadZew;
    int IdFakHead = -1;
    DateTime DataDokumentu = 0;
    int IdOperatora = -1;
    int IdPracownika = -1;
    double Netto = 0;
    double Vat = 0;
    std::string DokumentMOpis;
    std::string Uwagi;
    std::string Dodatkowe;
};

// The inputs of SP_IMPORTUJMAGHEAD, by name in their declared order.
std::vector<TWejscie> WejsciaMagHead(int idSystemu, const TOpcjeGImp& o, const TMagHead& m) {
    // Texts are shortened here and not in the record, so the log, the cache and the error report
    // keep them whole. The contract calls this function too, and a parameter added here therefore
    // reaches both.
    return {{"AIDSYSTEM", idSystemu},
            {"AIDTABELIKONTRAHENT", kTabelaKontrahentow},
            {"AIDTABELIKONTRAHENTZEW", kTabelaKontrahentow},
            {"AIDKONTRAHENTZEW", cutChars(m.IdKontrahentZew, 100)},
            {"AIDKONTRAHENTA", m.IdKontrahenta},
            {"AIDTABELIDOKUMENTYMAG", kTabelaDokMag},
            {"AIDTABELIDOKUMENTYMAGZEW", kTabelaDokMag},
            {"AIDDOKUMENTYMAGZEW", cutChars(m.IdDokumentyMagZew, 100)},
            {"AIDKOREKTYZWEW", cutChars(m.IdKorektyZwew, 100)},
            {"ANUMERDOKZEW", cutChars(m.NumerDokZew, 50)},
            {"AWERSJAZRODLA", o.WersjaZrodla},
            {"AIDMAGAZYN", m.IdMagazyn},
            {"AIDMAGAZYN_DOCELOWY", m.IdMagazynDocelowy},
            {"AIDTYPU", m.IdTypu},
            {"AIDTABELIFAKHEAD", kTabelaFaktur},
            {"AIDTABELIFAKHEADZEW", kTabelaFaktur},
            {"AFAKHEADZEW", cutChars(m.FakHeadZew, 100)},
            {"AIDFAKHEAD", m.IdFakHead},
            {"ANUMER", m.Numer},
            {"ANUMER_STR", cutChars(idSystemu == 5 ? m.NumerStr : m.NumerDokZew, 30)},
            {"ADATADOKUMENTU", Value::dateTime(m.DataDokumentu)},
            {"AIDOPERATORA", m.IdOperatora},
            {"AIDPRACOWNIKA", m.IdPracownika},
            {"ANETTO", m.Netto},
            {"AVAT", m.Vat},
            {"AUWAGI", m.Uwagi},
            {"ADODATKOWE", m.Dodatkowe},
            {"AIDKONFIMPORT", o.IdKonfImport},
            {"AOPCJE", 0},
            {"ASUFIX", cutChars(m.Sufix, 10)},
            {"AIDETAPU", m.IdEtapu},
            {"ADOKUMENTMOPIS", cutChars(m.DokumentMOpis, 250)},
            {"ANUMERDOKZEWHANDL", cutChars(m.NumerDokZewHandl, 30)}};
}

// The values index the counter vectors, and the last one is their size, so a new counter goes
// before it.
enum LicznikNaglowkow { kNowych, kStarych, kZaktualizowanych, kLicznikowNaglowkow };

// The detailed line of a header the procedure took, after its prefix.
std::string OpisMagHead(const TMagHead& m, const TOdpowiedz& o) {
    // The order must match the legend written by naglowekSzczegolow. The contractor's place is
    // empty when the cache already knew the contractor.
    return fmt::format("{} ({}/{}/{}/{}/{}/{})", m.NumerDokZew, o.Id, m.IdDokumentyMagZew,
                       m.IdKontrahentZew, formatDateTime("dd/mm/yyyy", m.DataDokumentu),
                       floatToStr(m.Netto), floatToStr(m.Vat));
}

// One entry for each action the procedure reports: its code, its counter and its detailed line.
// Actions 2 and 3 share a counter and differ only in the prefix, so two answers of 2 and one of 3
// count as three updated.
const TWynik<TMagHead> kWynikiMagHead[] = {
    {0, kNowych, [](const TMagHead& m, const TOdpowiedz& o) { return "DOD: " + OpisMagHead(m, o); },
     nullptr},
    {1, kStarych,
     [](const TMagHead& m, const TOdpowiedz& o) { return "STA: " + OpisMagHead(m, o); }, nullptr},
    {2, kZaktualizowanych,
     [](const TMagHead& m, const TOdpowiedz& o) { return "AKT: " + OpisMagHead(m, o); }, nullptr},
    {3, kZaktualizowanych,
     [](const TMagHead& m, const TOdpowiedz& o) { return "AKT2: " + OpisMagHead(m, o); }, nullptr},
};

// The headers of the import period, in pages by row number on a newer server. Each page gets its
// own summary and rate, measured up to its summary; a page a failure met still gets them.
class TEtapNaglowkowDokMag : public TEtapRekordow<TMagHead> {
public:
    // The version test must agree with the one in SqlNaglowkowDokMag, because ustaw sets
    // :RowNumber on the strength of it and only the paged text has that parameter.
    explicit TEtapNaglowkowDokMag(TEtapy& e)
        : TEtapRekordow(e.w, OpisEtapu(Krok::NaglowkiDokMag), e.w.dmZem.IBSPMH, kWyjscieMagHead,
                        "OAKCJA", true),
          e_(e), stronicowane_(e.w.opcje.WersjaSerweraSQL == 1) {
        Wyglad.TytulPrzedHakiem = true;
        Wyglad.Wciecie = "    ";
        // An older server reads everything in one piece.
        Strony.WierszyNaStrone = stronicowane_ ? kWierszyNaStrone : 0;
    }

private:
    // Builds the statement text once for all pages; from then on only the parameters change. The
    // run's warehouses must be known by now, since the list is taken here and not looked at again.
    void Przygotuj() override {
        // Wiersz only ever raises this value, so it has to start from zero.
        e_.DokMag.MaxIdDokMag = 0;
        // No warehouse in the run: no document can be the run's, and "IN ()" is no SQL.
        lista_ = e_.Towary.Magazyny ? e_.Towary.Magazyny->ListaId() : std::string();
        // With an empty list this text is not valid SQL, but UstawStrone turns back before it is
        // used.
        tekst_ = SqlNaglowkowDokMag(w.opcje.WersjaSerweraSQL, lista_);
    }

    // The statement is created on first use and belongs to the run's document state, so it
    // outlives this short-lived stage object.
    odbc::Statement& Zapytanie() override {
        if (!e_.DokMag.Zapytanie)
            e_.DokMag.Zapytanie = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.DokMag.Zapytanie;
    }

    // Opens a page: its counters are reset before anything can fail or return, because
    // podsumujStrone reads them in every outcome.
    bool UstawStrone(odbc::Statement& q) override {
        ++strona_;
        // Marks a page whose summary is still owed; podsumujStrone clears it, so a failure after
        // the summary does not write a second one.
        wStronie_ = true;
        wierszyStrony_ = 0;
        licznikiStrony_.assign(kLicznikowNaglowkow, 0);
        // Replaced by naglowekSzczegolow once the statement is open; this value serves a page that
        // fails while opening.
        poczatekStrony_ = GetTickCount();
        // Without warehouses the log still gets the legend and a summary of zeros, and false keeps
        // the statement from being sent.
        if (lista_.empty()) {
            w.Loguj("    Brak magazynów objętych importem");
            naglowekSzczegolow();
            if (tr.active()) ZatwierdzTransakcje(tr, Transakcja.Etykieta);
            podsumujStrone();
            return false;
        }
        ustaw(q, strona_);
        return true;
    }

    // Prepares the following page while strona_ still holds the current number, hence the + 1. A
    // page that is not full is the last one; if the rows end exactly at a page's end, one more
    // page is read and found empty.
    bool NastepnaStrona(odbc::Statement& strona, odbc::Statement& nastepna) override {
        if (!stronicowane_ || !PelnaStrona(strona)) return false;
        ustaw(nastepna, strona_ + 1);
        return true;
    }

    void ustaw(odbc::Statement& q, int strona) {
        // The text is set only when it differs, so moving to another page changes just the
        // parameters.
        if (trim(q.sql()) != trim(tekst_)) q.setSql(tekst_);
        // Row numbers start from 1: page 1 begins at row 1 and page 3 at twice the page size plus
        // 1.
        if (stronicowane_) q.setParam("RowNumber", (strona - 1) * kWierszyNaStrone + 1);
        q.setParam("LastImport", w.DataOdDlaOptimy());
    }

    // Restarts the page's clock as well, so the rate leaves out the time spent opening the
    // statement.
    void PoOtwarciu(const odbc::Statement&) override { naglowekSzczegolow(); }

    // Resolves the row's ids through the caches, imports a missing contractor, and queues the
    // call. The answer is dealt with in Wynik, so nothing here may count on the document having
    // been accepted.
    bool Wiersz(const odbc::Statement& q) override {
        // Counted once the rows before it are handled, as a failure's page summary counts them.
        Wiersze.Zaznacz(kWiersz);
        // Filled aside: a failure before it is complete names the row before it.
        TMagHead m;
        auto& c = w.Cache;
        m.IdKontrahentZew.clear();
        // A contractor known to the cache is sent by Nemro's id alone. One that is not, say 512,
        // leaves IdKontrahenta at -1 and "512" here, which starts the single import further down.
        if (!c.Znajdz(kRodzajKontrahentow, q.field("TrN_PodID").asInt(), m.IdKontrahenta))
            m.IdKontrahentZew = trim(q.field("TrN_PodID").asString());
        const int idDokumentu = q.field("TrN_TrNID").asInt();
        m.IdDokumentyMagZew = trim(q.field("TrN_TrNID").asString());
        // Raised before the call, so it also covers documents the procedure does not take.
        if (idDokumentu > e_.DokMag.MaxIdDokMag) e_.DokMag.MaxIdDokMag = idDokumentu;
        m.IdKorektyZwew = trim(q.field("TrN_ZwrId").asString());
        // A document that points to itself corrects nothing: 700 with TrN_ZwrId 700 sends an empty
        // text, with 650 it sends "650".
        if (m.IdKorektyZwew == m.IdDokumentyMagZew) m.IdKorektyZwew.clear();
        m.NumerDokZew = trim(q.field("TrN_NumerPelny").asString());
        // The results of the warehouse lookups are ignored, as the procedure has no input for an
        // outside warehouse id to fall back on.
        c.Znajdz(kRodzajMagazynow, q.field("TrN_MagZrdId").asInt(), m.IdMagazyn);
        c.Znajdz(kRodzajMagazynow, q.field("TrN_MagDocId").asInt(), m.IdMagazynDocelowy);
        m.IdTypu = RodzajDokMag(q.field("TrN_TypDokumentu").asInt(), q.field("TrN_Rodzaj").asInt());
        c.Znajdz(kRodzajOperatorow, q.field("TrN_OpeZalID").asInt(), m.IdOperatora);
        m.IdPracownika = -1;
        m.Numer = q.field("TrN_NumerNr").asInt();
        m.IdFakHead = -1;
        m.FakHeadZew.clear();
        // The mapping comes from the invoice headers sent earlier in the run; an invoice missing
        // from it is passed by Optima's id.
        if (!c.Znajdz(kRodzajFaktur, q.field("TrN_FaId").asInt(), m.IdFakHead))
            m.FakHeadZew = trim(q.field("TrN_FaId").asString());
        m.DataDokumentu = q.field("TrN_DataWys").asDateTime();
        m.Netto = q.field("TrN_RazemNetto").asFloat();
        m.Vat = q.field("TrN_RazemVat").asFloat();
        m.DokumentMOpis.clear();
        m.Uwagi = trim(q.field("TrN_Opis").asString());
        m.Sufix = trim(q.field("DDf_Symbol").asString());
        m.IdEtapu = -1;
        m.Dodatkowe.clear();

        // A document with a blank contractor id goes on without one and starts no import.
        if (m.IdKontrahenta == -1 && !trim(m.IdKontrahentZew).empty()) {
            m.IdKontrahenta = e_.ImportujKontrahentow(strToIntDef(m.IdKontrahentZew, -1));
            // A contractor that could not be imported has stopped the run and rolled back what
            // this stage had not committed; the document must not go in without it.
            if (w.Terminated()) return false;
        }

        // From here on m must not be read: both the inputs and the queued record come from m_,
        // which PrzyBledzie also falls back on.
        m_ = std::move(m);
        Wiersze.Wyslij(WejsciaMagHead(kSystemOptima, w.opcje, m_), m_);
        return true;
    }

    // The argument is ignored because kWiersz is the only mark this stage sets.
    void Znak(int) override { ++wierszyStrony_; }

    void Wynik(const TMagHead& m, const TOdpowiedz* odp) override {
        // Only a result that ObsluzWynik accepts enters the mapping from Optima's document ids to
        // Nemro's.
        if (ObsluzWynik<TMagHead>(w, kWynikiMagHead, licznikiStrony_, m, *odp))
            w.Cache.Dodaj(kRodzajDokMag, strToIntDef(m.IdDokumentyMagZew, -1), odp->Id);
    }

    void PoStronie(const TStatystykaEtapu&) override { podsumujStrone(); }

    // A page a failure met still gets its summary.
    TBlad PrzyBledzie(const TMagHead* r) override {
        if (wStronie_) podsumujStrone();
        // Without a record the failure is reported on the last complete row; if the first row
        // failed, its id and number are empty.
        const TMagHead& m = r ? *r : m_;
        TBlad b;
        b.Wiersz = TBlad::TWierszOptimy{m.IdDokumentyMagZew, m.NumerDokZew};
        return b;
    }

    // Works from the stage's own totals, which podsumujStrone gathers page by page, and not from
    // the statistics passed in.
    void Podsumowanie(const TStatystykaEtapu&) override {
        w.Loguj(fmt::format("  Nowych: {}, starych: {}, zaktualizowanych: {}", razem_[kNowych],
                            razem_[kStarych], razem_[kZaktualizowanych]));
        if (czasRazem_ != 0)
            w.Loguj(fmt::format("  {} dokumentów/s",
                                Tempo(wierszyRazem_, czasRazem_, Zaokraglenie::OdZera)));
        // Sorted once, after the last page has added its documents.
        w.Cache.Sortuj(kRodzajDokMag, true);
    }

    void naglowekSzczegolow() {
        poczatekStrony_ = GetTickCount();
        w.LogujSzczegoly("    Numer dokumentu (Id w Nemro/ Id w WFMag /IdKontrahent w WfMag "
                         "/Data dokumentu/netto/vat)");
    }

    // The page's counters and its rate, the time counted up to now.
    void podsumujStrone() {
        // Cleared before the early return, so a stopped run is not asked for this summary again.
        wStronie_ = false;
        // In a stopped run the page is neither logged nor added to the totals.
        if (w.Terminated()) return;
        const auto& l = licznikiStrony_;
        w.Loguj(fmt::format("    Nowych: {}, starych: {}, zaktualizowanych: {}", l[kNowych],
                            l[kStarych], l[kZaktualizowanych]));
        // The unsigned difference stays right when the tick counter wraps: from 4294967290 to 10
        // it gives 16.
        const uint32_t czas = GetTickCount() - poczatekStrony_;
        czasRazem_ += czas;
        wierszyRazem_ += wierszyStrony_;
        for (size_t i = 0; i < razem_.size(); ++i) razem_[i] += l[i];
        // A page quicker than the tick counter can measure has no rate, which also avoids dividing
        // by zero.
        if (czas != 0)
            w.Loguj(fmt::format("    {} dokumentów/s",
                                Tempo(wierszyStrony_, czas, Zaokraglenie::OdZera)));
    }

    // The stage's only mark: a row whose turn has come.
    static constexpr int kWiersz = 0;

    TEtapy& e_;
    const bool stronicowane_;
    std::string lista_;
    std::string tekst_;
    TMagHead m_;
    int strona_ = 0;
    bool wStronie_ = false;
    long long wierszyStrony_ = 0;
    uint32_t poczatekStrony_ = 0;
    // Empty until UstawStrone sizes it, so podsumujStrone may run only after a page has begun.
    std::vector<long long> licznikiStrony_;
    std::vector<long long> razem_ = std::vector<long long>(kLicznikowNaglowkow, 0);
    long long wierszyRazem_ = 0;
    // Wider than a single tick count, so that the sum over many pages does not wrap.
    uint64_t czasRazem_ = 0;
};

} // namespace

void TEtapy::ImportujNaglowkiDokMag() {
    // With the option off nothing is touched, not even the highest document id.
    if (!w.opcje.ImportDokMag) return;
    TEtapNaglowkowDokMag(*this).Wykonaj();
}

void WykonajNaglowkiDokMag(TEtapy& e) {
    e.ImportujNaglowkiDokMag();
}

// Describes the procedure call and the statement without running them. Both come from the
// functions the stage itself uses, so a change to the parameters or columns shows up here by
// itself.
std::optional<TKontraktEtapu> KontraktNaglowkiDokMag(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"warehouse document headers", {}, {}, {}};
    k.Procedury.push_back({c.Dm.IBSPMH.procName(),
                           WejsciaMagHead(kSystemOptima, c.O, TMagHead{}),
                           {kWyjscieMagHead, "OAKCJA"}});
    // Without a warehouse the stage sends no statement.
    if (c.Lista.empty()) return k;
    // The parameter names must match those set in ustaw.
    TZapytanieOptimy z{SqlNaglowkowDokMag(c.WersjaSerwera, c.Lista),
                       {{"LastImport", Value::dateTime(0)}},
                       kKolumnyNaglowkowDokMag};
    if (c.WersjaSerwera == 1) {
        z.Parametry.emplace_back("RowNumber", 1);
        // Only the paged form returns this column. It is added to this copy of the list because
        // the stage itself never reads it.
        z.Kolumny.push_back({"RowNumber", TOdczyt::Liczba});
    }
    k.ZapytaniaOptimy.push_back(std::move(z));
    return k;
}

} // namespace zem
