// Times the contractor-side stages on a generated Optima: operators, contractors (a first pass
// that adds them all and a second that finds them unchanged), contact persons, and single
// contractors resolved from the cache. Prints rows per second for each. Not a test.
//
// It needs the PostgreSQL server that stands in for Optima (PGHOST, PGPORT, PGUSER, PGPASSWORD),
// which bench/stages_contractors.sh starts; the Nemro database is a fresh reference database
// opened embedded.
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
#include "stages/Etapy.h"

namespace {

using zembench::wykonaj;

// Contractors as a company keeps them: every third with a correspondence address, every fifth a
// supplier, one in ten looked after by an operator; two persons for every other contractor.
void generujOptime(zem::odbc::Database& db, int kontrahentow) {
    // Nemro gets only OP1 to OP50 in main, so half of these hundred codes have no equal EXXLOGIN
    // there.
    wykonaj(db, "INSERT INTO cdn.operatorzy (ope_kod, ope_nazwisko) SELECT 'OP' || g, "
                "'Operator ' || g FROM generate_series(1, 100) g");
    // Has to precede the contractors, whose knt_fplid is 1 + g % 2 and so counts on these two rows
    // having identifiers 1 and 2.
    wykonaj(db, "INSERT INTO cdn.formyplatnosci (fpl_nazwa, fpl_typ) VALUES ('gotówka', 1), "
                "('przelew', 2)");
    // All values derive from g, so each run yields the same data apart from the timestamps. For g
    // = 30 the row has a correspondence address (30 % 3 = 0), is a supplier (30 % 5 = 0), has
    // operator 30 % 100 + 1 = 31 and postal code 80-030. A CASE without ELSE leaves NULL. Operator
    // numbers come out as 1, 11, ... 91, within the hundred inserted above.
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.kontrahenci (knt_kod, knt_grupa, knt_nazwa1, knt_nazwa2, "
                    "knt_ulica, knt_nrdomu, knt_miasto, knt_poczta, knt_kodpocztowy, knt_kraj, "
                    "knt_wojewodztwo, knt_korulica, knt_kornrdomu, knt_kormiasto, "
                    "knt_korkodpocztowy, knt_nipkraj, knt_nipe, knt_nip, knt_regon, "
                    "knt_telefon1, knt_email, knt_opis, knt_nieaktywny, knt_opiekuntyp, "
                    "knt_opiekunid, knt_rodzaj_dostawca, knt_rodzaj_odbiorca, "
                    "knt_rodzaj_konkurencja, knt_rodzaj_partner, knt_rodzaj_potencjalny, "
                    "knt_limitkredytu, knt_ceny, knt_termin, knt_fplid, knt_ts_zal, knt_ts_mod) "
                    "SELECT 'K' || g, 'HURT', 'Przedsiębiorstwo Handlowe ' || g, 'spółka z o.o.', "
                    "'Długa', (g % 200)::text, 'Gdańsk', 'Gdańsk', '80-' || lpad((g % 1000)::text, "
                    "3, '0'), 'Polska', 'pomorskie', CASE WHEN g % 3 = 0 THEN 'Skrytka' END, "
                    "CASE WHEN g % 3 = 0 THEN (g % 50)::text END, CASE WHEN g % 3 = 0 THEN "
                    "'Gdynia' END, CASE WHEN g % 3 = 0 THEN '81-300' END, 'PL', (5830000000 + "
                    "g)::text, (5830000000 + g)::text, (190000000 + g)::text, '58 300 ' || g, "
                    "'biuro' || g || '@firma.example', 'Kontrahent wygenerowany', 0, CASE WHEN g "
                    "% 10 = 0 THEN 8 END, CASE WHEN g % 10 = 0 THEN g % 100 + 1 END, "
                    "CASE WHEN g % 5 = 0 THEN 1 ELSE 0 END, 1, 0, CASE WHEN g % 7 = 0 THEN 1 ELSE "
                    "0 END, 0, 10000, 1, 14, 1 + g % 2, localtimestamp, localtimestamp "
                    "FROM generate_series(1, {}) g",
                    kontrahentow));
    // Reads the contractors back, so it must run after their insert. The cross join gives each
    // even identifier two persons: contractor 2 gets 'Osoba 2/1' and 'Osoba 2/2', with kno_plec 2
    // and 1.
    wykonaj(db, "INSERT INTO cdn.kntosoby (kno_kntid, kno_tytul, kno_nazwisko, kno_kraj, "
                "kno_ulica, kno_nrdomu, kno_miasto, kno_kodpocztowy, kno_telefon, kno_gsm, "
                "kno_email, kno_plec) SELECT k.knt_kntid, 'kierownik', 'Osoba ' || k.knt_kntid "
                "|| '/' || n, 'Polska', 'Długa', '1', 'Gdańsk', '80-001', '58 1', '600 1', "
                "'osoba@firma.example', 1 + n % 2 FROM cdn.kontrahenci k CROSS JOIN "
                "generate_series(1, 2) n WHERE k.knt_kntid % 2 = 0");
}

// The row count is the caller's figure, not something measured here, so the rate is only as right
// as that number. If the work throws, no line is printed and the exception goes on to the handler
// in main.
void mierz(const char* etap, long long wierszy, const std::function<void()>& praca) {
    auto start = std::chrono::steady_clock::now();
    praca();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %8lld rows %9.2f s %10.0f rows/s\n", etap, wierszy, s,
                s > 0 ? static_cast<double>(wierszy) / s : 0.0);
    // Shows each result before the next long stage starts, even when the output goes to a pipe or
    // a file.
    std::fflush(stdout);
}

int liczba(zem::TDMZem& dm, const std::string& sql) {
    return dm.GetIRes(sql, 0);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0; generate_series(1, 0) then yields no contractors and the
    // loop over identifiers does not run.
    int kontrahentow = argc > 1 ? std::atoi(argv[1]) : 50000;
    if (!zemtest::optimaServerAvailable()) {
        std::fprintf(stderr, "no PostgreSQL server named (PGHOST, PGPORT)\n");
        return 2;
    }
    try {
        zem::odbc::Database dbOptima("dbOptima"), dbKonf("dbOptimaKonf");
        zemtest::connectOptima(dbOptima);
        zemtest::connectOptima(dbKonf);
        // Must come before generujOptime: the row counts given to mierz and the identifiers 1 to
        // kontrahentow assume that only generated rows are there.
        zemtest::emptyOptima(dbOptima);
        std::printf("generating %d Optima contractors ...\n", kontrahentow);
        generujOptime(dbOptima, kontrahentow);

        std::string path = zemtest::freshNemroDatabase();
        auto slash = path.rfind('/');
        // Splits after the last slash, which stays with the directory. Without a slash, npos + 1
        // wraps to 0, so the directory is empty and the whole path is the file name.
        zem::nazwaBazyNemro() = {"", path.substr(0, slash + 1), path.substr(slash + 1)};
        zem::TDMZem dm;
        {
            zem::fb::Transaction t(dm.BazaDanych, "bench");
            t.start();
            zem::fb::Statement q(dm.BazaDanych, t);
            for (int i = 1; i <= 50; ++i) {
                q.setSql(fmt::format("insert into OPERATOR (IDOPERATORA, IMIENAZWISKO, EXXLOGIN) "
                                     "values ({0}, 'Operator {0}', 'OP{0}')",
                                     i));
                q.execute();
            }
            t.commit();
        }

        auto watek = std::make_shared<zem::TThOptimaImp>(
            550, 1, std::make_shared<zembench::Cisza>(), dm, dbOptima, dbKonf);
        // A reference, so the flags changed between the passes below reach the same run.
        auto& o = watek->opcje;
        o.ImportKontrahentow = o.ImportKontaktow = true;
        o.JestSciezka = true;
        o.WersjaZrodla = 1;
        o.KatalogLogow = zemtest::tempDir();
        // These statements work on dbOptima, while the operator query below has its own on dbKonf.
        for (auto& q : watek->Zapytania) q = std::make_unique<zem::odbc::Statement>(dbOptima);
        watek->ZapytanieOperatorzy = std::make_unique<zem::odbc::Statement>(dbKonf);
        watek->DataOdImportu = zem::nowLocal() - 30;
        zem::TEtapy etapy(*watek);

        mierz("KojarzOperatorow", 100, [&] { etapy.KojarzOperatorow(); });
        mierz("ImportujKontrahentow(-1), all new", kontrahentow,
              [&] { etapy.ImportujKontrahentow(-1); });
        // Two persons for each even identifier; the integer division drops an odd last contractor,
        // so 50001 gives 50000.
        int osob = kontrahentow / 2 * 2;
        mierz("ImportujKontakty, all new", osob, [&] { etapy.ImportujKontakty(); });
        // Set only now, so the first passes run without these two flags and the repeated ones with
        // them.
        o.KontrahenciWszystkieDane = true;
        o.KontaktyWszystkieDane = true;
        mierz("ImportujKontrahentow(-1), all unchanged", kontrahentow,
              [&] { etapy.ImportujKontrahentow(-1); });
        mierz("ImportujKontakty, all unchanged", osob, [&] { etapy.ImportujKontakty(); });
        // One call per contractor, so the rate includes the cost of a call. It relies on the
        // identifiers being consecutive from 1 and on the earlier passes over the same etapy
        // object.
        mierz("ImportujKontrahentow(id), from the cache", kontrahentow, [&] {
            for (int id = 1; id <= kontrahentow; ++id) etapy.ImportujKontrahentow(id);
        });
        // Checked once, after all the stages, so the timings already printed mean nothing when
        // this branch is taken.
        if (watek->Terminated()) {
            std::fprintf(stderr, "the run was stopped by an error\n");
            return 1;
        }
        // Counted in Nemro itself, which shows what the stages stored rather than what was
        // generated.
        std::printf("Nemro: %d contractors, %d contact persons\n",
                    liczba(dm, "select count(*) from KONTRAHENT"),
                    liczba(dm, "select count(*) from KONTAKTY"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
