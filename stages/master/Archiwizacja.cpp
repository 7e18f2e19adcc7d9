// Archiving of goods and contractors that Optima no longer has: the Nemro objects imported from
// this source (and from no other) are compared in memory with the identifiers Optima still has,
// and those whose Optima record is gone are archived through SP_ARCHIWUM_TOWAR or
// SP_ARCHIWUM_KONTRAHENT. A contractor's manager and the administrators' group can be told.
#include <string>

#include <fmt/format.h>

#include "engine/ImportCache.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Text.h"
#include "platform/firebird/Firebird.h"
#include "platform/odbc/Odbc.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/Porownanie.h"
#include "stages/TabelaEtapow.h"

namespace zem {

namespace {

const char* const kTematKontrahenta = "Archiwizacja kontrahenta";
// The order of these headings must follow the line composed in ArchiwizujKontrahenta, which puts
// its four values in the same places.
const char* const kNaglowekListy = "Id Nemro/Skrót nazwy/Id Optima/Kod Optima";

// What the goods and the contractors twins differ in.
struct Blizniak {
    const char* sqlOptima;
    const char* sqlNemro;
    // Selects the step, the procedure, and whether details are read and messages are sent.
    bool kontrahenci;
    const char* etykieta;
    const char* analiza;
    const char* pobieranieOptima;
    const char* pobieranieNemro;
    const char* wspolne;
    const char* doArchiwizacji;
    // A format pattern with one place, filled with the Nemro identifier; zamkniecie has one for
    // the final count.
    const char* szczegol;
    const char* zamkniecie;
};

// The values are matched to the fields by position, so a new field needs a value at the same place
// in both twins. The Nemro statement takes only goods that are neither deleted nor archived, so
// goods archived by one run are not picked up by the next.
const Blizniak kTowary = {
    "SELECT\n  Twr_TwrID\nFROM CDN.Towary\n",
    " SELECT T.ID, IE.IDOUT\n"
    " FROM TOWARY T \n"
    " INNER JOIN IMPEKSP IE ON (T.ID = IE.IDLICZ) \n"
    " WHERE IE.IDTABELI = 42 AND IE.IDTABELIOUT = 42 \n"
    "   AND IE.IDSYSTEMOUT = :IDSYSTEMOUT \n"
    "   AND IE.WERSJAZRODLA = :WERSJAZRODLA \n"
    "   AND T.USUNIETY = 0 AND T.ARC = 0 \n"
    "   AND NOT EXISTS (SELECT * FROM IMPEKSP IE2 WHERE T.ID = IE2.IDLICZ AND IE2.IDTABELI = 42 "
    "AND IE2.IDTABELIOUT = 42 AND (IE2.IDSYSTEMOUT <> :IDSYSTEMOUT OR IE2.WERSJAZRODLA <> "
    ":WERSJAZRODLA) )\n",
    false,
    "TThImport.OznaczArchiwalneTowary",
    "Analiza usuniętych towarów ...",
    "  Pobieranie towarów Optima ...",
    "  Pobieranie towarów Nemro ...",
    "  Budowanie listy wspólnych towarów",
    "  Budowanie listy towarów do usunięcia",
    "    Usuwam: {}",
    "  Usunięto: {} towarów"};

// The twin of the goods entry, with its own table number, 25 in place of 42, in the main condition
// and inside NOT EXISTS alike. The two occurrences must agree, or links to other sources would no
// longer protect a contractor.
const Blizniak kKontrahenci = {
    " SELECT Knt_KntId\n FROM CDN.Kontrahenci K\n",
    " SELECT K.ID, IE.IDOUT \n"
    " FROM KONTRAHENT K \n"
    " INNER JOIN IMPEKSP IE ON (K.ID = IE.IDLICZ) \n"
    " WHERE IE.IDTABELI = 25 AND IE.IDTABELIOUT = 25 \n"
    "   AND IE.IDSYSTEMOUT = :IDSYSTEMOUT \n"
    "   AND IE.WERSJAZRODLA = :WERSJAZRODLA \n"
    "   AND K.USUNIETY = 0 AND K.ARC = 0 \n"
    "   AND NOT EXISTS (SELECT * FROM IMPEKSP IE2 WHERE K.ID = IE2.IDLICZ AND IE2.IDTABELI = 25 "
    "AND IE2.IDTABELIOUT = 25 AND (IE2.IDSYSTEMOUT <> :IDSYSTEMOUT OR IE2.WERSJAZRODLA <> "
    ":WERSJAZRODLA) )\n",
    true,
    "TThOptimaImp.OznaczArchiwalnychKontrahentow",
    "Analiza usuniętych kontrahentów ...",
    "  Pobieranie kontrahentów Optima ...",
    "  Pobieranie kontrahentów Nemro ...",
    "  Budowanie listy wspólnych kontrahentów",
    "  Budowanie listy kontrahentów do archiwizacji",
    "    Archiwizuję: {}",
    "  Dokonano archiwizacji: {} kontrahentów"};

// Reads one contractor at a time, with the link that belongs to this source. IDOUT is cast to an
// integer, so it has to hold a number.
const char* const kSzczegolyKontrahenta =
    " SELECT K.IDMANAGERA, K.SKROTNAZWY, K.PELNANAZWA, CAST(IE.IDOUT AS INTEGER) AS IDOUT, "
    "IE.NUMERDOK \n"
    " FROM KONTRAHENT K \n"
    " INNER JOIN IMPEKSP IE ON (K.ID = IE.IDLICZ) \n"
    " WHERE IE.IDTABELI = 25 AND IE.IDTABELIOUT = 25 \n"
    "   AND IE.IDSYSTEMOUT = :IDSYSTEMOUT \n"
    "   AND IE.WERSJAZRODLA = :WERSJAZRODLA \n"
    "   AND K.ID = :ID \n";

const char* const kGrupaAdministratorow =
    "SELECT WARTINTEGER FROM PARAMETRY WHERE NAME = 'C_KNF_GRUPA_ADMIN'";

// Archives one contractor and tells its manager; the line for the administrators' summary is
// appended to listaAdministratorow.
void ArchiwizujKontrahenta(TThOptimaImp& t, int id, std::string& listaAdministratorow) {
    // Porownaj must have given this query its text and the system and version parameters
    // beforehand; only the contractor's identifier changes here. The query is closed first because
    // the previous contractor's result is still open.
    fb::Statement& w = t.dmZem.QueryW;
    w.close();
    w.setParam("ID", id);
    w.open();
    const auto& o = t.opcje;
    if (o.PowiadomOpiekuna || o.PowiadomAdministratorow) {
        // These defaults stand when the query returns no row: contractor 15 then gives the line
        // "15///", and manager 0 means that no message is sent.
        int manager = 0;
        std::string skrot, idOptima, kod;
        if (!w.eof()) {
            manager = w.field("IDMANAGERA").asInt();
            skrot = trim(w.field("SKROTNAZWY").asString());
            idOptima = trim(w.field("IDOUT").asString());
            kod = trim(w.field("NUMERDOK").asString());
        }
        // Contractor 15 with short name ABC, Optima identifier 204 and code K01 becomes
        // "15/ABC/204/K01".
        const std::string linia = fmt::format("{}/{}/{}/{}", id, skrot, idOptima, kod);
        if (o.PowiadomAdministratorow)
            listaAdministratorow = joinWord(listaAdministratorow, linia, "\r\n");
        // A contractor without a manager has nobody to tell; Nemro refuses a message to nobody.
        if (o.PowiadomOpiekuna && manager > 0)
            t.dmZem.DodajWiadomosc(-1, 1, manager, -1, 0, t.zegar(), -1, kTematKontrahenta,
                                   std::string("Podczas wykonywania importu, dokonano archiwizacji "
                                               "następującego kontrahenta:\r\n") +
                                       kNaglowekListy + "\r\n" + linia,
                                   -1, 0);
    }
    // The archiving does not depend on the notification options; they decide only about the
    // messages above.
    fb::StoredProc& sp = t.dmZem.IBSPAK;
    sp.setInput("ID", id);
    sp.execute();
    sp.close();
}

// The archiving pass of one of the twins.
class TEtapArchiwizacji : public TEtapPorownania {
public:
    TEtapArchiwizacji(TThOptimaImp& watek, const Blizniak& b)
        : TEtapPorownania(watek, OpisEtapu(b.kontrahenci ? Krok::ArchiwizacjaKontrahentow
                                                         : Krok::ArchiwizacjaTowarow)),
          b_(b) {
        Wyglad.Tytul = b.analiza;
        Transakcja.Etykieta = b.etykieta;
        PobieranieOptima = b.pobieranieOptima;
        PobieranieNemro = b.pobieranieNemro;
        SortowanieWLogu = true;
    }

private:
    // The first of the run's shared statements is used and not created here, so it must exist
    // before the stage starts.
    odbc::Statement& Zapytanie() override { return *w.Zapytania[0]; }

    bool UstawStrone(odbc::Statement& q) override {
        // There is no date limit: the full list of identifiers is fetched, because a record
        // missing from it counts as gone.
        q.setSql(b_.sqlOptima);
        return true;
    }

    void UstawNemro(fb::Statement& qw) override {
        qw.setSql(b_.sqlNemro);
        qw.setParam("IDSYSTEMOUT", kSystemOptima);
        qw.setParam("WERSJAZRODLA", w.opcje.WersjaZrodla);
    }

    void Porownaj() override {
        // Serves as a set of the Nemro identifiers still present in Optima; the stored 0 is not
        // read. If Nemro has 11 for key 5 and 12 for key 6, and Optima returns only 5, the set
        // holds 11 and the second pass archives 12. An empty Optima list leaves the set empty, and
        // the whole Nemro list is archived.
        MapaKluczy<int> listaWspolnych;
        // The common list cannot outgrow Nemro's, so that size is enough.
        listaWspolnych.reserve(ListaNemro.size());
        w.Loguj(b_.wspolne);
        uint32_t start = GetTickCount();
        ListaNemro.przejdz([&](std::string_view klucz, int id) {
            if (ListaOptima.znajdz(klucz)) listaWspolnych.dodaj(id, 0);
        });
        w.Loguj(fmt::format("  {} ms", GetTickCount() - start));
        w.Loguj("  Sortowanie wyników");
        start = GetTickCount();
        // The sorting comes after the last insertion and before the second pass starts looking
        // identifiers up.
        listaWspolnych.sortuj(true);
        w.Loguj(fmt::format("  {} ms", GetTickCount() - start));

        w.Loguj(b_.doArchiwizacji);
        start = GetTickCount();
        // The transaction opens only now, after the comparison in memory, so it spans the
        // archiving and not the search.
        RozpocznijTransakcje(tr, Transakcja.Etykieta);
        int zarchiwizowanych = 0;
        std::string listaAdministratorow;
        // The details statement is set up once for the whole pass, with the parameters common to
        // all contractors. Any other use of QueryW during the loop would take this text away from
        // ArchiwizujKontrahenta.
        if (b_.kontrahenci) {
            fb::Statement& qw = w.dmZem.QueryW;
            qw.close();
            qw.setSql(kSzczegolyKontrahenta);
            qw.setParam("IDSYSTEMOUT", kSystemOptima);
            qw.setParam("WERSJAZRODLA", w.opcje.WersjaZrodla);
        }
        ListaNemro.przejdz([&](std::string_view, int id) {
            // Being on the common list means that Optima still has the record, so it is left
            // alone.
            if (listaWspolnych.znajdz(id)) return;
            if (b_.kontrahenci) {
                ArchiwizujKontrahenta(w, id, listaAdministratorow);
            } else {
                // Goods need no details and no messages, only the procedure call.
                fb::StoredProc& sp = w.dmZem.IBSPAT;
                sp.setInput("ID", id);
                sp.execute();
                sp.close();
            }
            // The pattern comes from a field and is not known at compile time, so fmt needs the
            // runtime wrapper to accept it.
            w.LogujSzczegoly(fmt::format(fmt::runtime(b_.szczegol), id));
            ++zarchiwizowanych;
        });
        if (b_.kontrahenci) {
            // ArchiwizujKontrahenta leaves the query open after its last contractor, so it is
            // closed here.
            w.dmZem.QueryW.close();
            const int grupa = w.dmZem.GetIRes(kGrupaAdministratorow, -1);
            // The administrators get one message with all the lines, and only when a group is set,
            // the option is on and something was archived. The contents were gathered during the
            // loop, so this has to come after it.
            if (grupa > 0 && w.opcje.PowiadomAdministratorow && zarchiwizowanych > 0)
                w.dmZem.DodajWiadomosc(
                    -1, 1, -1, grupa, 0, w.zegar(), -1, kTematKontrahenta,
                    std::string("Dokonano archiwizacji następujących kontrahentów:\r\n") +
                        kNaglowekListy + "\r\n" + listaAdministratorow,
                    -1, 0);
        }
        w.Loguj(fmt::format("  {} ms", GetTickCount() - start));
        w.Loguj(fmt::format(fmt::runtime(b_.zamkniecie), zarchiwizowanych));
        // The goods twin commits here too: left open, its archive marks would hang on whatever
        // the run does next, and a run that ends or stops right after it would lose them.
        ZatwierdzTransakcje(tr, Transakcja.Etykieta);
    }

    // Kept as a reference, which holds because both twins are constants at namespace level and
    // outlive the stage.
    const Blizniak& b_;
};

} // namespace

void TEtapy::OznaczArchiwalneTowary() {
    if (!w.opcje.ArchiwizacjaTowarow) return;
    TEtapArchiwizacji(w, kTowary).Wykonaj();
}

void TEtapy::OznaczArchiwalnychKontrahentow() {
    // Goods and contractors have separate options, so either pass can run without the other.
    if (!w.opcje.ArchiwizacjaKontrahentow) return;
    TEtapArchiwizacji(w, kKontrahenci).Wykonaj();
}

namespace {

TKontraktEtapu KontraktArchiwizacji(const Blizniak& b, const char* etap, fb::StoredProc& sp) {
    TKontraktEtapu k{etap, {}, {b.sqlNemro}, {}};
    k.Procedury.push_back({sp.procName(), {{"ID", 0}}, {}, true});
    // The column name must match the one selected by the twin's Optima statement.
    const char* id = b.kontrahenci ? "Knt_KntId" : "Twr_TwrID";
    k.ZapytaniaOptimy.push_back({b.sqlOptima, {}, {{id, TOdczyt::Liczba}}});
    return k;
}

} // namespace

void WykonajArchiwizacjaTowarow(TEtapy& e) {
    e.OznaczArchiwalneTowary();
}

std::optional<TKontraktEtapu> KontraktArchiwizacjaTowarow(const TKontekstKontraktu& c) {
    return KontraktArchiwizacji(kTowary, "archiving of goods", c.Dm.IBSPAT);
}

void WykonajArchiwizacjaKontrahentow(TEtapy& e) {
    e.OznaczArchiwalnychKontrahentow();
}

std::optional<TKontraktEtapu> KontraktArchiwizacjaKontrahentow(const TKontekstKontraktu& c) {
    auto k = KontraktArchiwizacji(kKontrahenci, "archiving of contractors", c.Dm.IBSPAK);
    // These two statements belong only to the contractor pass, so they are added here and not in
    // the shared function.
    k.ZapytaniaNemro.push_back(kSzczegolyKontrahenta);
    k.ZapytaniaNemro.push_back(kGrupaAdministratorow);
    // The data module sets these inputs by name (TDMZem::DodajWiadomosc).
    if (c.O.PowiadomOpiekuna || c.O.PowiadomAdministratorow)
        k.Procedury.push_back({c.Dm.IBSP_DODAJWIADOMOSC.procName(),
                               {{"AIDOPERATORA", 0},
                                {"AIDTYPU", 0},
                                {"AIDADRESATA", 0},
                                {"AIDGRUPY", 0},
                                {"APRIORYTET", 0},
                                {"ADATAAKTYWACJI", Value::dateTime(0)},
                                {"AIDOBIEKTU", 0},
                                {"ATEMAT", ""},
                                {"ATRESC", ""},
                                {"AIDTABELI", 0},
                                {"AIDRODZAJU", 0}},
                               {},
                               true});
    return k;
}

} // namespace zem
