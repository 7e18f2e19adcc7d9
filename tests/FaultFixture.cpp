/*
 * Builds the surroundings for tests that break a server or a controller in mid-import, and
 * inspects the Nemro database afterwards. PrywatnySerwer runs a database server that can be killed
 * or frozen and publishes its address through environment variables; FirmaOptimy takes the PG*
 * variables it finds when constructed, so uzyj() on a PostgreSQL server has to come first. The
 * ODBC variables that FirmaOptimy sets reach the worker by inheritance, so the company also has to
 * exist before the Kontroler that starts the worker. Kontroler then drives the import by messages
 * and stores each report it receives. At the end zrzutNemro, roznica and polowiczneWiersze compare
 * and check the imported rows.
 */
#include "FaultFixture.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "NemroFixture.h"
#include "TestHelpers.h"
#include "platform/firebird/Firebird.h"
#include "platform/messages/MessageNumbers.h"

namespace fs = std::filesystem;

namespace zemtest {

namespace msg = zem::msg;

namespace {

std::string zrodla() {
    return std::string(ZEM_SOURCE_DIR);
}

// Splits each line at its first '=', so a value may itself contain one: "A=b=c" gives A the value
// "b=c". Lines without '=' are skipped, and a repeated name keeps its last value.
Srodowisko czytajSrodowisko(const std::string& path) {
    Srodowisko env;
    std::istringstream in(czytaj(path));
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

// A variable that is not set gets no entry, so a later at() on it throws instead of yielding an
// empty value.
Srodowisko srodowiskoPostgresa() {
    Srodowisko env;
    for (const char* n : {"PGHOST", "PGPORT", "PGUSER", "PGPASSWORD"})
        if (const char* v = std::getenv(n)) env[n] = v;
    return env;
}

void ustaw(const Srodowisko& env) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
}

// Shared by both kinds of server, so directory numbers do not repeat within the process: a
// Firebird server followed by a PostgreSQL one gives fb1 and pg2.
int g_serwery = 0;

} // namespace

// ------------------------------------------------------------------ PrywatnySerwer

PrywatnySerwer::PrywatnySerwer(Rodzaj rodzaj) : rodzaj_(rodzaj) {
    bool fb = rodzaj_ == Rodzaj::Firebird;
    dir_ = tempDir() + (fb ? "/fb" : "/pg") + std::to_string(++g_serwery);
    skrypt(fb ? "fb-start" : "pg-start");
    // The start script has to return before this file is read. The values stay in env_ and change
    // nothing in the process until uzyj().
    env_ = czytajSrodowisko(dir_ + "/env");
}

// Thaws first, because a stopped process cannot act on an ordinary request to shut down.
// Exceptions end here, since one leaving a destructor would terminate the test program, and the
// environment is restored outside the try block so that it happens even when the stop script
// fails.
PrywatnySerwer::~PrywatnySerwer() {
    try {
        odmroz();
        skrypt(rodzaj_ == Rodzaj::Firebird ? "fb-stop" : "pg-stop");
    } catch (...) {
    }
    for (const auto& [k, v] : poprzednie_) {
        if (v)
            setenv(k.c_str(), v->c_str(), 1);
        else
            unsetenv(k.c_str());
    }
}

void PrywatnySerwer::skrypt(const std::string& polecenie) const {
    runOrDie(zrodla() + "/tests/fault_servers.sh " + polecenie + " '" + dir_ + "'");
}

// Remembers the value from before the first call only; a second call would otherwise save the
// server's own setting as the original. An empty optional marks a variable that was not set and is
// to be unset again. When two servers of one kind are in use, the later one saves the earlier
// one's values, so they must be destroyed in reverse order.
void PrywatnySerwer::uzyj() {
    for (const auto& [k, v] : env_) {
        if (!poprzednie_.count(k)) {
            const char* stary = std::getenv(k.c_str());
            poprzednie_[k] = stary ? std::optional<std::string>(stary) : std::nullopt;
        }
        setenv(k.c_str(), v.c_str(), 1);
    }
}

// The main process comes first, then its direct children found through /proc. A pid file without a
// positive number gives an empty list, so the callers then signal nobody.
std::vector<pid_t> PrywatnySerwer::procesy() const {
    pid_t glowny = 0;
    if (rodzaj_ == Rodzaj::Firebird) {
        std::istringstream(czytaj(dir_ + "/server.pid")) >> glowny;
    } else {
        std::istringstream(czytaj(dir_ + "/data/postmaster.pid")) >> glowny;
    }
    std::vector<pid_t> out;
    if (glowny <= 0) return out;
    out.push_back(glowny);
    // The cluster's backends are children of its postmaster.
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            // Entries of /proc that are not processes have names that do not begin with a number;
            // atoi turns them into 0 and they are skipped.
            pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            std::string stat = czytaj("/proc/" + std::to_string(pid) + "/stat");
            // The command name stands in parentheses and may itself hold spaces or parentheses, so
            // parsing starts after the last ')'. From "812 (postgres) S 800 ..." the text after ")
            // " yields state S and parent 800. An entry without ')' is passed over.
            auto zamkniecie = stat.rfind(')');
            if (zamkniecie == std::string::npos) continue;
            std::istringstream rest(stat.substr(zamkniecie + 2));
            char stan = 0;
            pid_t rodzic = 0;
            rest >> stan >> rodzic;
            if (rodzic == glowny && stan != 'Z') out.push_back(pid);
        }
        closedir(d);
    }
    return out;
}

// The list is taken before the first signal, because children whose parent has died are no longer
// found under it. SIGKILL also ends stopped processes, so no thaw is needed. Waiting until all are
// gone lets a restart follow at once; after 30 seconds the test is marked failed but goes on.
void PrywatnySerwer::zabij() {
    zamrozony_ = false;
    const std::vector<pid_t> zabite = procesy();
    for (pid_t p : zabite) kill(p, SIGKILL);
    // Gone once reaped, or a zombie that holds no port or file any more.
    auto martwy = [](pid_t p) {
        const std::string stat = czytaj("/proc/" + std::to_string(p) + "/stat");
        const auto zamkniecie = stat.rfind(')');
        return zamkniecie == std::string::npos || stat.compare(zamkniecie + 2, 1, "Z") == 0;
    };
    EXPECT_TRUE(czekajAz([&] { return std::all_of(zabite.begin(), zabite.end(), martwy); },
                         std::chrono::seconds(30)));
}

// Stopped processes keep their sockets open but answer nothing, so clients see a server that
// hangs, not a closed connection.
void PrywatnySerwer::zamroz() {
    for (pid_t p : procesy()) kill(p, SIGSTOP);
    zamrozony_ = true;
}

// Does nothing unless the server is frozen, which lets the destructor call it in any state. The
// processes are looked up again; stopped ones are still listed, as only zombies are left out.
void PrywatnySerwer::odmroz() {
    if (!zamrozony_) return;
    for (pid_t p : procesy()) kill(p, SIGCONT);
    zamrozony_ = false;
}

// env_ is not read again, so the restarted server must be reachable under the same settings as
// before.
void PrywatnySerwer::uruchomPonownie() {
    skrypt(rodzaj_ == Rodzaj::Firebird ? "fb-restart" : "pg-restart");
}

// ------------------------------------------------------------------ FirmaOptimy

FirmaOptimy::FirmaOptimy(int towary, bool przezFreeTds) {
    // The process id separates test programs running at the same time, the counter separates
    // companies within one program: process 4321 creates zemfault_4321_1, then zemfault_4321_2.
    static std::atomic<int> n{0};
    baza = "zemfault_" + std::to_string(getpid()) + "_" + std::to_string(++n);
    serwer = srodowiskoPostgresa();
    // Passwords travel in the environment, never on a command line.
    runOrDie(zrodla() + "/scripts/optima-db create " + baza);
    // ON_ERROR_STOP makes psql exit with an error at the first failed statement; otherwise it
    // would carry on and report success for a half-filled company. -X keeps the user's own psqlrc
    // out.
    std::string psql = "psql -q -X -v ON_ERROR_STOP=1 -d " + baza;
    for (const auto& f : {"10_towary", "20_kontrahenci", "30_zdjecia", "40_faktury", "50_dokmag"})
        runOrDie(psql + " -f '" + zrodla() + "/schema/optima/demo/" + f + ".sql' >/dev/null");
    if (towary > 0) {
        // The statement goes through a file because its quotes would clash with the shell's. The
        // temporary stream is destroyed at the end of its statement, so the text is fully written
        // before psql opens it. With towary = 3 the goods GEN-1 to GEN-3 are added to the demo
        // ones.
        std::string sql = tempDir() + "/" + baza + ".sql";
        std::ofstream(sql)
            << "INSERT INTO cdn.towary (twr_kod, twr_nazwa, twr_ean, twr_sww, twr_numerkat, "
               "twr_opis, twr_jm, twr_produkt, twr_nieaktywny, twr_wagakg, twr_stawka, "
               "twr_iloscmin, twr_typminimum, twr_mincenamarza, twr_kursl, twr_kursm, "
               "twr_twggidnumer) SELECT 'GEN-' || g, 'Towar generowany ' || g, '', '', "
               "'G' || g, 'Opis towaru ' || g, 'szt.', 0, 0, 1, 23, 0, 0, 0, 1, 1, 3 "
               "FROM generate_series(1, "
            << towary << ") g;\n";
        runOrDie(psql + " -f '" + sql + "' >/dev/null");
    }

    zrodlo(przezFreeTds);
}

void FirmaOptimy::zrodlo(bool przezFreeTds) {
    std::string dir = tempDir() + "/odbc-fault";
    fs::create_directories(dir);
    const char* drv = std::getenv("ZEM_ODBC_PG_DRIVER");
    std::ofstream(dir + "/odbcinst.ini")
        << "[PostgreSQL Unicode]\nDriver = "
        << (drv && *drv ? drv : "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so")
        << "\nDebug = 0\nCommLog = 0\n\n[FreeTDS]\nDriver = " << tdsDriver() << "\n";
    // Through FreeTDS the company is reached through a TDS stand-in of its own, which stays up
    // while the PostgreSQL server behind it stops, as a customer's SQL Server would not: a
    // login then finds the connection closed, as when a server goes down.
    if (przezFreeTds && tdsPort_ == 0) tdsPort_ = startTdsStandin(baza, dir, tdsPid_);
    // The test is marked failed but continues on the direct PostgreSQL source, because the next
    // condition also requires a port.
    if (przezFreeTds && tdsPort_ == 0)
        ADD_FAILURE() << "FreeTDS wanted, but the TDS stand-in did not start";
    if (przezFreeTds && tdsPort_) {
        std::ofstream(dir + "/odbc.ini") << tdsDataSourceSection(kZrodlo, tdsPort_, baza);
        std::ofstream(dir + "/freetds.conf") << "[global]\n";
        // Points FreeTDS at a nearly empty configuration, so that the machine's own settings do
        // not influence the test.
        setenv("FREETDSCONF", (dir + "/freetds.conf").c_str(), 1);
    } else {
        std::ofstream(dir + "/odbc.ini")
            << "[" << kZrodlo << "]\nDriver = PostgreSQL Unicode\n"
            << "Servername = " << serwer["PGHOST"] << "\nPort = " << serwer["PGPORT"]
            << "\nDatabase = " << baza << "\nSSLmode = disable\n";
    }
    // ODBCSYSINI names the directory where odbcinst.ini lists the drivers, ODBCINI the data source
    // file itself. A process already running keeps the environment it was started with.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
}

FirmaOptimy::~FirmaOptimy() {
    stopTdsStandin(tdsPid_);
    ustaw(serwer);
    std::string cmd = "timeout 30 " + zrodla() + "/scripts/optima-db drop " + baza + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        // A private server already gone takes its databases with it.
    }
}

void konfiguracjaPelna(const NemroSerwer& nemro, const FirmaOptimy& optima,
                       const std::string& logi) {
    // Goods, contractors, contact persons, invoices, warehouse documents, stock, pictures and
    // descriptions, archiving of goods and contractors; the sample company is its own configuration
    // database.
    int opcje = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 21) | (1 << 22) | (1 << 25) |
                (1 << 26) | (1 << 29) | (1 << 30);
    // at() throws when PGUSER or PGPASSWORD was not set as the company was created, so a missing
    // login shows here and not later in the worker.
    const auto& s = optima.serwer;
    nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, SCIEZKA, LOGIN, HASLO, OPCJE, "
              "OPCJEIMPORTU, OPCJEAKTUALIZACJI, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, "
              "INFOBLOB) values (1, 'Awarie', :S, :S2, :L, :H, 1, :O, 0, :K, 2, 1, -1, :B)",
              {FirmaOptimy::kZrodlo, FirmaOptimy::kZrodlo, s.at("PGUSER"), s.at("PGPASSWORD"),
               opcje, logi,
               "C_CENY_IMPORT_DETAL=1,C_CENY_IMPORT_A=2,C_CENY_IMPORT_ZAKUP=3,"
               "\"C_OPIS_FONT=Arial,10,0,0\""});
    nemro.sql("insert into OPERATOR (IDOPERATORA, IMIENAZWISKO, EXXLOGIN) values (1, "
              "'Jan Kowalski', 'JKOWAL')");
}

// ------------------------------------------------------------------ dump

namespace {

// A single transaction serves all queries made through the object. It is declared after the
// database so that it is destroyed before the connection it uses.
struct Polaczenie {
    zem::fb::Database db;
    std::unique_ptr<zem::fb::Transaction> t;
    explicit Polaczenie(const NemroSerwer& n) {
        db.databaseName = n.name;
        db.params = {"user_name=sysdba", "password=" + fbSysdbaPassword(), "lc_ctype=WIN1250"};
        db.connect();
        t = std::make_unique<zem::fb::Transaction>(db, "T");
        t->start();
    }
    // Every row of a query, each a list of (column, value).
    std::vector<std::vector<std::pair<std::string, zem::Value>>> wiersze(const std::string& sql) {
        // All rows are read into memory before returning, so a caller may run another query while
        // looping over the result.
        zem::fb::Statement q(db, *t);
        q.setSql(sql);
        q.open();
        std::vector<std::vector<std::pair<std::string, zem::Value>>> out;
        for (; !q.eof(); q.next()) {
            std::vector<std::pair<std::string, zem::Value>> w;
            for (size_t i = 0; i < q.fieldCount(); ++i) w.emplace_back(q.fieldName(i), q.field(i));
            out.push_back(std::move(w));
        }
        return out;
    }
};

// The bookkeeping of runs and connections, not the imported data.
const std::set<std::string> kPominiete = {"KONFIMPORT",      "BLOKADY",   "POLACZENIA", "HOOKI",
                                          "HOOKI_WYWOLANIA", "PARAMETRY", "SESJE"};
// Columns that the procedures fill with the time of the call.
const std::set<std::string> kCzasZapisu = {"DATAMODYFIKACJI", "DATAWPISU",  "DATAUTWORZENIA",
                                           "DATAIMPORTU",     "DATAZMIANY", "DATAAKTYWACJI"};

// Views and system tables are left out. The names are stored padded with spaces, and without trim
// they would not match the entries of kPominiete.
std::vector<std::string> tabele(Polaczenie& p) {
    std::vector<std::string> out;
    for (auto& w : p.wiersze("select trim(rdb$relation_name) from rdb$relations where "
                             "coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null"))
        if (!kPominiete.count(w[0].second.asString())) out.push_back(w[0].second.asString());
    return out;
}

// Maps a Nemro id to a text made of the source's keys, which is the same in each import even when
// the generator hands out other numbers. A link with IDTABELI 1 and IDOUT 17 gives "<1/17>";
// several keys of one id are joined with "|" in the set's order, not in the order of the rows.
// Dictionary entries get an "S" in front, so they cannot be mistaken for links.
std::map<int64_t, std::string> kluczeZrodla(Polaczenie& p) {
    std::map<int64_t, std::set<std::string>> k;
    for (auto& w : p.wiersze("select IDLICZ, IDTABELI, IDOUT from IMPEKSP"))
        k[w[0].second.asInt()].insert(w[1].second.asString() + "/" + w[2].second.asString());
    for (auto& w : p.wiersze("select IDSLOWNIKA, IDTYPU, coalesce(IDOUT, ''), coalesce(KOD, ''), "
                             "coalesce(NAZWA, '') from SLOWNIK"))
        k[w[0].second.asInt()].insert("S" + w[1].second.asString() + "/" + w[2].second.asString() +
                                      "/" + w[3].second.asString() + "/" + w[4].second.asString());
    std::map<int64_t, std::string> out;
    for (auto& [id, zbior] : k) {
        std::string s;
        for (const auto& x : zbior) s += (s.empty() ? "" : "|") + x;
        out[id] = "<" + s + ">";
    }
    return out;
}

// A test for the prefix only: rfind with position 0 can match nowhere but at the start.
bool jestId(const std::string& kolumna) {
    return kolumna.rfind("ID", 0) == 0;
}

} // namespace

// Moves the generator forward by kPierwszyId, so that ids taken from it later can be told from
// small numbers by size alone. It has to run before the import whose rows zrzutNemro will dump.
// Firebird does not undo generator changes on rollback.
void odsunIdentyfikatory(const NemroSerwer& nemro) {
    nemro.wartosc("select gen_id(GEN_ID, " + std::to_string(kPierwszyId) + ") from rdb$database");
}

namespace {} // namespace

// One line per row, with generated ids replaced by source keys and times of writing left out, so
// that two imports of the same data give equal dumps even when one was interrupted and took other
// ids. The replacement relies on odsunIdentyfikatory having been called first.
std::vector<std::string> zrzutNemro(const NemroSerwer& nemro) {
    Polaczenie p(nemro);
    auto klucze = kluczeZrodla(p);
    std::vector<std::string> out;
    for (const auto& t : tabele(p)) {
        for (auto& w : p.wiersze("select * from " + t)) {
            std::string linia = t;
            for (size_t i = 0; i < w.size(); ++i) {
                const auto& [kolumna, v] = w[i];
                if (kCzasZapisu.count(kolumna)) continue;
                // The link row's own number says nothing about the imported data and would differ
                // between runs.
                if (t == "IMPEKSP" && kolumna == "IDIMPEKSP") continue;
                std::string tekst = v.isNull() ? "NULL" : v.asString();
                // Ids below kPierwszyId are printed as they are.
                if (jestId(kolumna) && v.kind() == zem::Value::Kind::Int &&
                    v.asInt() >= kPierwszyId) {
                    auto it = klucze.find(v.asInt());
                    // An id without a source key is dropped only from the first column, where it
                    // is the row's own; the rest of the row is still printed. In a later column it
                    // is a reference and keeps its number, so such a row can differ between two
                    // dumps.
                    if (it != klucze.end())
                        tekst = it->second;
                    else if (i == 0)
                        continue; // an id of Nemro's own that no source key names
                }
                linia += " " + kolumna + "=" + tekst;
            }
            out.push_back(std::move(linia));
        }
    }
    // Tables and rows arrive in no fixed order, and roznica needs sorted input.
    std::sort(out.begin(), out.end());
    return out;
}

// Both lists must be sorted, as set_difference requires. Repeated lines count: three equal rows in
// the first list against one in the second leave two. The totals are complete, but at most eight
// rows of each side are shown, cut to 300 bytes.
std::string roznica(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> tylkoA, tylkoB;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(tylkoA));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(tylkoB));
    std::string s = std::to_string(tylkoA.size()) + " rows only in the first, " +
                    std::to_string(tylkoB.size()) + " only in the second\n";
    for (size_t i = 0; i < tylkoA.size() && i < 8; ++i) s += "- " + tylkoA[i].substr(0, 300) + "\n";
    for (size_t i = 0; i < tylkoB.size() && i < 8; ++i) s += "+ " + tylkoB[i].substr(0, 300) + "\n";
    return s;
}

// Looks for traces of an import that stopped between dependent writes: links to no row, imported
// rows without a link, and details without their head. An empty result means none was found.
std::vector<std::string> polowiczneWiersze(const NemroSerwer& nemro) {
    Polaczenie p(nemro);
    std::vector<std::string> out;
    // The ids of all tables go into one set, so a link passes when any table has its id; IDTABELI
    // is not compared.
    std::set<int64_t> wiersze;
    // The first row serves only to learn the name of the first column. An empty table yields no
    // row and adds nothing, and a table whose first column does not begin with ID is passed over.
    for (const auto& t : tabele(p))
        for (auto& w : p.wiersze("select first 1 * from " + t))
            if (!w.empty() && jestId(w[0].first))
                for (auto& r : p.wiersze("select " + w[0].first + " from " + t))
                    if (!r[0].second.isNull()) wiersze.insert(r[0].second.asInt());
    std::set<int64_t> powiazane;
    for (auto& w : p.wiersze("select IDLICZ, IDTABELI, IDOUT from IMPEKSP")) {
        powiazane.insert(w[0].second.asInt());
        if (!wiersze.count(w[0].second.asInt()))
            out.push_back("IMPEKSP " + w[1].second.asString() + "/" + w[2].second.asString() +
                          " links to no row");
    }
    const std::pair<const char*, const char*> zrodlowe[] = {
        {"TOWARY", "IDTOWARU"},        {"KONTRAHENT", "IDKONTRAHENTA"}, {"KONTAKTY", "IDKONTAKTU"},
        {"FAKHEAD", "IDFAKTURY"},      {"FAKDETAIL", "IDPOZYCJI"},      {"FAKWPLATY", "IDWPLATY"},
        {"MAGHEAD", "IDDOKUMENTUMAG"}, {"MAGDETAIL", "IDPOZYCJIMAG"}};
    // Each row of these tables needs a link, so a test that inserts goods or documents by hand
    // will see them reported here.
    for (const auto& [t, k] : zrodlowe)
        for (auto& w : p.wiersze(std::string("select ") + k + " from " + t))
            if (!powiazane.count(w[0].second.asInt()))
                out.push_back(std::string(t) + " " + w[0].second.asString() + " has no link");
    // Each query returns a finished message for each orphan. A detail row whose reference to its
    // head is null is reported too, because a comparison with null never matches.
    const char* sieroty[] = {
        "select 'TOWARYCENY of no goods ' || IDTOWARU from TOWARYCENY c where not exists "
        "(select 1 from TOWARY t where t.IDTOWARU = c.IDTOWARU)",
        "select 'STANYMAG of no goods ' || IDTOWARU from STANYMAG c where not exists "
        "(select 1 from TOWARY t where t.IDTOWARU = c.IDTOWARU)",
        "select 'FAKDETAIL of no invoice ' || IDPOZYCJI from FAKDETAIL d where not exists "
        "(select 1 from FAKHEAD h where h.IDFAKTURY = d.IDFAKTURY)",
        "select 'FAKWPLATY of no invoice ' || IDWPLATY from FAKWPLATY d where not exists "
        "(select 1 from FAKHEAD h where h.IDFAKTURY = d.IDFAKTURY)",
        "select 'MAGDETAIL of no document ' || IDPOZYCJIMAG from MAGDETAIL d where not exists "
        "(select 1 from MAGHEAD h where h.IDDOKUMENTUMAG = d.IDDOKUMENTUMAG)",
        "select 'KONTAKTY of no contractor ' || IDKONTAKTU from KONTAKTY d where not exists "
        "(select 1 from KONTRAHENT h where h.IDKONTRAHENTA = d.IDKONTRAHENTA)"};
    for (const char* q : sieroty)
        for (auto& w : p.wiersze(q)) out.push_back(w[0].second.asString());
    return out;
}

// ------------------------------------------------------------------ Kontroler

Kontroler::Kontroler(const std::string& nemroName, std::vector<std::string> prefiks) {
    static std::atomic<int> n{0};
    okno =
        messages::Window::create("fault#" + std::to_string(getpid()) + "#" + std::to_string(++n));
    // The handler captures this, so the controller must stay at its address while the window
    // exists. It only stores the message; czekajNaKoniec reacts to it later.
    okno->setHandler([this](const messages::Message& m) -> int64_t {
        odebrane.push_back(m);
        return 0;
    });
    // Splits at the first colon and the last slash: "localhost:/tmp/a/nemro.fdb" becomes host
    // "localhost:", path "/tmp/a/" and file "nemro.fdb", the separators staying with the left
    // part. Without a colon npos + 1 wraps to 0, so the host is empty and the whole name is the
    // path.
    auto colon = nemroName.find(':');
    std::string path = nemroName.substr(colon + 1);
    auto slash = path.rfind('/');
    // The counter has already been raised for the window's name, so the first controller gets 101.
    // The same id finds the worker's window below.
    std::string id = std::to_string(100 + n);
    // The prefix comes before the worker's path, so the worker can be launched through another
    // program.
    std::vector<std::string> argv = std::move(prefiks);
    for (auto a :
         {sciezkaWorkera(), std::string("-tarpov"), "-DBHOST=" + nemroName.substr(0, colon + 1),
          "-DBPATH=" + path.substr(0, slash + 1), "-DBFILE=" + path.substr(slash + 1), "-ID=" + id})
        argv.push_back(a);
    worker = std::make_unique<Proces>(argv);
    uchwyt = oknoWorkera(id, worker.get());
}

// The window goes first, so its handler cannot touch a controller that is being destroyed.
Kontroler::~Kontroler() {
    okno.reset();
    worker.reset(); // kills a worker still alive
}

// Returns the worker's answer to START, or -1 when its window was not found or the message was not
// delivered. START carries the handle of this controller's window, so it must not be called after
// zniknij().
int64_t Kontroler::start(int tryb) {
    if (!uchwyt) return -1;
    messages::sendMessage(*uchwyt, {msg::INI, 0, 1, {}}, std::chrono::seconds(60));
    auto r = messages::sendMessage(*uchwyt, {msg::START, tryb, okno->handle(), {}},
                                   std::chrono::seconds(120));
    return r.delivered() ? r.result : -1;
}

// True once KONIEC has arrived, false when the time runs out or the worker dies without it. Call
// it once per controller: each call walks the stored messages from the first and counts them into
// miejsce again.
bool Kontroler::czekajNaKoniec(const Akcja& akcja, std::chrono::seconds limit) {
    auto koniecCzasu = std::chrono::steady_clock::now() + limit;
    size_t obsluzone = 0;
    while (std::chrono::steady_clock::now() < koniecCzasu) {
        if (okno) okno->processMessages(std::chrono::milliseconds(20));
        for (; obsluzone < odebrane.size(); ++obsluzone) {
            // Copied, and reached by index, because an action that lets new messages in may make
            // the vector reallocate.
            const messages::Message m = odebrane[obsluzone]; // an action may add reports
            // The position is updated before the action runs, so the action sees the place that
            // the message leads to. ETAP, two POSTEP messages with wParam 2, ETAP and one more
            // such POSTEP raise blok by two and leave krok at 1.
            if (m.number == msg::ETAP) {
                ++miejsce.blok;
                miejsce.krok = 0;
            } else if (m.number == msg::POSTEP && m.wParam == 2) {
                ++miejsce.krok;
            }
            if (akcja) akcja(*this, m);
            if (m.number == msg::KONIEC) return true;
        }
        // After zniknij() there is no window to wait on, and without the pause the loop would spin
        // until the worker ends.
        if (!okno) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A worker may die right after sending, so the messages still queued are collected once
        // before the verdict. They are stored but not passed to the action.
        if (!worker->zyje()) {
            if (okno) okno->processMessages(std::chrono::milliseconds(0));
            return bylKoniec();
        }
    }
    return false;
}

void Kontroler::przerwij() {
    if (uchwyt) messages::sendMessage(*uchwyt, {msg::TERMINATE, 0, 0, {}}, std::chrono::seconds(5));
}

// Returns what waiting for the process gives. The answers to both messages are ignored, so a
// worker that is already gone is simply waited for.
int Kontroler::zamknij(std::chrono::seconds limit) {
    if (uchwyt) {
        messages::sendMessage(*uchwyt, {msg::TERMINATED, 0, 0, {}}, std::chrono::seconds(10));
        messages::sendMessage(*uchwyt, {msg::CLOSE, 0, 0, {}}, std::chrono::seconds(10));
    }
    return worker->czekaj(limit);
}

// Plays a controller that disappears: the worker keeps running, but the window it reports to no
// longer exists.
void Kontroler::zniknij() {
    okno.reset();
}

bool Kontroler::bylKoniec() const {
    return pozycja(msg::KONIEC) >= 0;
}

// The wParam of the first KONIEC, or -1 when none came.
int64_t Kontroler::koniec() const {
    for (const auto& m : odebrane)
        if (m.number == msg::KONIEC) return m.wParam;
    return -1;
}

std::vector<std::string> Kontroler::teksty(uint32_t numer) const {
    std::vector<std::string> out;
    for (const auto& m : odebrane)
        if (m.number == numer) out.push_back(m.text.value_or(""));
    return out;
}

// The index of the first message with this number, so two results can be compared to see which
// came first; -1 when there is none.
int Kontroler::pozycja(uint32_t numer) const {
    for (size_t i = 0; i < odebrane.size(); ++i)
        if (odebrane[i].number == numer) return static_cast<int>(i);
    return -1;
}

std::string Kontroler::log() const {
    std::string s;
    for (const auto& t : teksty(msg::LOG)) s += t + "\n";
    return s;
}

// Picks the lines that report a change, each once however many counters in it are above zero.
// "Nowych: 0, starych (bez zmian): 5, zaktualizowanych: 2" is returned because of the 2; the 5 is
// not looked at, so a repeated import that changes nothing gives an empty list.
std::vector<std::string> zmianyWLogu(const std::string& log) {
    static const std::regex liczba(
        "(Nowych|zaktualizowanych|Usunięto|Zarchiwizowano)( łącznie)?: ?([0-9]+)");
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        for (std::sregex_iterator it(line.begin(), line.end(), liczba), end; it != end; ++it)
            if ((*it)[3].str() != "0") {
                out.push_back(line);
                break;
            }
    }
    return out;
}

// Only the exact value "1" turns the long tests on; "true" or an empty value does not.
bool dlugieTesty() {
    const char* v = std::getenv("ZEM_LONG_TESTS");
    return v && std::string(v) == "1";
}

} // namespace zemtest
