// The reconciliation of a configuration (reconcile): for each kind it imports, the Optima ids a
// full run would read now against the ids Nemro has mapped in IMPEKSP for this source. The
// Optima side is each stage's own statement with its row list cut down to the id, so that the
// selection (kinds, warehouses, import-since date, receipts, buffer) is the stage's and cannot
// drift from it; nothing is written to either database and no run lock is taken, so it can run
// beside a run.
//
// The answer is records for zemctl (WypiszRekord): one "kind" per kind with its counts, then
// "optima_only" and "nemro_only" with the first POKAZ ids of each difference, then "summary".
#include "host/AdminUzgodnienie.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/ImportCache.h"
#include "engine/THOptimaImpU.h"
#include "host/Admin.h"
#include "host/AdminKontrakt.h"
#include "host/AdminNemro.h"
#include "host/Konfiguracja.h"
#include "nemro/DataModuleZem.h"
#include "nemro/PassDMUnit.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/CommandLine.h"
#include "platform/base/DateTime.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"
#include "stages/documents/DokumentyMagazynowe.h"
#include "stages/documents/Faktury.h"
#include "stages/master/Zapytania.h"

namespace zem {

namespace {

// The reconciliation asks nothing of the run's thread object but its clock; no report goes
// anywhere.
class BezSterownika : public KanalSterownika {
public:
    bool wyslij(uint32_t, uint32_t, int64_t, int64_t, const std::string*) override { return true; }
    bool poczta(uint32_t, uint32_t, int64_t, int64_t) override { return true; }
};

// Nemro's table number of contact persons, as the contact stage tells its procedure.
constexpr int kTabelaKontaktow = 24;

// The statement the invoice header stage asks for the default contractor of receipts; receipts
// are read only when there is one.
constexpr const char* kSqlKontrahentaParagonow =
    "SELECT ID FROM KONTRAHENT WHERE SKROTNAZWY = :SKROTNAZWY AND ARC = 0 AND USUNIETY = 0";

// The SYSDBA password as a run obtains it, read without announcing the planer's connection
// (SP_INITCONNECTION writes a row): the reconciliation leaves no trace in Nemro. When this read
// fails, the run's own connection below fails the same way and says why.
void hasloBezSladu() {
    const auto& n = nazwaBazyNemro();
    TPassDM& p = TPassDM::instance();
    if (n.host.empty() || !p.HasloSYSDBA.empty()) return;
    try {
        p.IBDB.databaseName = n.host.find(':') != std::string::npos
                                  ? n.host + n.path + n.file
                                  : n.host + ":" + n.path + n.file;
        p.IBDB.params = {"user_name=planer", "password=" + HasloPlanera(), "lc_ctype=WIN1250"};
        p.IBDB.connect();
        p.IBT.start();
        p.IBQ.open();
        std::string haslo = p.IBQ.eof() ? std::string() : p.IBQ.field(size_t{0}).asString();
        p.IBQ.close();
        p.IBT.commit();
        p.IBDB.disconnect();
        p.ZrodloHasla = TPassDM::Zrodlo::Parametry;
        if (trim(haslo).empty()) {
            haslo = DomyslneHasloSYSDBA();
            p.ZrodloHasla = TPassDM::Zrodlo::Ustawienie;
        }
        p.HasloSYSDBA = haslo;
    } catch (const std::exception&) {
        try {
            if (p.IBT.active()) p.IBT.rollback();
            p.IBDB.disconnect();
        } catch (...) {
        }
    }
}

bool slowo(const std::string& s, size_t i, std::string_view w) {
    if (i + w.size() > s.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(s[i + k])) != w[k]) return false;
    auto granica = [&](size_t p) {
        if (p >= s.size()) return true;
        unsigned char c = static_cast<unsigned char>(s[p]);
        return !(std::isalnum(c) || c == '_' || c == '.' || c == '@' || c == '#');
    };
    return (i == 0 || granica(i - 1)) && granica(i + w.size());
}

} // namespace

// Parentheses and quoted texts are skipped, so that the FROM of a subquery in the row list is not
// taken for the statement's own.
std::string SamIdentyfikator(const std::string& sql, const std::string& kolumna) {
    size_t from = std::string::npos, orderBy = std::string::npos;
    int glebokosc = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '\'') {
            size_t k = sql.find('\'', i + 1);
            i = k == std::string::npos ? sql.size() : k;
        } else if (c == '(') {
            ++glebokosc;
        } else if (c == ')') {
            --glebokosc;
        } else if (glebokosc == 0) {
            if (from == std::string::npos && slowo(sql, i, "FROM")) from = i;
            if (from != std::string::npos && slowo(sql, i, "ORDER")) {
                size_t j = sql.find_first_not_of(" \t\r\n", i + 5);
                if (j != std::string::npos && slowo(sql, j, "BY")) orderBy = i;
            }
        }
    }
    if (from == std::string::npos) throw std::runtime_error("no FROM in the stage's statement");
    return "SELECT " + kolumna + " " +
           sql.substr(from, orderBy == std::string::npos ? std::string::npos : orderBy - from);
}

namespace {

// One kind as the reconciliation compares it.
struct Rodzaj {
    const char* Nazwa; // as zemctl shows it
    int Tabela;        // IDTABELI of its IMPEKSP rows
    int Etap;          // the stage code under which the journal shows its rejected records
    // The stage's statements (several for the warehouse document lines, one per type) and the
    // column of the id each reads.
    std::vector<std::string> Zapytania;
    std::string Kolumna;
    // What a run does with an id mapped in Nemro that Optima no longer offers: "" for nothing.
    std::string Dzialanie;
    // The column of a name that the stage sends in upper case and trimmed, and whose procedure
    // skips the row when it is empty: such a row is out of what a run imports, not missing.
    std::string PustaNazwa = {};
};

struct IdyOptimy {
    std::vector<std::string> Idy; // as the stage sends them: decimal text, trimmed; each once
    size_t Pominiete = 0;         // rows the stage's procedure skips for their empty name
};

IdyOptimy idyOptimy(odbc::Database& db, const Rodzaj& r, DateTime odDaty) {
    IdyOptimy wynik;
    auto& idy = wynik.Idy;
    odbc::Statement q(db);
    const bool nazwa = !r.PustaNazwa.empty();
    for (const auto& sql : r.Zapytania) {
        q.close();
        q.clearParams();
        q.setSql(SamIdentyfikator(sql, nazwa ? r.Kolumna + ", " + r.PustaNazwa : r.Kolumna));
        // The paging cursors start where a full run starts (0); LastImport is the run's date, as
        // the stages bind it for this server.
        for (const auto& p : q.paramNames())
            q.setParam(p, p == "LASTIMPORT" ? Value::dateTime(DataDlaSerwera(odDaty, db.dbmsName()))
                                            : Value(0));
        for (q.open(); !q.eof(); q.next()) {
            const Value& v = q.field(size_t{0});
            if (v.isNull()) continue;
            if (nazwa && trim(upperText(q.field(size_t{1}).asString())).empty()) {
                ++wynik.Pominiete;
                continue;
            }
            idy.push_back(trim(v.asString()));
        }
        q.close();
    }
    std::sort(idy.begin(), idy.end());
    idy.erase(std::unique(idy.begin(), idy.end()), idy.end());
    return wynik;
}

struct Mapowanie {
    std::string Id;
    int IdNemro;
    bool operator<(const Mapowanie& m) const { return Id < m.Id; }
};

std::vector<Mapowanie> idyNemro(TDMZem& dm, int tabela, int wersjaZrodla) {
    std::vector<Mapowanie> idy;
    OdczytNemro r(dm, "Uzgodnienie");
    r.q.setSql("select IDOUT, IDLICZ from IMPEKSP where IDSYSTEMOUT = :SYSTEM and "
               "IDTABELI = :TABELA and WERSJAZRODLA = :WERSJA");
    r.q.setParam("SYSTEM", kSystemOptima);
    r.q.setParam("TABELA", tabela);
    r.q.setParam("WERSJA", wersjaZrodla);
    for (r.q.open(); !r.q.eof(); r.q.next())
        idy.push_back({trim(r.q.field(size_t{0}).asString()), r.q.field(size_t{1}).asInt()});
    std::sort(idy.begin(), idy.end());
    // Several links of one id: the oldest counts for the procedures, and one is enough here.
    idy.erase(std::unique(idy.begin(), idy.end(),
                          [](const Mapowanie& a, const Mapowanie& b) { return a.Id == b.Id; }),
              idy.end());
    return idy;
}

// The kinds this configuration imports, each with its stage's statements as a full run would
// send them now.
std::vector<Rodzaj> rodzaje(TDMZem& dm, const TOpcjeGImp& o, const TMagazyny& magazyny) {
    const uint32_t opcje = OpcjeEtapow(o);
    auto wybrany = [&](Krok k) { return (OpisEtapu(k).Opcje & opcje) != 0; };
    const std::string lista = magazyny.ListaId();
    std::vector<Rodzaj> w;
    if (wybrany(Krok::Towary))
        w.push_back(
            {"goods",
             kTabelaTowarow,
             502,
             {TekstZapytaniaTowarow(o, lista, false)},
             "T.Twr_TwrID",
             wybrany(Krok::ArchiwizacjaTowarow) ? "archived by the archiving of goods" : ""});
    if (wybrany(Krok::Kontrahenci))
        w.push_back({"contractors",
                     kTabelaKontrahentow,
                     503,
                     {SqlKontrahentow(true)},
                     "K.Knt_KntId",
                     wybrany(Krok::ArchiwizacjaKontrahentow)
                         ? "archived by the archiving of contractors"
                         : ""});
    if (wybrany(Krok::Kontakty))
        w.push_back({"contact persons",
                     kTabelaKontaktow,
                     504,
                     {SqlKontaktow()},
                     "KnO_KnOId",
                     "",
                     "CAST(KnO_Nazwisko AS VARCHAR(40))"});
    if (wybrany(Krok::NaglowkiFaktur)) {
        bool paragony = false;
        {
            OdczytNemro r(dm, "Uzgodnienie");
            r.q.setSql(kSqlKontrahentaParagonow);
            r.q.setParam("SKROTNAZWY", o.NazwaSkrotKon);
            r.q.open();
            paragony = !r.q.eof() && r.q.field(size_t{0}).asInt() > 0;
        }
        const std::string typy = ListaTypowDokumentow(paragony, o.OpcjeImportu);
        const auto filtr = FiltrMagazynow(&magazyny);
        const std::string usuwanie =
            wybrany(Krok::UsuwanieFaktur) ? "removed by the removal of deleted invoices" : "";
        w.push_back({"invoices",
                     kTabelaFaktur,
                     516,
                     {SqlNaglowkow(typy, o.FakturyBufor, filtr)},
                     "TrN_TrNID",
                     usuwanie});
        w.push_back({"invoice lines",
                     kTabelaPozycjiFaktur,
                     516,
                     {SqlPozycji(typy, o.FakturyBufor, filtr, 0, false)},
                     "TE.TrE_TrEID",
                     usuwanie.empty() ? "" : usuwanie + " (with their invoice)"});
        w.push_back({"invoice payments",
                     kTabelaWplat,
                     517,
                     {SqlWplat(typy, o.FakturyBufor, filtr, 0)},
                     "A.BRK_BRKID",
                     ""});
    }
    if (wybrany(Krok::NaglowkiDokMag)) {
        // Without a warehouse no document is the run's: the stages read none.
        std::vector<std::string> naglowki, pozycje;
        if (magazyny.Liczba() > 0) {
            naglowki.push_back(SqlNaglowkowDokMag(2, lista));
            std::string typy = ListaTypowDokMag();
            for (char& c : typy)
                if (c == '(' || c == ')' || c == ',') c = ' ';
            std::istringstream s(typy);
            for (int typ; s >> typ;)
                pozycje.push_back(SqlPozycjiDokMag(typ, INT_MAX, lista, false));
        }
        w.push_back({"warehouse documents", kTabelaDokMag, 532, naglowki, "T.TrN_TrNID", ""});
        w.push_back({"warehouse document lines", kTabelaPozycjiDokMag, 533, pozycje, "TE.TrE_TrEID",
                     wybrany(Krok::UsuwaniePozycjiDokMag)
                         ? "removed by the removal of deleted warehouse document lines"
                         : ""});
    }
    return w;
}

} // namespace

int PolecenieUzgodnij() {
    int id = 0;
    if (!tryStrToInt(WartoscParametru("KONFIG"), id)) {
        std::cerr << "zemoptima: the reconciliation needs the configuration (-KONFIG=ID)"
                  << std::endl;
        return 2;
    }
    int pokaz = 10;
    if (JestParametr("POKAZ") && (!tryStrToInt(WartoscParametru("POKAZ"), pokaz) || pokaz < 0)) {
        std::cerr << "zemoptima: -POKAZ takes a whole number of 0 or more" << std::endl;
        return 2;
    }
    TDMZem dmZem(false);
    dmZem.OglaszajPolaczenie = false;
    hasloBezSladu();
    try {
        dmZem.Polacz();
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot connect to the Nemro database " << nazwaNemro() << ": "
                  << jednaLinia(e.what()) << std::endl;
        return 2;
    }
    TDMImportOptima dmOptima;
    dmOptima.attachNemro(dmZem.BazaDanych, &dmZem.Transaction);
    TOpcjeGImp o;
    try {
        {
            OdczytNemro r(dmZem, "Uzgodnienie");
            r.q.setSql("select IDKONFIMPORT from KONFIMPORT where IDKONFIMPORT = :ID");
            r.q.setParam("ID", id);
            r.q.open();
            if (r.q.eof()) {
                std::cerr << "zemoptima: the Nemro database " << nazwaNemro()
                          << " has no configuration " << id << " in KONFIMPORT" << std::endl;
                return 2;
            }
        }
        WczytajKonfiguracje(o, 0, id, *dmOptima.ibqKONFIMPORT);
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot read configuration " << id << ": " << jednaLinia(e.what())
                  << std::endl;
        return 2;
    }
    try {
        dmOptima.Polacz(o);
    } catch (const std::exception& e) {
        bool firma = !dmOptima.dbOptima.connected();
        std::cerr << "zemoptima: cannot connect to the Optima "
                  << (firma ? "company database (SERWER \"" + o.Serwer + "\")"
                            : "configuration database (SCIEZKA \"" + o.Sciezka + "\")")
                  << ": " << jednaLinia(e.what()) << std::endl;
        return 2;
    }

    auto watek = std::make_shared<TThOptimaImp>(550, 0, std::make_shared<BezSterownika>(), dmZem,
                                                dmOptima.dbOptima, dmOptima.dbOptimaKonf);
    watek->opcje = o;
    std::ostringstream out;
    int status = 0;
    try {
        TEtapy etapy(*watek);
        etapy.ZapewnijMagazyny();
        const DateTime odDaty = watek->DataOd(o.OkresAnalizy);
        WypiszRekord(out, "scope",
                     {{"config", std::to_string(id)},
                      {"since", formatDateTime("yyyy-mm-dd", odDaty)},
                      {"warehouses", std::to_string(etapy.Towary.Magazyny->Liczba())},
                      {"source_version", std::to_string(o.WersjaZrodla)}});
        for (const auto& r : rodzaje(dmZem, o, *etapy.Towary.Magazyny)) {
            const auto odczyt = idyOptimy(dmOptima.dbOptima, r, odDaty);
            const auto& optima = odczyt.Idy;
            const auto nemro = idyNemro(dmZem, r.Tabela, o.WersjaZrodla);
            std::vector<std::string> tylkoOptima;
            std::vector<Mapowanie> tylkoNemro;
            size_t oba = 0;
            for (size_t i = 0, j = 0; i < optima.size() || j < nemro.size();) {
                if (j == nemro.size() || (i < optima.size() && optima[i] < nemro[j].Id)) {
                    tylkoOptima.push_back(optima[i++]);
                } else if (i == optima.size() || nemro[j].Id < optima[i]) {
                    tylkoNemro.push_back(nemro[j++]);
                } else {
                    ++oba, ++i, ++j;
                }
            }
            // Shown in the order of the ids as numbers, as Optima counts them.
            auto liczbowo = [](const std::string& a, const std::string& b) {
                return a.size() != b.size() ? a.size() < b.size() : a < b;
            };
            std::sort(tylkoOptima.begin(), tylkoOptima.end(), liczbowo);
            std::sort(tylkoNemro.begin(), tylkoNemro.end(),
                      [&](const Mapowanie& a, const Mapowanie& b) { return liczbowo(a.Id, b.Id); });
            if (!tylkoOptima.empty() || !tylkoNemro.empty()) status = 1;
            WypiszRekord(out, "kind",
                         {{"kind", r.Nazwa},
                          {"table", std::to_string(r.Tabela)},
                          {"stage", std::to_string(r.Etap)},
                          {"optima", std::to_string(optima.size())},
                          {"nemro", std::to_string(nemro.size())},
                          {"both", std::to_string(oba)},
                          {"optima_only", std::to_string(tylkoOptima.size())},
                          {"nemro_only", std::to_string(tylkoNemro.size())},
                          {"skipped", std::to_string(odczyt.Pominiete)},
                          {"nemro_only_action", r.Dzialanie}});
            for (size_t i = 0; i < tylkoOptima.size() && i < static_cast<size_t>(pokaz); ++i)
                WypiszRekord(out, "optima_only", {{"kind", r.Nazwa}, {"id", tylkoOptima[i]}});
            for (size_t i = 0; i < tylkoNemro.size() && i < static_cast<size_t>(pokaz); ++i)
                WypiszRekord(out, "nemro_only",
                             {{"kind", r.Nazwa},
                              {"id", tylkoNemro[i].Id},
                              {"nemro_id", std::to_string(tylkoNemro[i].IdNemro)}});
        }
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot read the ids of configuration " << id << ": "
                  << jednaLinia(e.what()) << std::endl;
        return 2;
    }
    WypiszRekord(out, "summary", {{"status", std::to_string(status)}});
    std::cout << out.str() << std::flush;
    return status;
}

} // namespace zem
