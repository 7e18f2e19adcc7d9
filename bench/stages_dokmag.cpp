// Times the warehouse document stages on a generated Optima: the headers and the lines of a
// first run that adds them all, the removal of deleted lines, and a second run that finds them
// all unchanged. Prints rows per second for each. Not a test.
//
// The goods, contractors and warehouses the documents name are put into Nemro and into the
// run's caches beforehand, so that only the document stages are timed.
//
// It needs the PostgreSQL server that stands in for Optima (PGHOST, PGPORT, PGUSER, PGPASSWORD);
// the Nemro database is a fresh reference database opened embedded. Arguments: documents and
// lines (default 50000 and 200000). For example:
//
//   bash -c '. scripts/lib/common.sh; . scripts/lib/postgres.sh; d=$(mktemp -d);
//            zem_pg_start $d/pg && build/bench/stages_dokmag 50000 200000; zem_pg_stop $d/pg'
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

// Documents of the five warehouse types in turn, of the last week, each with a contractor and
// its lines spread evenly; every tenth a correction of the one before.
void generujOptime(zem::odbc::Database& db, int dokumentow, int pozycji) {
    // The key Optima has on the lines of a document.
    wykonaj(db,
            "CREATE INDEX IF NOT EXISTS traelem_dokument ON cdn.traelem (tre_trnid, tre_treid)");
    wykonaj(db, fmt::format("INSERT INTO cdn.magazyny (mag_magid, mag_symbol, mag_nazwa, "
                            "mag_nieaktywny) SELECT g, 'MAG' || g, 'Magazyn ' || g, 0 FROM "
                            "generate_series(1, {}) g",
                            kMagazynow));
    wykonaj(db, "INSERT INTO cdn.dokdefinicje (ddf_ddfid, ddf_symbol) VALUES (1, 'PZ'), (2, 'WZ'), "
                "(3, 'MM'), (4, 'PW'), (5, 'RW')");
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.tranag (trn_trnid, trn_typdokumentu, trn_rodzaj, trn_numernr, "
                    "trn_numerpelny, trn_zwrid, trn_ddfid, trn_bufor, trn_datawys, trn_podid, "
                    "trn_opis, trn_razemnetto, trn_razemvat, trn_magzrdid, trn_magdocid) "
                    "SELECT g, t.typ, t.typ * 1000 + (g % 3), g, t.sym || '/' || g || '/2024', "
                    "CASE WHEN g % 10 = 0 THEN g - 1 END, t.ddf, 0, localtimestamp - (g % 7) * "
                    "interval '1 day', 1 + g % {1}, 'Dokument magazynowy ' || g, 100 + g % 500, "
                    "23 + g % 115, 1 + g % {2}, CASE WHEN t.typ = 312 THEN 1 + (g + 1) % {2} END "
                    "FROM generate_series(1, {0}) g JOIN (VALUES (0, 307, 'PZ', 1), (1, 306, "
                    "'WZ', 2), (2, 312, 'MM', 3), (3, 303, 'PW', 4), (4, 304, 'RW', 5)) AS "
                    "t(n, typ, sym, ddf) ON t.n = g % 5",
                    dokumentow, kKontrahentow, kMagazynow));
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.traelem (tre_treid, tre_trnid, tre_typdokumentu, tre_lp, "
                    "tre_twrid, tre_twropis, tre_jm, tre_stawka, tre_typnb, tre_ilosc, "
                    "tre_jmprzelicznikl, tre_jmprzelicznikm, tre_kursl, tre_kursm, tre_cena0, "
                    "tre_cenat, tre_wartoscnetto, tre_wartoscbrutto) "
                    "SELECT g, 1 + (g - 1) % {0}, n.trn_typdokumentu, 1 + (g - 1) / {0}, "
                    "1 + g % {2}, 'Pozycja ' || g, 'szt.', 23, 1, 1 + g % 9, 1, 1, 1, 1, 10 + g % "
                    "90, 10 + g % 90, (1 + g % 9) * (10 + g % 90), (1 + g % 9) * (10 + g % 90) * "
                    "1.23 FROM generate_series(1, {1}) g JOIN cdn.tranag n ON n.trn_trnid = 1 + "
                    "(g - 1) % {0}",
                    dokumentow, pozycji, kTowarow));
    wykonaj(db, "ANALYZE cdn.tranag");
    wykonaj(db, "ANALYZE cdn.traelem");
}

// The goods and contractors the documents name, as earlier runs would have left them in Nemro.
void przygotujNemro(zem::TDMZem& dm) {
    zem::fb::Transaction t(dm.BazaDanych, "bench");
    t.start();
    zem::fb::Statement q(dm.BazaDanych, t);
    q.setSql("INSERT INTO TOWARY (IDTOWARU, INDEKS, NAZWA) VALUES (:ID, :INDEKS, :NAZWA)");
    for (int i = 1; i <= kTowarow; ++i) {
        q.setParam("ID", 100000 + i);
        q.setParam("INDEKS", fmt::format("T{}", i));
        q.setParam("NAZWA", fmt::format("Towar {}", i));
        q.execute();
    }
    q.setSql("INSERT INTO KONTRAHENT (IDKONTRAHENTA, SKROT, NAZWA) VALUES (:ID, :SKROT, :NAZWA)");
    for (int i = 1; i <= kKontrahentow; ++i) {
        q.setParam("ID", 200000 + i);
        q.setParam("SKROT", fmt::format("K{}", i));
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
    w = std::make_shared<zem::TThOptimaImp>(550, 1, std::make_shared<zembench::Cisza>(), dm,
                                            dbOptima, dbKonf);
    auto& o = w->opcje;
    o.ImportDokMag = true;
    o.WersjaSerweraSQL = 1;
    o.WersjaZrodla = 1;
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
    zembench::mierz(w, etap, wierszy, praca,
                    {"DOD: ", "STA: ", "AKT: ", "AKT2: ", "POM: ", "UMD: ", "    Numer"});
}

} // namespace

int main(int argc, char** argv) {
    const int dokumentow = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int pozycji = argc > 2 ? std::atoi(argv[2]) : 200000;
    if (!zemtest::optimaServerAvailable()) {
        std::fprintf(stderr, "no PostgreSQL server named (PGHOST, PGPORT)\n");
        return 2;
    }
    try {
        zem::odbc::Database dbOptima("dbOptima"), dbKonf("dbOptimaKonf");
        zemtest::connectOptima(dbOptima);
        zemtest::connectOptima(dbKonf);
        zemtest::emptyOptima(dbOptima);
        std::printf("generating %d Optima warehouse documents with %d lines ...\n", dokumentow,
                    pozycji);
        generujOptime(dbOptima, dokumentow, pozycji);

        std::string path = zemtest::freshNemroDatabase();
        auto slash = path.rfind('/');
        zem::nazwaBazyNemro() = {"", path.substr(0, slash + 1), path.substr(slash + 1)};
        zem::TDMZem dm;
        przygotujNemro(dm);

        std::shared_ptr<zem::TThOptimaImp> pierwszy, watek;
        auto etapy1 = noweEtapy(pierwszy, dm, dbOptima, dbKonf);
        mierz(*pierwszy, "UsunUsunietePozycje, Nemro empty", pozycji,
              [&] { etapy1->UsunUsunietePozycje(); });
        mierz(*pierwszy, "ImportujNaglowkiDokMag, all new", dokumentow,
              [&] { etapy1->ImportujNaglowkiDokMag(); });
        mierz(*pierwszy, "ImportujPozycjeDokMag, all new", pozycji,
              [&] { etapy1->ImportujPozycjeDokMag(); });

        wykonaj(dbOptima, "DELETE FROM cdn.traelem WHERE tre_treid % 100 = 0");
        auto etapy = noweEtapy(watek, dm, dbOptima, dbKonf);
        mierz(*watek, "UsunUsunietePozycje, 1% deleted", pozycji,
              [&] { etapy->UsunUsunietePozycje(); });
        mierz(*watek, "ImportujNaglowkiDokMag, all unchanged", dokumentow,
              [&] { etapy->ImportujNaglowkiDokMag(); });
        mierz(*watek, "ImportujPozycjeDokMag, all unchanged", pozycji - pozycji / 100,
              [&] { etapy->ImportujPozycjeDokMag(); });
        if (pierwszy->Terminated() || watek->Terminated()) {
            std::fprintf(stderr, "the run was stopped by an error\n");
            return 1;
        }
        std::printf("Nemro: %d documents, %d lines, %d removed\n",
                    dm.GetIRes("select count(*) from MAGHEAD", 0),
                    dm.GetIRes("select count(*) from MAGDETAIL", 0),
                    dm.GetIRes("select count(*) from MAGDETAIL where USUNIETY = 1", 0));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
