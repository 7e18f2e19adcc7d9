// The configuration commands of the administrative mode: check (what a run of one configuration
// would do, with the connections it would make), list (every configuration and its schedule)
// and due (the configurations whose next run has come). They connect exactly as a run does, so
// that a clean check means the run will find its databases.
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "host/Admin.h"
#include "host/AdminKontrakt.h"
#include "host/AdminNemro.h"
#include "host/Konfiguracja.h"
#include "nemro/DataModuleZem.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/CommandLine.h"
#include "platform/base/DateTime.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/TabelaEtapow.h"

namespace zem {

namespace {

// A configuration that is due less than this before its time counts as due: the scheduler
// looks once a minute and a run writes its next date a moment after the look that started it,
// so without it a two-minute interval would run every three minutes.
constexpr double kZapasTerminuDni = 30.0 / 86400.0;

// The check only asks a few questions of the run's thread object; no report goes anywhere.
class BezSterownika : public KanalSterownika {
public:
    // Both calls drop the message and answer true, so the thread object and the stages that use
    // this channel see a delivered message and carry on.
    bool wyslij(uint32_t, uint32_t, int64_t, int64_t, const std::string*) override { return true; }
    bool poczta(uint32_t, uint32_t, int64_t, int64_t) override { return true; }
};

// The Nemro connection of a run (the stored SYSDBA password, the start command of a stopped
// local server); false, with the reason on standard error, when it cannot be made.
bool polaczNemro(TDMZem& dm) {
    // Polacz reports a failure by throwing. Turning that into a message and false lets check, list
    // and due share one rule: they stop with exit status 2 before reading anything.
    try {
        dm.Polacz();
        return true;
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot connect to the Nemro database " << nazwaNemro() << ": "
                  << jednaLinia(e.what()) << std::endl;
        return false;
    }
}

std::string data(const Value& v) {
    // Null and zero both mean that there is no date. A zero would otherwise be printed as a day in
    // 1899, where the count of days begins. In the format "nn" is the minutes, since "mm" is the
    // month.
    if (v.isNull() || v.asFloat() == 0) return "-";
    return formatDateTime("yyyy-mm-dd hh:nn:ss", v.asFloat());
}

// A length of time kept as a timestamp (days and fractions of a day).
std::string dlugosc(double dni) {
    // The time is rounded to whole seconds before it is split, so the parts cannot disagree. For
    // example 1.5 days is 129600 s, which gives d = 1 and a rest of 43200 s, printed as "1d
    // 12:00:00".
    long long s = std::llround(dni * 86400.0);
    // Zero, a negative length and less than half a second all read as "off".
    if (s <= 0) return "off";
    long long d = s / 86400;
    s %= 86400;
    // The operators work from left to right: 3725 s gives 3725 / 3600 = 1 hour, 3725 / 60 % 60 = 2
    // minutes and 3725 % 60 = 5 seconds, so "01:02:05". The days were taken off above, so the
    // hours stay below 24.
    std::string hms = fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return d > 0 ? fmt::format("{}d {}", d, hms) : hms;
}

std::string takNie(bool b) {
    return b ? "yes" : "no";
}

std::string cena(int numer) {
    // Only a negative number switches a price off; 0 is still printed as "price 0".
    return numer < 0 ? "not imported" : "price " + std::to_string(numer);
}

// Each width in szer must be at least as large as its cell in characters: the padding is an
// unsigned subtraction, and a cell more than two characters too long would wrap it to a huge
// count. PolecenieLista keeps this by measuring every row first.
void wypiszWiersz(const std::vector<std::string>& komorki, const std::vector<size_t>& szer) {
    std::string linia;
    for (size_t i = 0; i < komorki.size(); ++i) {
        linia += komorki[i];
        // The last cell gets no padding. The others are filled to their width plus two blanks, so
        // a cell of 3 characters in a column of 8 is followed by 7.
        if (i + 1 < komorki.size())
            linia += std::string(szer[i] + 2 - lengthChars(komorki[i]), ' ');
    }
    std::cout << trimRight(linia) << "\n";
}

// The server versions: Optima's as the run reads it (`produkt`: the bare version number, empty
// when not known); an Optima configuration database that does not answer the question is still
// a working connection.
std::string wersjaOptimy(odbc::Database& db, std::string* produkt = nullptr) {
    // A failed query becomes part of the returned text instead of an exception, so the check goes
    // on. In that case `produkt` may keep its empty value, which WypiszDowod later takes as an
    // unknown version.
    try {
        odbc::Statement q(db);
        // SERVERPROPERTY returns a sql_variant, so both values are cast to a plain text type
        // before they are read.
        q.setSql("select cast(SERVERPROPERTY('ProductVersion') as varchar(128)) as Product, "
                 "cast(SERVERPROPERTY('Edition') as varchar(128)) as Edition");
        q.open();
        if (produkt) *produkt = trim(q.field("Product").asString());
        std::string w =
            trim(q.field("Product").asString()) + " " + trim(q.field("Edition").asString());
        q.close();
        return db.dbmsName() + " " + trim(w);
    } catch (const std::exception& e) {
        return db.dbmsName() + " (version not known: " + jednaLinia(e.what()) + ")";
    }
}

std::string wersjaNemro(TDMZem& dm) {
    OdczytNemro o(dm);
    // RDB$DATABASE holds exactly one row, which makes this select return the engine version once.
    o.q.setSql("select rdb$get_context('SYSTEM', 'ENGINE_VERSION') as WERSJA from rdb$database");
    o.q.open();
    return "Firebird " + trim(o.q.field("WERSJA").asString());
}

} // namespace

// The order is fixed by what each part needs: the Nemro database holds the configuration, and the
// configuration says where the Optima databases are. The result is the exit status: 2 when the
// check cannot be carried out, 1 when it ends with warnings or findings, 0 when it ends with
// neither.
int PolecenieSprawdz() {
    int id = 0;
    // A missing or non-numeric ID ends the command before any connection is made.
    if (!tryStrToInt(WartoscParametru("KONFIG"), id)) {
        std::cerr << "zemoptima: the check needs the configuration (-KONFIG=ID)" << std::endl;
        return 2;
    }
    // With -JSON the answer goes out as records for zemctl --json, and the text is dropped.
    const bool rekordy = JestParametr("JSON");
    std::ostringstream tekst;
    // Puts the old buffer of std::cout back on every way out, the early returns included. It is
    // declared after `tekst`, so it is destroyed first and std::cout never points at a buffer that
    // is gone.
    struct Przekierowanie {
        std::streambuf* stary;
        ~Przekierowanie() {
            if (stary) std::cout.rdbuf(stary);
        }
    } przekierowanie{rekordy ? std::cout.rdbuf(tekst.rdbuf()) : nullptr};
    // The records are only collected here and written at the very end. A check that stops early
    // with 2 therefore leaves no half answer on standard output, just the reason on standard
    // error.
    std::ostringstream odpowiedz;
    TDMZem dmZem(false);
    dmZem.OglaszajPolaczenie = false;
    if (!polaczNemro(dmZem)) return 2;
    TDMImportOptima dmOptima;
    // The Optima module gets the address of dmZem's transaction, so dmZem has to be declared
    // before it and live longer.
    dmOptima.attachNemro(dmZem.BazaDanych, &dmZem.Transaction);

    std::string nazwa;
    TOpcjeGImp o;
    // A name is what a database may keep beside the configuration; a run needs none.
    bool sNazwa = false;
    try {
        sNazwa = dmZem.MaKolumne("KONFIMPORT", "NAZWA");
        {
            OdczytNemro r(dmZem);
            // Firebird refuses a statement that names an unknown column, so NAZWA is asked for
            // only when the table has it. Without it the ID is selected, just to learn whether the
            // row exists.
            r.q.setSql(sNazwa ? "select NAZWA from KONFIMPORT where IDKONFIMPORT = :ID"
                              : "select IDKONFIMPORT from KONFIMPORT where IDKONFIMPORT = :ID");
            r.q.setParam("ID", id);
            r.q.open();
            // The missing row is caught here, so that WczytajKonfiguracje is called only for a
            // configuration that was found.
            if (r.q.eof()) {
                std::cerr << "zemoptima: the Nemro database " << nazwaNemro()
                          << " has no configuration " << id << " in KONFIMPORT" << std::endl;
                return 2;
            }
            if (sNazwa) nazwa = r.q.field("NAZWA").asString();
        }
        // Fills `o`, from which the sections below take their settings. The Optima connections are
        // made from it too, so this must come before dmOptima.Polacz.
        WczytajKonfiguracje(o, 0, id, *dmOptima.ibqKONFIMPORT);
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot read configuration " << id << ": " << jednaLinia(e.what())
                  << std::endl;
        return 2;
    }

    std::cout << fmt::format("Configuration {}{} of the Nemro database {}\n\n", id,
                             sNazwa ? " \"" + nazwa + "\"" : "", nazwaNemro());
    std::cout << "Connections\n";
    const std::string nemro = wersjaNemro(dmZem);
    std::cout << "  Nemro:                          " << nemro << "\n";
    WypiszRekord(odpowiedz, "configuration",
                 {{"id", std::to_string(id)}, {"name", nazwa}, {"nemro", nazwaNemro()}});
    WypiszRekord(odpowiedz, "connection", {{"database", "nemro"}, {"version", nemro}});
    try {
        dmOptima.Polacz(o);
    } catch (const std::exception& e) {
        // Polacz opens the company database first: when it is open, the other one failed.
        bool firma = !dmOptima.dbOptima.connected();
        // Sends out the text printed so far before the error, so that the two keep their order
        // when both streams end in the same place.
        std::cout.flush();
        std::cerr << "zemoptima: cannot connect to the Optima "
                  << (firma ? "company database (SERWER \"" + o.Serwer + "\")"
                            : "configuration database (SCIEZKA \"" + o.Sciezka + "\")")
                  << ": " << jednaLinia(e.what()) << std::endl;
        return 2;
    }
    std::string produkt;
    // Only the company database fills `produkt`; WypiszDowod needs it to choose the statements for
    // that server version.
    const std::string firma = wersjaOptimy(dmOptima.dbOptima, &produkt);
    std::cout << "  Optima company (SERWER):        " << o.Serwer << ", " << firma << "\n";
    WypiszRekord(odpowiedz, "connection",
                 {{"database", "optima company"}, {"data_source", o.Serwer}, {"version", firma}});
    // Without a configuration database its version is not asked for and no record is written for
    // it. That is a valid setup, not a warning.
    if (o.JestSciezka) {
        const std::string konf = wersjaOptimy(dmOptima.dbOptimaKonf);
        std::cout << "  Optima configuration (SCIEZKA): " << o.Sciezka << ", " << konf << "\n";
        WypiszRekord(
            odpowiedz, "connection",
            {{"database", "optima configuration"}, {"data_source", o.Sciezka}, {"version", konf}});
    } else
        std::cout << "  Optima configuration (SCIEZKA): none (operators are not matched)\n";

    std::vector<std::string> uwagi;

    // What a full run (mode 550) does: its steps, in their order. The goods step says that the
    // prices come with the goods, as the prices below are the goods'.
    const uint32_t opcjeEtapow = OpcjeEtapow(o);
    std::cout << "\nImported (OPCJEIMPORTU " << o.OpcjeImportu << ")\n";
    bool cokolwiek = false;
    // The callback runs once for each selected step. If it never runs, `cokolwiek` stays false and
    // the warning below makes the check end with 1.
    DlaKrokow(550, opcjeEtapow, [&](const TWierszEtapu& e) {
        std::cout << "  - " << e.Opis.Nazwa << (e.Klucz == Krok::Towary ? " with their prices" : "")
                  << "\n";
        cokolwiek = true;
    });
    if (!cokolwiek) {
        std::cout << "  nothing\n";
        uwagi.push_back("nothing is selected to import (OPCJEIMPORTU bits 1 to 4, 21, 22, 25, "
                        "26, 29, 30): a run ends without importing anything");
    }
    if (o.ArchiwizacjaKontrahentow)
        std::cout << "  archived contractors are announced to their manager: "
                  << takNie(o.PowiadomOpiekuna)
                  << ", to the administrators: " << takNie(o.PowiadomAdministratorow) << "\n";

    // The object is built but not started. It serves as the context of TEtapy and answers DataOd,
    // so the warehouses and the first document date come from the run's own code.
    auto watek = std::make_shared<TThOptimaImp>(550, 0, std::make_shared<BezSterownika>(), dmZem,
                                                dmOptima.dbOptima, dmOptima.dbOptimaKonf);
    watek->opcje = o;
    // When no selected step uses warehouses, an empty or unreadable list is still printed but adds
    // no warning, and so does not change the exit status.
    const bool potrzebaMagazynow = (OpisEtapu(Krok::Magazyny).Opcje & opcjeEtapow) != 0;
    std::cout << "\nWarehouses (MAGAZYNDEF \"" << o.MagazynDef << "\")\n";
    // The proof below needs the run's warehouses; unreadable ones count as none.
    auto magazyny = std::make_unique<TMagazyny>();
    try {
        TEtapy etapy(*watek);
        etapy.ZapewnijMagazyny();
        // `etapy` ends with this block while the proof further down still needs the list, so its
        // ownership is moved out. If ZapewnijMagazyny throws, the empty list made above stays in
        // place.
        magazyny = std::move(etapy.Towary.Magazyny);
        int ile = magazyny->Liczba();
        std::cout << "  " << (o.MagazynDef.empty() ? "every active Optima warehouse" : "selected")
                  << " (" << ile << ")" << (ile ? ": " + magazyny->ListaNazw() : "") << "\n";
        if (ile == 0 && potrzebaMagazynow)
            uwagi.push_back("no warehouse is selected (no active Optima warehouse matches "
                            "MAGAZYNDEF): goods get no stock, and no documents are read");
    } catch (const std::exception& e) {
        // A failure here does not end the check: the reason is printed in its section and the
        // remaining settings are still shown.
        std::cout << "  cannot read the Optima warehouses: " << jednaLinia(e.what()) << "\n";
        if (potrzebaMagazynow)
            uwagi.push_back("the Optima warehouses cannot be read: " + jednaLinia(e.what()));
    }

    std::cout << "\nPrices (INFOBLOB)\n";
    std::cout << "  retail (C_CENY_IMPORT_DETAL):   " << cena(o.CenaDetal) << "\n";
    std::cout << "  purchase (C_CENY_IMPORT_ZAKUP): " << cena(o.CenaZakup) << "\n";
    std::cout << "  A (C_CENY_IMPORT_A):            " << cena(o.CenaA) << "\n";
    std::cout << "  B (C_CENY_IMPORT_B):            " << cena(o.CenaB) << "\n";
    std::cout << "  C (C_CENY_IMPORT_C):            " << cena(o.CenaC) << "\n";
    std::cout << "  D (C_CENY_IMPORT_D):            " << cena(o.CenaD) << "\n";

    std::cout << "\nUpdates of existing objects (OPCJEAKTUALIZACJI " << o.OpcjeAktualizacji
              << ")\n";
    std::cout << "  goods: all data: " << takNie(o.TowaryWszystkieDane) << "\n";
    std::cout << "  contractors: all data: " << takNie(o.KontrahenciWszystkieDane)
              << ", addresses and phones: " << takNie(o.KontrahenciDaneTeleAdresowe)
              << ", credit limit: " << takNie(o.KontrahenciLimitKredytu)
              << ", tax numbers: " << takNie(o.KontrahenciNIPREGON)
              << ", manager: " << takNie(o.KontrahenciManager) << "\n";
    std::cout << "  contact persons: all data: " << takNie(o.KontaktyWszystkieDane)
              << ", addresses and phones: " << takNie(o.KontaktyDaneTeleAdresowe)
              << ", name and position: " << takNie(o.KontaktyNazwiskoStanowisko)
              << ", tax and personal numbers: " << takNie(o.KontaktyNipPesel) << "\n";
    // These settings are numbers, and only the value 1 counts as set. NIEDODAJNOWEGO works the
    // other way round: 1 prints "no" for adding new ones, and every other value prints "yes".
    std::cout << "  contractors are found by: tax number and short name: "
              << takNie(o.SZUKACNIPSKROT == 1) << ", tax number: " << takNie(o.SZUKACNIP == 1)
              << ", short name: " << takNie(o.SZUKACSKROT == 1)
              << ", name: " << takNie(o.SZUKACNAZWA == 1)
              << ", invoice key: " << takNie(o.SZUKACFAKTKLUCZ == 1)
              << "; new ones are added: " << takNie(o.NIEDODAJNOWEGO != 1) << "\n";

    std::cout << "\nDocuments\n";
    // The date is asked of the thread object rather than worked out here, so the rule for
    // OKRESANALIZY stays in one place.
    std::cout << "  analysis period (OKRESANALIZY " << o.OkresAnalizy << "): documents from "
              << formatDateTime("yyyy-mm-dd", watek->DataOd(o.OkresAnalizy)) << " on\n";
    std::cout << "  source version (WERSJAZRODLA): " << o.WersjaZrodla
              << ", branch (IDODDZIALU): " << o.IdOddzialu << "\n";

    std::cout << "\nLog directory (KATALOG1)\n";
    std::cout << "  " << (o.KatalogLogow.empty() ? "(empty)" : o.KatalogLogow)
              << ", detailed log (OPCJE bit 0): " << takNie(o.LogSzczegolowy) << "\n";
    // Creating a file in a directory takes both the write and the search permission, hence the two
    // flags. A failure is only a warning, as nothing is written to the directory here.
    if (o.KatalogLogow.empty() || access(o.KatalogLogow.c_str(), W_OK | X_OK) != 0)
        uwagi.push_back("the log directory \"" + o.KatalogLogow +
                        "\" is not a directory this program can write to: the run's log files "
                        "cannot be written");

    try {
        OdczytNemro r(dmZem);
        // coalesce makes a missing source version or branch count as 0, so a row with nulls
        // matches a configuration that uses 0 for both. The empty text under the alias NAZWA lets
        // the loop read the same field whether or not the column exists.
        r.q.setSql(std::string("select IDKONFIMPORT, ") + (sNazwa ? "NAZWA" : "''") +
                   " as NAZWA, SERWER from KONFIMPORT "
                   "where IDKONFIMPORT <> :ID and coalesce(WERSJAZRODLA, 0) = :WERSJA "
                   "and coalesce(IDODDZIALU, 0) = :ODDZIAL order by IDKONFIMPORT");
        r.q.setParam("ID", id);
        r.q.setParam("WERSJA", o.WersjaZrodla);
        r.q.setParam("ODDZIAL", o.IdOddzialu);
        // The removal stages tell sources apart by their source version and branch alone.
        for (r.q.open(); !r.q.eof(); r.q.next()) {
            std::string serwer = r.q.field("SERWER").asString();
            // Two configurations that read the same company may share these numbers. The names are
            // trimmed first, so padding blanks do not make one company look like two.
            if (trim(serwer) == trim(o.Serwer)) continue;
            std::string inna = r.q.field("NAZWA").asString();
            uwagi.push_back(fmt::format(
                "configuration {}{} has the same WERSJAZRODLA ({}) and IDODDZIALU ({}) but "
                "reads another Optima company (SERWER \"{}\"): the two remove each other's "
                "invoices and document lines; give each Optima company its own WERSJAZRODLA",
                r.q.field("IDKONFIMPORT").asInt(), sNazwa ? " \"" + inna + "\"" : "",
                o.WersjaZrodla, o.IdOddzialu, serwer));
        }
    } catch (const std::exception& e) {
        // The comparison with other configurations is an extra, so a failure becomes a warning and
        // the check still reaches the proof.
        uwagi.push_back("the other configurations cannot be read: " + jednaLinia(e.what()));
    }

    // Prints its own section, adds its records to `odpowiedz` and returns the number of findings.
    // It comes after the warehouse section because the proof takes the list read there.
    const int ustalen = WypiszDowod(dmZem, dmOptima.dbOptima, dmOptima.dbOptimaKonf, o, produkt,
                                    *magazyny, odpowiedz);
    for (const auto& u : uwagi) WypiszRekord(odpowiedz, "warning", {{"text", u}});
    // Either kind of trouble is enough: no warnings and 3 findings give 1, one warning and no
    // findings give 1 as well, and only zero of both gives 0.
    const int status = uwagi.empty() && ustalen == 0 ? 0 : 1;
    WypiszRekord(odpowiedz, "summary",
                 {{"status", std::to_string(status)},
                  {"findings", std::to_string(ustalen)},
                  {"warnings", std::to_string(uwagi.size())}});
    if (uwagi.empty()) {
        std::cout << "\nNo warnings.\n";
    } else {
        std::cout << "\nWarnings\n";
        for (const auto& u : uwagi) std::cout << "  - " << u << "\n";
    }
    if (rekordy) {
        // std::cout must have its real buffer back before the records are written, or they would
        // land in the dropped text. Clearing `stary` leaves the destructor nothing to do.
        std::cout.rdbuf(przekierowanie.stary);
        przekierowanie.stary = nullptr;
        std::cout << odpowiedz.str();
    }
    return status;
}

// The statement, the headings and the cells are put together from the columns this database has.
// All rows are gathered before the first one is printed, because the column widths depend on all
// of them and a failed read then prints no part of the table.
int PolecenieLista() {
    TDMZem dmZem(false);
    dmZem.OglaszajPolaczenie = false;
    if (!polaczNemro(dmZem)) return 2;
    std::vector<std::vector<std::string>> wiersze;
    try {
        // A configuration's name and its lock's holder are shown where the database keeps them;
        // a column it lacks leaves out what it would have shown. The texts are fixed names only.
        const bool sNazwa = dmZem.MaKolumne("KONFIMPORT", "NAZWA");
        // The join below needs both columns; with only one of them a lock could not be tied to its
        // configuration.
        const bool czyjeBlokady =
            dmZem.MaKolumne("BLOKADY", "TYPOBIEKTU") && dmZem.MaKolumne("BLOKADY", "IDOBIEKTU");
        // The same test guards adding a column to the select and reading it from the row, so a
        // field is read only if it was selected. It is also false when BLOKADY is not joined at
        // all.
        auto kolumnaBlokady = [&](const char* k) {
            return czyjeBlokady && dmZem.MaKolumne("BLOKADY", k);
        };
        std::string sql = "select k.IDKONFIMPORT, k.DATAOSTATNIEGO, k.DATANASTEPNEGO, "
                          "k.INTERWALAUTOIMP, k.JESTURUCHOMIONY";
        if (sNazwa) sql += ", k.NAZWA";
        if (czyjeBlokady) sql += ", b.IDBLOKADY";
        for (const char* k : {"OPERATOR", "DATACZASBLOKADY", "IDSESJI"})
            if (kolumnaBlokady(k)) sql += std::string(", b.") + k;
        // The left join keeps configurations that have no lock. One with two matching lock rows
        // appears on two lines.
        sql += " from KONFIMPORT k";
        if (czyjeBlokady)
            sql += " left join BLOKADY b on b.TYPOBIEKTU = 105 and b.IDOBIEKTU = k.IDKONFIMPORT";
        sql += " order by k.IDKONFIMPORT";

        // The headings and the cells of each row must be added in the same order and under the
        // same conditions, as only their position ties them together.
        std::vector<std::string> naglowek = {"ID"};
        if (sNazwa) naglowek.push_back("NAME");
        for (const char* n : {"LAST RUN", "NEXT RUN", "INTERVAL", "RUN MARK"})
            naglowek.push_back(n);
        if (czyjeBlokady) naglowek.push_back("LOCK");
        wiersze.push_back(naglowek);

        OdczytNemro r(dmZem);
        r.q.setSql(sql);
        for (r.q.open(); !r.q.eof(); r.q.next()) {
            const auto& f = [&](const char* n) -> const Value& { return r.q.field(n); };
            std::vector<std::string> w = {std::to_string(f("IDKONFIMPORT").asInt())};
            if (sNazwa) w.push_back(f("NAZWA").asString());
            w.insert(w.end(), {data(f("DATAOSTATNIEGO")), data(f("DATANASTEPNEGO")),
                               dlugosc(f("INTERWALAUTOIMP").asFloat()),
                               f("JESTURUCHOMIONY").isNull()
                                   ? "-"
                                   : std::to_string(f("JESTURUCHOMIONY").asInt())});
            if (czyjeBlokady) {
                std::string blokada = "-";
                // With the left join a null IDBLOKADY means that no lock row was found, which
                // leaves "-". A lock whose holder is unknown or blank shows "?", and the time and
                // the session follow only where their columns exist.
                if (!f("IDBLOKADY").isNull()) {
                    std::string kto =
                        kolumnaBlokady("OPERATOR") ? trim(f("OPERATOR").asString()) : std::string();
                    blokada = kto.empty() ? "?" : kto;
                    if (kolumnaBlokady("DATACZASBLOKADY"))
                        blokada += " since " + data(f("DATACZASBLOKADY"));
                    if (kolumnaBlokady("IDSESJI"))
                        blokada += fmt::format(" (session {})", f("IDSESJI").asInt());
                }
                w.push_back(blokada);
            }
            wiersze.push_back(w);
        }
        if (!czyjeBlokady)
            std::cerr << "zemoptima: the lock rows of " << nazwaNemro()
                      << " (BLOKADY) do not say which configuration they lock (no TYPOBIEKTU and "
                         "IDOBIEKTU): no lock is shown"
                      << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot read KONFIMPORT: " << jednaLinia(e.what()) << std::endl;
        return 2;
    }
    // The heading row was added before any data was read, so wiersze[0] exists even for an empty
    // table, and every later row has as many cells as it.
    std::vector<size_t> szer(wiersze[0].size(), 0);
    for (const auto& w : wiersze)
        for (size_t i = 0; i < w.size(); ++i) szer[i] = std::max(szer[i], lengthChars(w[i]));
    for (const auto& w : wiersze) wypiszWiersz(w, szer);
    return 0;
}

// Prints one line for each due configuration: its ID, a tab and its interval in seconds, so a
// two-minute interval of configuration 7 gives "7" and "120". The lines are held back until the
// reading is over, so a failure prints none of them.
int PolecenieDoUruchomienia() {
    TDMZem dmZem(false);
    dmZem.OglaszajPolaczenie = false;
    if (!polaczNemro(dmZem)) return 2;
    std::vector<std::string> linie;
    try {
        OdczytNemro r(dmZem);
        r.q.setSql("select IDKONFIMPORT, DATANASTEPNEGO, INTERWALAUTOIMP from KONFIMPORT "
                   "order by IDKONFIMPORT");
        // The clock is read once, so all configurations are measured against the same moment.
        DateTime teraz = nowLocal();
        for (r.q.open(); !r.q.eof(); r.q.next()) {
            double interwal = r.q.field("INTERWALAUTOIMP").asFloat();
            double nastepny = r.q.field("DATANASTEPNEGO").asFloat();
            // An interval of zero or less means no automatic runs. Otherwise the margin decides:
            // at 12:00:00 a next run at 12:00:20 is already due, while one at 12:00:45 waits for a
            // later look. A next date of 0 lies far in the past and is due at once.
            if (interwal <= 0 || nastepny > teraz + kZapasTerminuDni) continue;
            // The interval goes with the ID: zemctl retries a run that did not start no sooner.
            linie.push_back(fmt::format("{}\t{}", r.q.field("IDKONFIMPORT").asInt(),
                                        std::llround(interwal * 86400.0)));
        }
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot read KONFIMPORT: " << jednaLinia(e.what()) << std::endl;
        return 2;
    }
    for (const auto& l : linie) std::cout << l << "\n";
    std::cout.flush();
    return 0;
}

} // namespace zem
