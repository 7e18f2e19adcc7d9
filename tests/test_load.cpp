// Load: two workers on two configurations at once against one Nemro database, and a run while
// another client of the Firebird server writes to the same tables. Each run's result is compared
// with that of an undisturbed run through a dump of the imported tables in which every Nemro id
// is replaced by the source row it stands for, so that ids handed out in another order compare
// equal. ZEM_LONG_TESTS=1 runs the same on a company of medium size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "NemroFixture.h"
#include "OptimaFixture.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"
#include "platform/firebird/Firebird.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

constexpr int kWszystko = kTowary | kKontrahenci | kKontakty | kFaktury | kDokMag | kStany |
                          kArchTowarow | kArchKontrahentow;

bool dlugie() {
    const char* v = std::getenv("ZEM_LONG_TESTS");
    return v && std::string(v) == "1";
}

// Goods of the generated company; contractors, invoices and warehouse documents follow from it.
constexpr int kMala = 150, kSrednia = 20000;
int skala() {
    return dlugie() ? kSrednia : kMala;
}

std::chrono::seconds limitPrzebiegu() {
    return std::chrono::seconds(dlugie() ? 3600 : 300);
}

void wykonaj(zem::odbc::Database& db, const std::string& sql) {
    zem::odbc::Statement q(db);
    q.setSql(sql);
    q.execute();
}

// A second Optima company in a database of its own on the same PostgreSQL server, reached
// through a data source added to the process's odbc.ini; dropped at exit.
struct DrugaFirma {
    std::string database, dataSource = "zem_test_druga";
    DrugaFirma() {
        const auto& pierwsza = optimaServer();
        std::random_device rd;
        database = fmt::format("zemload_{}_{}", getpid(), rd() % 100000);
        runOrDie(std::string(ZEM_SOURCE_DIR) + "/scripts/optima-db create " + database);
        std::ofstream ini(tempDir() + "/odbc.ini", std::ios::app);
        ini << "[" << dataSource
            << "]\nDriver = PostgreSQL Unicode\nServername = " << std::getenv("PGHOST")
            << "\nPort = " << std::getenv("PGPORT") << "\nDatabase = " << database
            << "\nSSLmode = disable\n\n";
        (void)pierwsza;
    }
    ~DrugaFirma() {
        std::string cmd = std::string(ZEM_SOURCE_DIR) + "/scripts/optima-db drop " + database;
        if (std::system(cmd.c_str()) != 0) {
            // Left behind on a server that scripts/test throws away anyway.
        }
    }
};
const DrugaFirma& drugaFirma() {
    static DrugaFirma f;
    return f;
}

// A company as the stages read it: n goods with three prices and stock in two warehouses, n/2
// contractors (every other with two persons), n/2 sales invoices of the last week with two lines
// each, two of three settled, and n/4 warehouse documents of the five kinds with two lines each.
// Codes, names and tax numbers begin with the prefix, so that two companies share nothing in
// Nemro but the tables.
void generujFirme(zem::odbc::Database& db, const std::string& p, int n) {
    emptyOptima(db);
    const int knt = std::max(2, n / 2), fak = std::max(2, n / 2), dok = std::max(5, n / 4);
    wykonaj(db,
            "CREATE INDEX IF NOT EXISTS traelem_dokument ON cdn.traelem (tre_trnid, tre_treid)");
    wykonaj(db, fmt::format("INSERT INTO cdn.magazyny (mag_magid, mag_symbol, mag_nazwa, "
                            "mag_nieaktywny) SELECT g, '{0}MAG' || g, 'Magazyn {0} ' || g, 0 "
                            "FROM generate_series(1, 2) g",
                            p));
    wykonaj(db, "INSERT INTO cdn.formyplatnosci (fpl_fplid, fpl_nazwa, fpl_typ) VALUES (1, "
                "'gotówka', 1), (2, 'przelew', 2)");
    wykonaj(db, "INSERT INTO cdn.dokdefinicje (ddf_ddfid, ddf_symbol) VALUES (1, 'PZ'), (2, 'WZ'), "
                "(3, 'MM'), (4, 'PW'), (5, 'RW')");
    wykonaj(db,
            fmt::format(
                "INSERT INTO cdn.towary (twr_twrid, twr_kod, twr_nazwa, twr_ean, twr_sww, "
                "twr_numerkat, twr_opis, twr_jm, twr_produkt, twr_nieaktywny, twr_wagakg, "
                "twr_stawka, twr_iloscmin, twr_typminimum, twr_mincenamarza, twr_kursl, "
                "twr_kursm) SELECT g, '{0}TW' || g, 'Towar {0} ' || g || ' ąęłśż', lpad(g::text, "
                "13, '0'), '', 'KAT' || g, '', 'szt.', 0, 0, 0.5, 23, 1, 0, 0, 4.5, 1 FROM "
                "generate_series(1, {1}) g",
                p, n));
    wykonaj(db, fmt::format("INSERT INTO cdn.twrceny (twc_twrid, twc_twcnumer, twc_typ, "
                            "twc_waluta, twc_wartosc) SELECT g, 1, 1, 'PLN', 10 + g % 100 FROM "
                            "generate_series(1, {0}) g UNION ALL SELECT g, 2, 2, 'PLN', 12.30 + g "
                            "% 50 FROM generate_series(1, {0}) g UNION ALL SELECT g, 3, 1, 'PLN', "
                            "2 + g % 10 FROM generate_series(1, {0}) g",
                            n));
    wykonaj(db, fmt::format("INSERT INTO cdn.twrilosci (twi_twrid, twi_magid, twi_data, twi_ilosc, "
                            "twi_rezerwacje) SELECT g, m, current_date - 1, g % 37, 0 FROM "
                            "generate_series(1, {}) g, generate_series(1, 2) m",
                            n));
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.kontrahenci (knt_kntid, knt_kod, knt_grupa, knt_nazwa1, "
                    "knt_nazwa2, knt_ulica, knt_nrdomu, knt_miasto, knt_poczta, knt_kodpocztowy, "
                    "knt_kraj, knt_wojewodztwo, knt_korulica, knt_kornrdomu, knt_kormiasto, "
                    "knt_korkodpocztowy, knt_nipkraj, knt_nipe, knt_nip, knt_regon, "
                    "knt_telefon1, knt_email, knt_opis, knt_nieaktywny, knt_rodzaj_dostawca, "
                    "knt_rodzaj_odbiorca, knt_rodzaj_konkurencja, knt_rodzaj_partner, "
                    "knt_rodzaj_potencjalny, knt_limitkredytu, knt_ceny, knt_termin, knt_fplid, "
                    "knt_ts_zal, knt_ts_mod) SELECT g, '{0}K' || g, 'HURT', 'Firma {0} ' || g, "
                    "'spółka z o.o.', 'Długa', (g % 200)::text, 'Gdańsk', 'Gdańsk', '80-' || "
                    "lpad((g % 1000)::text, 3, '0'), 'Polska', 'pomorskie', CASE WHEN g % 3 = 0 "
                    "THEN 'Skrytka' END, CASE WHEN g % 3 = 0 THEN (g % 50)::text END, CASE WHEN "
                    "g % 3 = 0 THEN 'Gdynia' END, CASE WHEN g % 3 = 0 THEN '81-300' END, 'PL', "
                    "'{0}' || (5830000000 + g)::text, '{0}' || (5830000000 + g)::text, "
                    "(190000000 + g)::text, '58 300 ' || g, 'biuro' || g || '@firma.example', "
                    "'Kontrahent', 0, CASE WHEN g % 5 = 0 THEN 1 ELSE 0 END, 1, 0, 0, 0, 10000, "
                    "1, 14, 1 + g % 2, localtimestamp, localtimestamp FROM generate_series(1, "
                    "{1}) g",
                    p, knt));
    wykonaj(db, fmt::format("INSERT INTO cdn.kntosoby (kno_kntid, kno_tytul, kno_nazwisko, "
                            "kno_kraj, kno_ulica, kno_nrdomu, kno_miasto, kno_kodpocztowy, "
                            "kno_telefon, kno_email, kno_plec) SELECT k.knt_kntid, 'kierownik', "
                            "'Osoba {}' || k.knt_kntid || '/' || n, 'Polska', 'Długa', '1', "
                            "'Gdańsk', '80-001', '58 1', 'osoba@firma.example', 1 + n % 2 FROM "
                            "cdn.kontrahenci k CROSS JOIN generate_series(1, 2) n WHERE "
                            "k.knt_kntid % 2 = 0",
                            p));
    // Sales invoices first, warehouse documents after them in the same table.
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.tranag (trn_trnid, trn_typdokumentu, trn_rodzaj, trn_numernr, "
                    "trn_numerpelny, trn_bufor, trn_anulowany, trn_datadok, trn_datawys, "
                    "trn_dataope, trn_termin, trn_podmiottyp, trn_podid, trn_podnazwa1, "
                    "trn_podulica, trn_podnrdomu, trn_podmiasto, trn_podkodpocztowy, "
                    "trn_podnipkraj, trn_podnipe, trn_odbiorcatyp, trn_odbid, trn_odbnazwa1, "
                    "trn_opis, trn_razemnetto, trn_razemvat, trn_rabat, trn_magzrdid, trn_fplid, "
                    "trn_waluta) SELECT g, 302, 302000, g, 'FS {0}' || g || '/2024', 0, 0, "
                    "localtimestamp::date - g % 7, localtimestamp::date - g % 7, "
                    "localtimestamp::date - g % 7, localtimestamp::date + 14, 1, 1 + g % {2}, "
                    "'Nabywca ' || g, 'Długa', '1', 'Gdańsk', '80-001', 'PL', '{0}' || "
                    "(5830000000 + 1 + g % {2})::text, 1, 1 + g % {2}, 'Odbiorca', 'Faktura ' || "
                    "g, 400 + g % 300, 92 + g % 69, 0, 1 + g % 2, 1 + g % 2, '' FROM "
                    "generate_series(1, {1}) g",
                    p, fak, knt));
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.tranag (trn_trnid, trn_typdokumentu, trn_rodzaj, trn_numernr, "
                    "trn_numerpelny, trn_zwrid, trn_ddfid, trn_bufor, trn_datawys, trn_podid, "
                    "trn_opis, trn_razemnetto, trn_razemvat, trn_magzrdid, trn_magdocid) "
                    "SELECT {1} + g, t.typ, t.typ * 1000 + (g % 3), g, t.sym || ' {0}/' || g, "
                    "NULL, t.ddf, 0, localtimestamp - (g % 7) * interval '1 day', 1 + g % {3}, "
                    "'Dokument ' || g, 100 + g % 500, 23 + g % 115, 1 + g % 2, CASE WHEN t.typ = "
                    "312 THEN 2 - g % 2 END FROM generate_series(1, {2}) g JOIN (VALUES (0, 307, "
                    "'PZ', 1), (1, 306, 'WZ', 2), (2, 312, 'MM', 3), (3, 303, 'PW', 4), (4, 304, "
                    "'RW', 5)) AS t(n, typ, sym, ddf) ON t.n = g % 5",
                    p, fak, dok, knt));
    wykonaj(db, fmt::format(
                    "INSERT INTO cdn.traelem (tre_treid, tre_trnid, tre_typdokumentu, tre_lp, "
                    "tre_datadok, tre_twrid, tre_twrnazwa, tre_twropis, tre_twrsww, tre_jm, "
                    "tre_stawka, tre_typnb, tre_ilosc, tre_iloscjmkw, tre_ilosckw, "
                    "tre_jmprzelicznikl, tre_jmprzelicznikm, tre_waluta, tre_kursl, tre_kursm, "
                    "tre_cena0, tre_cenat, tre_wartoscnetto, tre_wartoscbrutto, "
                    "tre_wartosczakupu) SELECT (n.trn_trnid - 1) * 2 + l, n.trn_trnid, "
                    "n.trn_typdokumentu, l, coalesce(n.trn_datadok, n.trn_datawys), 1 + "
                    "(n.trn_trnid * 2 + l) % {0}, 'Towar', 'Pozycja ' || l, '', 'szt.', 23, 1, "
                    "1 + l, 1 + l, 1 + l, 1, 1, 'PLN', 1, 1, 10 + l, 10 + l, (1 + l) * (10 + l), "
                    "(1 + l) * (10 + l) * 1.23, (1 + l) * 6 FROM cdn.tranag n CROSS JOIN "
                    "generate_series(1, 2) l",
                    n));
    wykonaj(db, fmt::format("INSERT INTO cdn.bnkzdarzenia (bzd_bzdid, bzd_typdokumentukb, "
                            "bzd_dokumenttyp, bzd_dokumentid, bzd_dataroz) SELECT g, 1, 1, g, "
                            "localtimestamp::date FROM generate_series(1, {}) g WHERE g % 3 <> 0",
                            fak));
    wykonaj(db, fmt::format("INSERT INTO cdn.bnkzapisy (bzp_bzpid, bzp_typdokumentukb, bzp_typ, "
                            "bzp_numernr, bzp_numerpelny, bzp_opis, bzp_dataroz) SELECT g, 2, 1 + "
                            "g % 3, g, 'KP {}' || g, 'Zapłata ' || g, localtimestamp::date FROM "
                            "generate_series(1, {}) g WHERE g % 3 <> 0",
                            p, fak));
    wykonaj(db, fmt::format("INSERT INTO cdn.bnkrozkwoty (brk_brkid, brk_ldoktyp, brk_ldokid, "
                            "brk_pdoktyp, brk_pdokid, brk_kwotasysl, brk_kwotasysp, brk_datadok) "
                            "SELECT g, 1, g, 2, g, 50 + g % 200, 50 + g % 200, "
                            "localtimestamp::date FROM generate_series(1, {}) g WHERE g % 3 <> 0",
                            fak));
    wykonaj(db, "ANALYZE");
}

// The company of the scale benchmark at the given scale, generated by the benchmark's own script
// into the process's Optima database; false when the benchmark's generator is not there.
bool firmaBenchmarku(const std::string& skala) {
    const std::string lib = std::string(ZEM_SOURCE_DIR) + "/bench/lib.sh",
                      sql = std::string(ZEM_SOURCE_DIR) + "/bench/company.sql";
    if (!fs::exists(lib) || !fs::exists(sql)) return false;
    runOrDie("bash -c '. \"" + lib + "\" && bench_scale " + skala +
             " && psql -q -X -v ON_ERROR_STOP=1 -v seed=1 -v goods=$goods "
             "-v contractors=$contractors -v invoices=$invoices -v invoice_lines=$invoice_lines "
             "-v docs=$docs -v doc_lines=$doc_lines -d \"" +
             optimaServer().database + "\" -f \"" + sql + "\" >/dev/null'");
    return true;
}

// One company in the process's Optima database: the small one, or with ZEM_LONG_TESTS=1 the
// benchmark's medium company (this file's own at kSrednia when the benchmark has none).
void firmaDoImportu(zem::odbc::Database& db) {
    if (dlugie()) {
        emptyOptima(db);
        if (firmaBenchmarku("medium")) return;
    }
    generujFirme(db, "A", skala());
}

// A configuration of the whole import of one company; the source version tells its rows apart
// in IMPEKSP.
void konfiguracja(const NemroSerwer& nemro, int id, const std::string& zrodlo,
                  const std::string& logi) {
    const auto& o = optimaServer();
    fs::create_directories(logi);
    nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, SCIEZKA, LOGIN, HASLO, OPCJE, "
              "OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, NAZWASKROTKON, "
              "INFOBLOB) values (:I, :N, :S, '', :L, :H, 0, :O, :D, -30, :W, 1, 'DETAL', :B)",
              {id, fmt::format("firma {}", id), zrodlo, o.user, o.password, kWszystko, logi, id,
               std::string("C_CENY_IMPORT_DETAL=1,C_CENY_IMPORT_A=2,C_CENY_IMPORT_ZAKUP=3")});
}

Proces zemctl(const NemroSerwer& nemro, int config) {
    return Proces({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config",
                   std::to_string(config), "--mode", "550", "--worker", sciezkaWorkera()});
}

struct Wynik {
    int kod;
    std::string out, err;
};
Wynik czekaj(Proces& p) {
    int kod = p.czekaj(limitPrzebiegu());
    return {kod, p.out(), p.err()};
}

// Every summary line of a run: how many rows were new and how many were updated.
std::vector<std::pair<int, int>> podsumowania(const std::string& out) {
    static const std::regex nowych("Nowych(?: łącznie)?: (\\d+)");
    static const std::regex zaktualizowanych("zaktualizowanych(?: łącznie)?: (\\d+)");
    std::vector<std::pair<int, int>> wynik;
    std::string linia;
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        linia = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        std::smatch n, z;
        if (std::regex_search(linia, n, nowych) && std::regex_search(linia, z, zaktualizowanych))
            wynik.emplace_back(std::stoi(n[1]), std::stoi(z[1]));
    }
    return wynik;
}

void oczekujBezZmian(const Wynik& w) {
    auto s = podsumowania(w.out);
    EXPECT_GE(s.size(), 6u) << w.out;
    for (auto [nowe, zmienione] : s) {
        EXPECT_EQ(nowe, 0) << w.out;
        EXPECT_EQ(zmienione, 0) << w.out;
    }
}

void oczekujSukcesu(const Wynik& w) {
    EXPECT_EQ(w.kod, 0) << w.out << w.err;
    EXPECT_NE(w.out.find("Cały import zakończony pomyślnie!"), std::string::npos) << w.out;
    EXPECT_EQ(w.err.find("error: "), std::string::npos) << w.err;
}

void polacz(zem::fb::Database& db, const NemroSerwer& nemro) {
    db.databaseName = nemro.name;
    db.params = {"user_name=sysdba", "password=" + fbSysdbaPassword(), "lc_ctype=WIN1250"};
    db.connect();
}

// The imported tables, one sorted list of rows each. Ids are replaced by the source row
// (IMPEKSP) or dictionary entry they stand for; generated keys of their own and the moment of a
// change are left out. Rows of other sources are left out where the filter says so.
using Zrzut = std::map<std::string, std::multiset<std::string>>;

const std::vector<std::pair<std::string, std::string>>& tabele() {
    static const std::vector<std::pair<std::string, std::string>> t = {
        {"SLOWNIK", "1 = 1"},
        {"TOWARY", "coalesce(INDEKS, '') not starting with 'OBCY'"},
        {"TOWARYCENY", "1 = 1"},
        {"STANYMAG", "1 = 1"},
        {"KONTRAHENT", "coalesce(SKROT, '') not starting with 'OBCY'"},
        {"KONTAKTY", "1 = 1"},
        {"FAKHEAD", "1 = 1"},
        {"FAKDETAIL", "1 = 1"},
        {"FAKWPLATY", "1 = 1"},
        {"MAGHEAD", "1 = 1"},
        {"MAGDETAIL", "1 = 1"},
        {"IMPEKSP", "IDSYSTEMOUT <> 7"},
    };
    return t;
}

Zrzut zrzuc(const NemroSerwer& nemro) {
    zem::fb::Database db;
    polacz(db, nemro);
    zem::fb::Transaction t(db, "T", {"concurrency", "nowait", "read"});
    t.start();
    std::map<int64_t, std::string> zrodla, slownik;
    {
        zem::fb::Statement q(db, t);
        q.setSql("select IDLICZ, IDTABELI, IDSYSTEMOUT, WERSJAZRODLA, IDOUT from IMPEKSP order by "
                 "IDTABELI, IDSYSTEMOUT, WERSJAZRODLA, IDOUT");
        for (q.open(); !q.eof(); q.next()) {
            std::string& n = zrodla[q.field(size_t{0}).asInt64()];
            n += fmt::format("{}<{}/{}/{}/{}>", n.empty() ? "" : "+", q.field(1).asInt(),
                             q.field(2).asInt(), q.field(3).asInt(), q.field(4).asString());
        }
        q.close();
        q.setSql("select IDSLOWNIKA, IDTYPU, NAZWA from SLOWNIK");
        for (q.open(); !q.eof(); q.next())
            slownik[q.field(size_t{0}).asInt64()] =
                fmt::format("<S{}/{}>", q.field(1).asInt(), q.field(2).asString());
    }
    // Columns that name an imported row, and columns that name a dictionary entry; every other
    // id column holds a plain number (a branch, an operator, a kind) and is compared as it is.
    static const std::set<std::string> wierszeZrodla = {
        "IDDOKUMENTUMAG", "IDHEAD",        "IDFAKDETAIL", "IDFAKTURY", "IDFAKTURYKOR",
        "IDKONTAKTU",     "IDKONTRAHENTA", "IDKOREKTY",   "IDLICZ",    "IDODBIORCY",
        "IDPOZYCJI",      "IDPOZYCJIMAG",  "IDTOWARU",    "IDWPLATY"};
    static const std::set<std::string> wpisySlownika = {"IDMAGAZYNU", "IDMAGAZYNUDOCELOWEGO",
                                                        "IDSLOWNIKA"};
    static const std::set<std::string> pomijane = {
        "IDIMPEKSP", "IDSTANU", "ID", "DATAMODYFIKACJI", "DATAWPISU", "DATAARCHIWIZACJI"};
    Zrzut z;
    for (const auto& [tabela, filtr] : tabele()) {
        zem::fb::Statement q(db, t);
        q.setSql("select * from " + tabela + " where " + filtr);
        auto& wiersze = z[tabela];
        for (q.open(); !q.eof(); q.next()) {
            std::string w;
            for (size_t i = 0; i < q.fieldCount(); ++i) {
                const std::string& kol = q.fieldName(i);
                if (pomijane.count(kol)) continue;
                const Value& v = q.field(i);
                std::string tekst;
                if (v.isNull()) {
                    tekst = "NULL";
                } else if (wierszeZrodla.count(kol) && zrodla.count(v.asInt64())) {
                    tekst = zrodla[v.asInt64()];
                } else if (wpisySlownika.count(kol) && slownik.count(v.asInt64())) {
                    tekst = slownik[v.asInt64()];
                } else if (v.kind() == Value::Kind::Bytes) {
                    tekst = fmt::format("{} bytes", v.asBytes().size());
                } else {
                    tekst = v.asString();
                }
                w += kol + "=" + tekst + "|";
            }
            wiersze.insert(w);
        }
    }
    t.commit();
    return z;
}

// Compares table by table and shows the first rows that differ, not thousands of them.
void oczekujTychSamych(const Zrzut& oczekiwany, const Zrzut& jest) {
    for (const auto& [tabela, wiersze] : oczekiwany) {
        const auto& inne = jest.at(tabela);
        EXPECT_EQ(inne.size(), wiersze.size()) << tabela;
        std::vector<std::string> brak, nadmiar;
        std::set_difference(wiersze.begin(), wiersze.end(), inne.begin(), inne.end(),
                            std::back_inserter(brak));
        std::set_difference(inne.begin(), inne.end(), wiersze.begin(), wiersze.end(),
                            std::back_inserter(nadmiar));
        EXPECT_TRUE(brak.empty() && nadmiar.empty())
            << tabela << ": " << brak.size() << " rows missing, " << nadmiar.size()
            << " rows not expected\n  missing e.g.: " << (brak.empty() ? "" : brak.front())
            << "\n  unexpected e.g.: " << (nadmiar.empty() ? "" : nadmiar.front());
    }
}

class Obciazenie : public ::testing::Test {
protected:
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        if (!serwerFirebird()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        prywatnyKatalogOkien();
        connectOptima(optima);
    }

    // The second company in its own database.
    void drugaFirmaGotowa(int n) {
        const auto& f = drugaFirma();
        zem::odbc::Database db("dbDruga");
        const auto& o = optimaServer();
        db.dataSource = f.dataSource;
        db.setParam("USER NAME", o.user);
        db.setParam("PASSWORD", o.password);
        db.connect();
        generujFirme(db, "B", n);
    }

    void oczekujPorzadku(const NemroSerwer& nemro) {
        EXPECT_EQ(nemro.wartosc("select count(*) from BLOKADY").asInt(), 0);
        EXPECT_EQ(nemro
                      .wartosc("select count(*) from KONFIMPORT where JESTURUCHOMIONY is not "
                               "null")
                      .asInt(),
                  0);
    }

    std::string logi(const std::string& nazwa) { return tempDir() + "/logi-load-" + nazwa; }

    zem::odbc::Database optima{"dbOptima"};
};

} // namespace

// Two companies imported at the same moment into one Nemro database, each through its own
// configuration and worker: each run's data is what it would be had it run alone, the runs
// keep out of each other's way, and a second pair of runs finds everything as it was.
TEST_F(Obciazenie, TwoWorkersOnTwoConfigurationsAtOnceEachImportItsOwnCompanyWhole) {
    const int n = skala();
    generujFirme(optima, "A", n);
    drugaFirmaGotowa(n);
    const std::string a = optimaServer().dataSource, b = drugaFirma().dataSource;

    NemroSerwer osobno = nowaBazaNaSerwerze();
    konfiguracja(osobno, 1, a, logi("osobno1"));
    konfiguracja(osobno, 2, b, logi("osobno2"));
    for (int c : {1, 2}) {
        Proces p = zemctl(osobno, c);
        oczekujSukcesu(czekaj(p));
    }
    const Zrzut wzor = zrzuc(osobno);
    ASSERT_EQ(wzor.at("TOWARY").size(), static_cast<size_t>(2 * n));

    NemroSerwer razem = nowaBazaNaSerwerze();
    konfiguracja(razem, 1, a, logi("razem1"));
    konfiguracja(razem, 2, b, logi("razem2"));
    // Each run is held at the start of its goods stage until both have begun their stages, so
    // that they really overlap however fast a small company goes through.
    razem.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I_TOWARY', -998)");
    for (int przebieg = 0; przebieg < 2; ++przebieg) {
        SCOPED_TRACE(przebieg == 0 ? "first pair of runs" : "second pair of runs");
        razem.sql("delete from HOOKI where NAZWA = 'ZWOLNIJ'");
        Proces p1 = zemctl(razem, 1);
        Proces p2 = zemctl(razem, 2);
        // Both are importing at once: each has begun its stages while the other still runs.
        ASSERT_TRUE(p1.czekajNa("== stage")) << p1.out() << p1.err();
        ASSERT_TRUE(p2.czekajNa("== stage")) << p2.out() << p2.err();
        EXPECT_TRUE(p1.zyje() && p2.zyje());
        razem.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)");
        Wynik w1 = czekaj(p1), w2 = czekaj(p2);
        oczekujSukcesu(w1);
        oczekujSukcesu(w2);
        if (przebieg == 1) {
            oczekujBezZmian(w1);
            oczekujBezZmian(w2);
        }
        oczekujTychSamych(wzor, zrzuc(razem));
        oczekujPorzadku(razem);
    }
}

// Two workers started at the same moment for one configuration: the run lock lets exactly one
// of them import; the other says that another import runs and touches nothing, and neither
// leaves a lock or a run mark behind.
TEST_F(Obciazenie, TwoWorkersOnOneConfigurationAtOnceOneRunsTheOtherIsTurnedAway) {
    generujFirme(optima, "A", skala());
    NemroSerwer wzorzec = nowaBazaNaSerwerze();
    konfiguracja(wzorzec, 1, optimaServer().dataSource, logi("wzorzec"));
    {
        Proces p = zemctl(wzorzec, 1);
        oczekujSukcesu(czekaj(p));
    }
    NemroSerwer nemro = nowaBazaNaSerwerze();
    konfiguracja(nemro, 1, optimaServer().dataSource, logi("jedna"));
    // The run that gets the lock is held at its goods stage until the other has been turned
    // away, so that the two really meet however fast a small company goes through.
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I_TOWARY', -998)");
    Proces p1 = zemctl(nemro, 1);
    Proces p2 = zemctl(nemro, 1);
    czekajAz([&] { return !p1.zyje() || !p2.zyje(); }, std::chrono::seconds(120));
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)");
    Wynik w1 = czekaj(p1), w2 = czekaj(p2);
    const Wynik& zwyciezca = w1.kod == 0 ? w1 : w2;
    const Wynik& odprawiony = w1.kod == 0 ? w2 : w1;
    oczekujSukcesu(zwyciezca);
    EXPECT_EQ(odprawiony.kod, 3) << odprawiony.out << odprawiony.err;
    EXPECT_NE(odprawiony.out.find("Jest uruchomiony inny import. Proszę spróbować za chwilę."),
              std::string::npos)
        << odprawiony.out;
    oczekujTychSamych(zrzuc(wzorzec), zrzuc(nemro));
    oczekujPorzadku(nemro);
}

namespace {

// Another client of the Firebird server that, until told to stop, adds goods, contractors and
// their links of another source system and renames goods it added before, committing every
// few statements as a person at a CRM screen or an integration would.
class ObcyKlient {
public:
    explicit ObcyKlient(const NemroSerwer& nemro) : nemro_(nemro) {
        watek_ = std::thread([this] { pracuj(); });
    }
    ~ObcyKlient() { zatrzymaj(); }
    void zatrzymaj() {
        stop_ = true;
        if (watek_.joinable()) watek_.join();
    }
    int obroty() const { return obroty_; }
    const std::string& blad() const { return blad_; }
    // The name each of its goods should carry.
    const std::map<std::string, std::string>& nazwy() const { return nazwy_; }

private:
    void pracuj() {
        try {
            zem::fb::Database db;
            polacz(db, nemro_);
            zem::fb::Transaction t(db, "OBCY", {"read_committed", "rec_version", "wait"});
            zem::fb::Statement q(db, t);
            while (!stop_) {
                t.start();
                int i = obroty_ + 1;
                std::string indeks = fmt::format("OBCY{}", i);
                using Tabela = std::pair<int, const char*>;
                for (auto [tabela, kolumny] :
                     {Tabela{42, "TOWARY (IDTOWARU, INDEKS, NAZWA)"},
                      Tabela{25, "KONTRAHENT (IDKONTRAHENTA, SKROT, NAZWA)"}}) {
                    q.setSql("select GEN_ID(GEN_ID, 1) from RDB$DATABASE");
                    q.open();
                    Value id = q.field(size_t{0});
                    q.close();
                    q.setSql(std::string("insert into ") + kolumny + " values (:ID, :I, :N)");
                    q.setParam("ID", id);
                    q.setParam("I", indeks);
                    q.setParam("N", "nowy " + indeks);
                    q.execute();
                    q.setSql("insert into IMPEKSP (IDIMPEKSP, IDLICZ, IDOUT, IDTABELI, "
                             "IDTABELIOUT, IDSYSTEMOUT, WERSJAZRODLA) values (GEN_ID(GEN_ID, 1), "
                             ":ID, :I, :T, :T, 7, 1)");
                    q.setParam("ID", id);
                    q.setParam("I", indeks);
                    q.setParam("T", tabela);
                    q.execute();
                }
                nazwy_[indeks] = "nowy " + indeks;
                if (i > 1) {
                    std::string wczesniejszy = fmt::format("OBCY{}", i / 2);
                    std::string nazwa = fmt::format("zmieniony {} w {}", wczesniejszy, i);
                    q.setSql("update TOWARY set NAZWA = :NAZWA where INDEKS = :INDEKS");
                    q.setParam("NAZWA", nazwa);
                    q.setParam("INDEKS", wczesniejszy);
                    q.execute();
                    nazwy_[wczesniejszy] = nazwa;
                }
                t.commit();
                obroty_ = i;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (const std::exception& e) {
            blad_ = e.what();
        }
    }

    const NemroSerwer& nemro_;
    std::atomic<bool> stop_{false};
    std::atomic<int> obroty_{0};
    std::map<std::string, std::string> nazwy_;
    std::string blad_;
    std::thread watek_;
};

} // namespace

// A run through the Firebird server while another client keeps writing goods, contractors and
// links of its own into the same tables: the run's result is that of an undisturbed run, the
// other client's rows are all there as it left them, and a run after it finds nothing to do.
TEST_F(Obciazenie, ARunWhileAnotherClientWritesTheSameTablesEndsAsAnUndisturbedOne) {
    firmaDoImportu(optima);
    NemroSerwer spokojna = nowaBazaNaSerwerze();
    konfiguracja(spokojna, 1, optimaServer().dataSource, logi("spokojna"));
    {
        Proces p = zemctl(spokojna, 1);
        oczekujSukcesu(czekaj(p));
    }
    const Zrzut wzor = zrzuc(spokojna);
    ASSERT_FALSE(wzor.at("TOWARY").empty());

    NemroSerwer nemro = nowaBazaNaSerwerze();
    konfiguracja(nemro, 1, optimaServer().dataSource, logi("obca"));
    ObcyKlient obcy(nemro);
    Proces p = zemctl(nemro, 1);
    Wynik w = czekaj(p);
    obcy.zatrzymaj();
    oczekujSukcesu(w);
    EXPECT_EQ(obcy.blad(), "");
    EXPECT_GT(obcy.obroty(), 0);
    RecordProperty("rounds_of_the_other_client", obcy.obroty());
    oczekujTychSamych(wzor, zrzuc(nemro));
    oczekujPorzadku(nemro);

    EXPECT_EQ(nemro.wartosc("select count(*) from IMPEKSP where IDSYSTEMOUT = 7").asInt(),
              2 * obcy.obroty());
    EXPECT_EQ(
        nemro.wartosc("select count(*) from KONTRAHENT where SKROT starting with 'OBCY'").asInt(),
        obcy.obroty());
    {
        zem::fb::Database db;
        polacz(db, nemro);
        zem::fb::Transaction t(db, "T");
        t.start();
        zem::fb::Statement q(db, t);
        q.setSql("select INDEKS, NAZWA from TOWARY where INDEKS starting with 'OBCY'");
        std::map<std::string, std::string> jest;
        for (q.open(); !q.eof(); q.next())
            jest[q.field(size_t{0}).asString()] = q.field(1).asString();
        t.commit();
        EXPECT_EQ(jest, obcy.nazwy());
    }

    Proces drugi = zemctl(nemro, 1);
    Wynik w2 = czekaj(drugi);
    oczekujSukcesu(w2);
    oczekujBezZmian(w2);
    oczekujTychSamych(wzor, zrzuc(nemro));
    oczekujPorzadku(nemro);
}

// Another client holds a goods row that the run must update. The run's transaction waits for it,
// as the stage transaction is meant to; when the other client commits, the run's update
// conflicts, the goods stage reports the error and the run ends interrupted with what it had
// committed, the lock and the run mark released; when it rolls back, the run goes on as if
// nothing had happened. Either way the next runs bring Nemro back to Optima's data.
TEST_F(Obciazenie, ARowHeldByAnotherClientDelaysTheRunAndAConflictEndsItInterruptedNotHung) {
    const int n = kMala;
    generujFirme(optima, "A", n);
    NemroSerwer nemro = nowaBazaNaSerwerze();
    konfiguracja(nemro, 1, optimaServer().dataSource, logi("blokada"));
    {
        Proces p = zemctl(nemro, 1);
        oczekujSukcesu(czekaj(p));
    }
    const int twr = n / 2;
    const std::string idTowaru =
        nemro
            .wartosc(fmt::format("select IDLICZ from IMPEKSP where IDTABELI = 42 and IDSYSTEMOUT "
                                 "= 2 and IDOUT = '{}'",
                                 twr))
            .asString();
    const std::string zmiana =
        "update TOWARY set NAZWA = 'zmieniony w CRM' where IDTOWARU = " + idTowaru;
    // True while another connection holds the row.
    auto wierszZajety = [&] {
        zem::fb::Database db;
        polacz(db, nemro);
        zem::fb::Transaction t(db, "PROBA", {"read_committed", "rec_version", "nowait"});
        t.start();
        zem::fb::Statement q(db, t);
        q.setSql("update TOWARY set NAZWA = NAZWA where IDTOWARU = " + idTowaru);
        bool zajety = false;
        try {
            q.execute();
        } catch (const zem::fb::Error&) {
            zajety = true;
        }
        t.rollback();
        return zajety;
    };
    int wersja = 0;
    enum class Koniec { Zatwierdza, Wycofuje, Ginie };
    struct Przypadek {
        const char* nazwa;
        Koniec koniec;
    };
    for (const Przypadek& c : {Przypadek{"the other client commits", Koniec::Zatwierdza},
                               Przypadek{"the other client rolls back", Koniec::Wycofuje},
                               Przypadek{"the other client dies", Koniec::Ginie}}) {
        SCOPED_TRACE(c.nazwa);
        const std::string nazwaOptimy = fmt::format("Towar A {} po zmianie {}", twr, ++wersja);
        wykonaj(optima, fmt::format("UPDATE cdn.towary SET twr_nazwa = '{}' WHERE twr_twrid = {}",
                                    nazwaOptimy, twr));

        // A client of this process, or a process of its own (isql) that can be killed.
        zem::fb::Database db;
        polacz(db, nemro);
        zem::fb::Transaction t(db, "OBCY", {"read_committed", "rec_version", "nowait"});
        zem::fb::Statement q(db, t);
        std::unique_ptr<Proces> isql;
        int wejscie = -1;
        if (c.koniec == Koniec::Ginie) {
            // isql reads its statements from a pipe that the test keeps open, so that it holds
            // its transaction until it is killed; nothing it starts outlives it.
            const std::string potok = tempDir() + "/trzyma.fifo";
            ::unlink(potok.c_str());
            ASSERT_EQ(::mkfifo(potok.c_str(), 0600), 0);
            wejscie = ::open(potok.c_str(), O_RDWR);
            ASSERT_GE(wejscie, 0);
            setenv("ISC_USER", "SYSDBA", 1);
            setenv("ISC_PASSWORD", fbSysdbaPassword().c_str(), 1);
            isql = std::make_unique<Proces>(
                std::vector<std::string>{"/usr/bin/isql-fb", "-q", "-i", potok, nemro.name});
            unsetenv("ISC_PASSWORD");
            unsetenv("ISC_USER");
            const std::string polecenie = zmiana + ";\n";
            ASSERT_EQ(::write(wejscie, polecenie.data(), polecenie.size()),
                      static_cast<ssize_t>(polecenie.size()));
            czekajAz(wierszZajety);
        } else {
            t.start();
            q.setSql(zmiana);
            q.execute();
        }
        ASSERT_TRUE(wierszZajety());

        Proces p = zemctl(nemro, 1);
        ASSERT_TRUE(p.czekajNa("Import towarów", std::chrono::seconds(120))) << p.out() << p.err();
        // The run now waits for the row: one call of the goods procedure that has lasted a
        // second, where a call takes milliseconds. It must still be there, waiting, not finished.
        EXPECT_TRUE(czekajAz(
            [&] {
                return wywolanieTrwa(nemro, "SP_IMPORTUJTOWAR", std::chrono::seconds(1)) ||
                       !p.zyje();
            },
            std::chrono::seconds(120)));
        EXPECT_TRUE(p.zyje()) << p.out() << p.err();
        if (c.koniec == Koniec::Zatwierdza)
            t.commit();
        else if (c.koniec == Koniec::Wycofuje)
            t.rollback();
        else
            isql->sygnal(SIGKILL);
        Wynik w = czekaj(p);
        if (wejscie >= 0) ::close(wejscie);
        if (c.koniec == Koniec::Zatwierdza) {
            EXPECT_EQ(w.kod, 1) << w.out << w.err;
            EXPECT_NE(w.err.find("error: Wyjątek(1)"), std::string::npos) << w.err;
            EXPECT_NE(w.err.find("concurrent update"), std::string::npos) << w.err;
            EXPECT_NE(w.out.find("IMPORT PRZERWANY!"), std::string::npos) << w.out;
            EXPECT_EQ(
                nemro.wartosc("select NAZWA from TOWARY where IDTOWARU = " + idTowaru).asString(),
                "zmieniony w CRM");
            oczekujPorzadku(nemro);
            Proces ponownie = zemctl(nemro, 1);
            oczekujSukcesu(czekaj(ponownie));
        } else {
            oczekujSukcesu(w);
        }
        oczekujPorzadku(nemro);
        EXPECT_EQ(nemro.wartosc("select NAZWA from TOWARY where IDTOWARU = " + idTowaru).asString(),
                  nazwaOptimy);
        Proces potem = zemctl(nemro, 1);
        Wynik w2 = czekaj(potem);
        oczekujSukcesu(w2);
        oczekujBezZmian(w2);
    }
}

// Another client (the configuration screen of the CRM) holds the configuration row while the run
// ends, so that the worker cannot clear the run mark when the controller closes it. The close
// fails as the worker's close request says it may, and like any failed release it keeps the run
// lock, so that the next run is turned away until the lock is removed; neither the worker nor
// the controller waits for the row for ever.
TEST_F(Obciazenie, TheConfigurationRowHeldAtTheCloseDelaysNeitherWorkerNorControllerForEver) {
    generujFirme(optima, "A", kMala);
    NemroSerwer nemro = nowaBazaNaSerwerze();
    konfiguracja(nemro, 1, optimaServer().dataSource, logi("konfiguracja"));
    Proces p = zemctl(nemro, 1);
    ASSERT_TRUE(p.czekajNa("Import towarów", std::chrono::seconds(120))) << p.out() << p.err();
    zem::fb::Database db;
    polacz(db, nemro);
    zem::fb::Transaction t(db, "OBCY", {"read_committed", "rec_version", "nowait"});
    t.start();
    zem::fb::Statement q(db, t);
    q.setSql("update KONFIMPORT set NAZWA = 'zmieniana' where IDKONFIMPORT = 1");
    q.execute();
    // The run itself, and then the controller's wait for the close (a minute), at most.
    Wynik w = czekaj(p);
    EXPECT_NE(w.kod, -1) << w.out << w.err;
    EXPECT_NE(w.err.find("concurrent update"), std::string::npos) << w.err;
    EXPECT_NE(w.err.find("the worker did not close"), std::string::npos) << w.err;
    t.commit();
    EXPECT_EQ(nemro.wartosc("select count(*) from BLOKADY").asInt(), 1);
    {
        Proces odmowa = zemctl(nemro, 1);
        EXPECT_EQ(czekaj(odmowa).kod, 3);
    }
    nemro.sql("delete from BLOKADY");
    Proces nastepny = zemctl(nemro, 1);
    Wynik w2 = czekaj(nastepny);
    oczekujSukcesu(w2);
    oczekujBezZmian(w2);
    oczekujPorzadku(nemro);
}

// Each paged stage reads its next page on a second Optima connection while the rows of the page
// before go to Nemro. The warehouse document lines come in five groups, each read ahead while the
// group before goes to Nemro: a company imports alike with and without it, and so it does when
// the second connection cannot be had and the run reads each page in turn.
TEST_F(Obciazenie, PagesReadAheadImportWhatPagesReadInTurnImport) {
    const int n = 400;
    drugaFirmaGotowa(n);
    const auto& f = drugaFirma();
    const std::string etapy = tempDir() + "/etapy-naprzod";
    // The pages read ahead and used, as the benchmark's switch notes them with each stage.
    auto stronNaprzod = [&] {
        std::ifstream in(etapy);
        long long ostatnia = -1;
        for (std::string l; std::getline(in, l);) {
            std::istringstream s(l);
            std::string kod, czas, pamiec, rundy;
            long long strony = -1;
            if (s >> kod >> czas >> pamiec >> rundy >> strony) ostatnia = strony;
        }
        return ostatnia;
    };
    // `wstrzymaj` runs while the run is held at the start of its goods stage: its Optima
    // connection is made (its stages have begun), no page has been read.
    auto import = [&](const std::string& nazwa, const std::function<void()>& wstrzymaj = {}) {
        NemroSerwer nemro = nowaBazaNaSerwerze();
        konfiguracja(nemro, 1, f.dataSource, logi("naprzod-" + nazwa));
        nemro.sql("update KONFIMPORT set OPCJEIMPORTU = :O", {kTowary | kDokMag});
        if (wstrzymaj)
            nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I_TOWARY', -998)");
        setenv("ZEM_BENCH_STAGES", etapy.c_str(), 1);
        Proces p = zemctl(nemro, 1);
        if (wstrzymaj) {
            EXPECT_TRUE(p.czekajNa("== stage")) << p.out() << p.err();
            wstrzymaj();
            nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)");
        }
        Wynik w = czekaj(p);
        unsetenv("ZEM_BENCH_STAGES");
        oczekujSukcesu(w);
        return std::make_tuple(zrzuc(nemro), podsumowania(w.out), stronNaprzod());
    };
    setenv("ZEM_CZYTANIENAPRZOD", "0", 1);
    const auto [wzor, podsumowaniaWzoru, bezNaprzod] = import("off");
    unsetenv("ZEM_CZYTANIENAPRZOD");
    ASSERT_EQ(wzor.at("TOWARY").size(), static_cast<size_t>(n));
    EXPECT_EQ(bezNaprzod, 0);

    {
        SCOPED_TRACE("read ahead");
        const auto [zrzut, podsumowania, strony] = import("on");
        oczekujTychSamych(wzor, zrzut);
        EXPECT_EQ(podsumowania, podsumowaniaWzoru);
        // The four groups after the first.
        EXPECT_GE(strony, 4);
    }
    {
        SCOPED_TRACE("no second connection");
        const auto [zrzut, podsumowania, strony] = import("closed", [&] {
            wykonaj(optima,
                    fmt::format("ALTER DATABASE \"{}\" ALLOW_CONNECTIONS false", f.database));
        });
        wykonaj(optima, fmt::format("ALTER DATABASE \"{}\" ALLOW_CONNECTIONS true", f.database));
        oczekujTychSamych(wzor, zrzut);
        EXPECT_EQ(podsumowania, podsumowaniaWzoru);
        EXPECT_EQ(strony, 0);
    }
}
