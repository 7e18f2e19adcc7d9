// Times the invoice stages on a generated Optima: headers, lines and payments of a first run
// that adds them all, the payment check and the month-by-month removal, then a second run that
// finds them unchanged after 1% of the documents were deleted in Optima. Prints rows per second
// for each. Not a test.
//
// The goods, contractors and warehouses the documents name are put into Nemro and into the
// run's caches beforehand, so that only the invoice stages are timed.
//
// It needs the PostgreSQL server that stands in for Optima (PGHOST, PGPORT, PGUSER, PGPASSWORD);
// the Nemro database is a fresh reference database opened embedded. Arguments: documents and
// lines (default 100000 and 400000); two of every three documents have a settlement. For example:
//
//   bash -c '. scripts/lib/common.sh; . scripts/lib/postgres.sh; d=$(mktemp -d);
//            zem_pg_start $d/pg && build/bench/bench_stages_invoices 100000 400000;
//            zem_pg_stop $d/pg'
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "NemroFixture.h"
#include "OptimaFixture.h"
#include "StageBench.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"

namespace {

using zembench::wykonaj;

constexpr int kTowarow = 2000, kKontrahentow = 1000, kMagazynow = 3;

int liczba(zem::odbc::Database& db, const std::string& sql) {
    zem::odbc::Statement q(db);
    q.setSql(sql);
    q.open();
    return q.field(size_t{0}).asInt();
}

// Documents of the last week: mostly sales invoices, every twentieth a purchase invoice in
// euro, every twentieth a receipt without a party, every fiftieth a pro forma, every tenth with
// a document discount; their lines spread evenly, every fifth priced gross; a settlement with a
// bank or cash record for two documents of three.
void generujOptime(zem::odbc::Database& db, int dokumentow, int pozycji) {
    // The keys Optima has on the tables the statements join.
    wykonaj(db,
            "CREATE INDEX IF NOT EXISTS traelem_dokument ON cdn.traelem (tre_trnid, tre_treid)");
    wykonaj(db, "CREATE INDEX IF NOT EXISTS bnkzdarzenia_dokument ON cdn.bnkzdarzenia "
                "(bzd_dokumentid)");
    wykonaj(db, "CREATE INDEX IF NOT EXISTS bnkrozkwoty_lewa ON cdn.bnkrozkwoty (brk_ldokid, "
                "brk_ldoktyp)");
    wykonaj(db, "CREATE INDEX IF NOT EXISTS bnkrozkwoty_prawa ON cdn.bnkrozkwoty (brk_pdokid, "
                "brk_pdoktyp)");
    wykonaj(db, fmt::format("INSERT INTO cdn.magazyny (mag_magid, mag_symbol, mag_nazwa, "
                            "mag_nieaktywny) SELECT g, 'MAG' || g, 'Magazyn ' || g, 0 FROM "
                            "generate_series(1, {}) g",
                            kMagazynow));
    wykonaj(db, "INSERT INTO cdn.formyplatnosci (fpl_fplid, fpl_nazwa, fpl_typ) VALUES (1, "
                "'gotówka', 1), (2, 'przelew', 2)");
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.tranag (trn_trnid, trn_typdokumentu, trn_rodzaj, trn_numernr, "
                    "trn_numerpelny, trn_bufor, trn_anulowany, trn_datadok, trn_datawys, "
                    "trn_dataope, trn_termin, trn_podmiottyp, trn_podid, trn_podnazwa1, "
                    "trn_podulica, trn_podnrdomu, trn_podmiasto, trn_podkodpocztowy, "
                    "trn_podnipkraj, trn_podnipe, trn_odbiorcatyp, trn_odbid, trn_odbnazwa1, "
                    "trn_odbulica, trn_odbnrdomu, trn_odbmiasto, trn_opis, trn_razemnetto, "
                    "trn_razemvat, trn_rabat, trn_magzrdid, trn_fplid, trn_waluta) "
                    "SELECT g, t.typ, t.typ * 1000, g, t.sym || ' ' || g || '/2024', 0, 0, "
                    "localtimestamp::date - g % 7, localtimestamp::date - g % 7, "
                    "localtimestamp::date - g % 7, localtimestamp::date + 14, 1, "
                    "CASE WHEN t.typ <> 305 THEN 1 + g % {1} END, 'Nabywca ' || g % {1}, 'Długa', "
                    "(g % 200)::text, 'Gdańsk', '80-001', 'PL', (5830000000 + g % {1})::text, 1, "
                    "CASE WHEN t.typ <> 305 THEN 1 + g % {1} END, 'Odbiorca', '', '7', 'Gdynia', "
                    "'Faktura ' || g, 400 + g % 300, 92 + g % 69, CASE WHEN g % 10 = 3 THEN 5 "
                    "ELSE 0 END, 1 + g % {2}, 1 + g % 2, CASE WHEN t.typ = 301 THEN 'EUR' ELSE '' "
                    "END FROM generate_series(1, {0}) g JOIN (VALUES (0, 301, 'FZ'), (1, 305, "
                    "'PA'), (2, 320, 'FPF'), (3, 302, 'FS')) AS t(n, typ, sym) ON t.n = CASE WHEN "
                    "g % 20 = 0 THEN 0 WHEN g % 20 = 1 THEN 1 WHEN g % 50 = 2 THEN 2 ELSE 3 END",
                    dokumentow, kKontrahentow, kMagazynow));
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.traelem (tre_treid, tre_trnid, tre_typdokumentu, tre_lp, "
                    "tre_datadok, tre_twrid, tre_twrnazwa, tre_twropis, tre_twrsww, tre_jm, "
                    "tre_stawka, tre_typnb, tre_ilosc, tre_iloscjmkw, tre_ilosckw, "
                    "tre_jmprzelicznikl, tre_jmprzelicznikm, tre_waluta, tre_kursl, tre_kursm, "
                    "tre_cena0, tre_cenat, tre_wartoscnetto, tre_wartoscbrutto, "
                    "tre_wartosczakupu) "
                    "SELECT g, n.trn_trnid, n.trn_typdokumentu, 1 + (g - 1) / {0}, n.trn_datadok, "
                    "1 + g % {2}, 'Towar ' || g % {2}, 'Opis pozycji ' || g, '', 'szt.', 23, "
                    "CASE WHEN g % 5 = 0 THEN 2 ELSE 1 END, 1 + g % 9, 1 + g % 9, 1 + g % 9, 1, 1, "
                    "CASE WHEN n.trn_typdokumentu = 301 THEN 'EUR' ELSE 'PLN' END, CASE WHEN "
                    "n.trn_typdokumentu = 301 THEN 4.3 ELSE 1 END, 1, 10 + g % 90, "
                    "(10 + g % 90) * 0.95, (1 + g % 9) * (10 + g % 90) * 0.95, (1 + g % 9) * (10 "
                    "+ g % 90) * 1.1685, (1 + g % 9) * (6 + g % 50) "
                    "FROM generate_series(1, {1}) g JOIN cdn.tranag n ON n.trn_trnid = 1 + "
                    "(g - 1) % {0}",
                    dokumentow, pozycji, kTowarow));
    wykonaj(db, fmt::format("INSERT INTO cdn.bnkzdarzenia (bzd_bzdid, bzd_typdokumentukb, "
                            "bzd_dokumenttyp, bzd_dokumentid, bzd_kierunek, bzd_dataroz) SELECT g, "
                            "1, 1, g, CASE WHEN g % 20 = 0 THEN -1 END, localtimestamp::date FROM "
                            "generate_series(1, {}) g WHERE g % 3 <> 0",
                            dokumentow));
    wykonaj(db, fmt::format("INSERT INTO cdn.bnkzapisy (bzp_bzpid, bzp_typdokumentukb, bzp_typ, "
                            "bzp_numernr, bzp_numerpelny, bzp_opis, bzp_dataroz) SELECT g, 2, "
                            "1 + g % 3, g, 'KP ' || g || '/2024', 'Zapłata ' || g, "
                            "localtimestamp::date FROM generate_series(1, {}) g WHERE g % 3 <> 0",
                            dokumentow));
    wykonaj(db,
            fmt::format("INSERT INTO cdn.bnkrozkwoty (brk_brkid, brk_ldoktyp, brk_ldokid, "
                        "brk_pdoktyp, brk_pdokid, brk_kwotasysl, brk_kwotasysp, brk_datadok) "
                        "SELECT g, 1, g, 2, g, 50 + g % 200, 50 + g % 200, localtimestamp::date "
                        "FROM generate_series(1, {}) g WHERE g % 3 <> 0",
                        dokumentow));
    for (const char* t : {"tranag", "traelem", "bnkzdarzenia", "bnkzapisy", "bnkrozkwoty"})
        wykonaj(db, std::string("ANALYZE cdn.") + t);
}

// The configuration, and the goods and contractors the documents name as earlier runs would
// have left them in Nemro, with the default contractor of receipts.
void przygotujNemro(zem::TDMZem& dm) {
    zem::fb::Transaction t(dm.BazaDanych, "bench");
    t.start();
    zem::fb::Statement q(dm.BazaDanych, t);
    q.setSql("INSERT INTO KONFIMPORT (IDKONFIMPORT, NAZWA, NAZWASKROTKON) VALUES (1, 'Bench', "
             "'DETAL')");
    q.execute();
    q.setSql("INSERT INTO TOWARY (IDTOWARU, INDEKS, NAZWA) VALUES (:ID, :INDEKS, :NAZWA)");
    for (int i = 1; i <= kTowarow; ++i) {
        q.setParam("ID", 100000 + i);
        q.setParam("INDEKS", fmt::format("T{}", i));
        q.setParam("NAZWA", fmt::format("Towar {}", i));
        q.execute();
    }
    q.setSql("INSERT INTO KONTRAHENT (IDKONTRAHENTA, SKROT, NAZWA) VALUES (:ID, :SKROT, :NAZWA)");
    for (int i = 0; i <= kKontrahentow; ++i) {
        q.setParam("ID", 200000 + i);
        q.setParam("SKROT", i == 0 ? std::string("DETAL") : fmt::format("K{}", i));
        q.setParam("NAZWA", fmt::format("Kontrahent {}", i));
        q.execute();
    }
    t.commit();
}

// A new run: the warehouses, goods and contractors in its caches, as its earlier stages would
// have left them.
// The stages reach their run through `w`, which the caller keeps alive.
std::unique_ptr<zem::TEtapy> noweEtapy(std::shared_ptr<zem::TThOptimaImp>& w, zem::TDMZem& dm,
                                       zem::odbc::Database& dbOptima, zem::odbc::Database& dbKonf) {
    w = std::make_shared<zem::TThOptimaImp>(510, 1, std::make_shared<zembench::Cisza>(), dm,
                                            dbOptima, dbKonf);
    auto& o = w->opcje;
    o.IdKonfImport = 1;
    o.ImportFaktur = true;
    o.OpcjeImportu = (1 << 4) | (1 << 20);
    o.NazwaSkrotKon = "DETAL";
    o.WersjaSerweraSQL = 1;
    o.WersjaZrodla = 1;
    o.OkresAnalizy = 1;
    o.LogSzczegolowy = true;
    o.KatalogLogow = zemtest::tempDir();
    for (auto& q : w->Zapytania) q = std::make_unique<zem::odbc::Statement>(dbOptima);
    w->DataOdImportu = zem::nowLocal() - 30;
    auto e = std::make_unique<zem::TEtapy>(*w);
    zembench::wypelnijPamiec(*e, kMagazynow, kTowarow, kKontrahentow);
    return e;
}

void mierz(zem::TThOptimaImp& w, const std::string& etap, long long wierszy,
           const std::function<void()>& praca) {
    zembench::mierz(w, etap, wierszy, praca, {"DOD: ", "STA: ", "AKT: ", "DEL: "});
}

void przebieg(zem::TEtapy& e, const char* opis, int dokumentow, int pozycji, int wplat) {
    mierz(e.w, fmt::format("UsunFakturyUsunietychKontrahentow, {}", opis).c_str(), dokumentow,
          [&] { e.UsunFakturyUsunietychKontrahentow(); });
    mierz(e.w, fmt::format("ImportujNaglowkiFaktur, {}", opis).c_str(), dokumentow,
          [&] { e.ImportujNaglowkiFaktur(); });
    mierz(e.w, fmt::format("ImportujPozycjeFaktur, {}", opis).c_str(), pozycji,
          [&] { e.ImportujPozycjeFaktur(); });
    mierz(e.w, fmt::format("ImportujWplatyFaktur, {}", opis).c_str(), wplat,
          [&] { e.ImportujWplatyFaktur(); });
    mierz(e.w, fmt::format("KontrolujWplaty, {}", opis).c_str(), dokumentow,
          [&] { e.KontrolujWplaty(); });
}

} // namespace

int main(int argc, char** argv) {
    const int dokumentow = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int pozycji = argc > 2 ? std::atoi(argv[2]) : 400000;
    if (!zemtest::optimaServerAvailable()) {
        std::fprintf(stderr, "no PostgreSQL server named (PGHOST, PGPORT)\n");
        return 2;
    }
    try {
        zem::odbc::Database dbOptima("dbOptima"), dbKonf("dbOptimaKonf");
        zemtest::connectOptima(dbOptima);
        zemtest::connectOptima(dbKonf);
        zemtest::emptyOptima(dbOptima);
        std::printf("generating %d Optima documents with %d lines and their settlements ...\n",
                    dokumentow, pozycji);
        generujOptime(dbOptima, dokumentow, pozycji);
        const int wplat = liczba(dbOptima, "SELECT count(*) FROM cdn.bnkrozkwoty");

        std::string path = zemtest::freshNemroDatabase();
        auto slash = path.rfind('/');
        zem::nazwaBazyNemro() = {"", path.substr(0, slash + 1), path.substr(slash + 1)};
        zem::TDMZem dm;
        przygotujNemro(dm);

        std::shared_ptr<zem::TThOptimaImp> pierwszy, watek;
        auto etapy1 = noweEtapy(pierwszy, dm, dbOptima, dbKonf);
        przebieg(*etapy1, "all new", dokumentow, pozycji, wplat);
        mierz(*pierwszy, "UsunSkasowaneFaktury, nothing deleted", dokumentow,
              [&] { etapy1->UsunSkasowaneFaktury(); });

        wykonaj(dbOptima, "DELETE FROM cdn.traelem WHERE tre_trnid % 100 = 0");
        wykonaj(dbOptima, "DELETE FROM cdn.tranag WHERE trn_trnid % 100 = 0");
        auto etapy = noweEtapy(watek, dm, dbOptima, dbKonf);
        const int zostalo = dokumentow - dokumentow / 100;
        przebieg(
            *etapy, "all unchanged", zostalo, pozycji - pozycji / 100,
            liczba(dbOptima, "SELECT count(*) FROM cdn.bnkrozkwoty WHERE brk_ldokid % 100 <> 0"));
        mierz(*watek, "UsunSkasowaneFaktury, 1% deleted", dokumentow,
              [&] { etapy->UsunSkasowaneFaktury(); });
        if (pierwszy->Terminated() || watek->Terminated()) {
            std::fprintf(stderr, "the run was stopped by an error\n");
            return 1;
        }
        std::printf("Nemro: %d invoices, %d lines, %d payments\n",
                    dm.GetIRes("select count(*) from FAKHEAD", 0),
                    dm.GetIRes("select count(*) from FAKDETAIL", 0),
                    dm.GetIRes("select count(*) from FAKWPLATY", 0));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
