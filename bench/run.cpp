// The scale benchmark's program; bench/run prepares the servers and the databases and calls it.
//
//   bench_run pictures DSN
//       puts the generated pictures into Optima's stored files (CDN.DaneBinarne), before
//       bench/company.sql ties them to goods;
//   bench_run measure ZEMCTL TEMPLATE_NEMRO WORKDIR [[LABEL=]SERVER[#COUNT_FILE] ...]
//             [optima:LABEL=DSN#COUNT_FILE ...]
//       runs the full imports and the floors and prints the tables and a summary; each SERVER
//       (host/port) is one more way of reaching Nemro. A server with a LABEL is the same server
//       behind the latency proxy, named LABEL in the tables: it gets the timed runs but no
//       floors (a floor through a delay would be one round trip a call, hours at medium), and
//       with the proxy's COUNT_FILE the tables show the round trips of each stage. Each optima:
//       item is the Optima database behind the latency proxy, reached through the data source
//       DSN: one more first full run with Nemro embedded, and through the first SERVER, against
//       the same run with Optima reached directly, its tables showing the Optima round trips;
//   bench_run ids TEMPLATE_NEMRO
//       moves the ids that runs give out above every code and small number of the template,
//       so that the content dump tells them apart (measure does it itself);
//   bench_run companies PARALLEL SERIAL K
//       compares the Nemro content of two databases (Firebird names) into which K configurations
//       with the source versions 1 to K imported, company by company; exit status 0 the same,
//       1 a company's rows differ (or a row joins two companies), 4 only the rows of no company
//       (shared dictionary entries) differ.
//
// A measurement: first two capture runs (not timed) on a copy of the template record what the
// stages asked of both databases (ZEM_BENCH_CAPTURE); then for each way of reaching Nemro
// (embedded, and through SERVER when given) two timed runs on a fresh copy, the second with
// everything unchanged (ZEM_BENCH_STAGES gives the stage times and the worker's peak memory);
// then the floors: (a) the captured Optima statements replayed through the ODBC layer, fetching
// every row, and (b) the captured procedure calls and other Nemro statements replayed on a fresh
// copy, each prepared once, with the same commits. The runs send procedure calls in batches of
// the size that the worker's settings give (RozmiarPaczki, in the environment as
// ZEM_ROZMIARPACZKI); the Nemro content after the first embedded run is compared with that of a
// run with the other batching (one call at a time, or batches when the settings give 1), and
// with that after each run with Optima far away. For the scales where all of that would take
// hours, ZEM_BENCH_FLOORS=0 leaves out the capture runs and the floors (the tables then take the
// rows and calls that the runs themselves count), ZEM_BENCH_SECOND_RUNS=0 the second runs and
// ZEM_BENCH_COMPARE=0 the run with the other batching.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "FaultFixture.h"
#include "PictureFiles.h"
#include "engine/Etap.h"
#include "platform/base/BenchCapture.h"
#include "platform/firebird/Firebird.h"
#include "platform/odbc/Odbc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Zegar = std::chrono::steady_clock;
using zem::bench::CaptureReader;
using zem::bench::Record;

double sekundyOd(Zegar::time_point t) {
    return std::chrono::duration<double>(Zegar::now() - t).count();
}

// ---------------------------------------------------------------------------------------------
// Pictures: a few of each kind that Optima keeps, reused by many goods.

std::string obrazRgb(uint32_t w, uint32_t h, int wzor, bool bmp) {
    // Rows of 24-bit pixels: a gradient with bands, different for each pattern. BMP rows are
    // blue-green-red, bottom-up and padded to four bytes.
    std::string px;
    size_t wiersz = w * 3, pad = bmp ? (4 - wiersz % 4) % 4 : 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            auto r = static_cast<char>((x * 255 / w + static_cast<uint32_t>(wzor) * 40) & 0xff);
            auto g = static_cast<char>((y * 255 / h) & 0xff);
            auto b = static_cast<char>(((x / 16 + y / 16) % 2) ? 0xe0 : 0x20);
            px += bmp ? std::string{b, g, r} : std::string{r, g, b};
        }
        px.append(pad, '\0');
    }
    return px;
}

std::string png(uint32_t w, uint32_t h, int wzor) {
    zemtest::Png p;
    p.width = w;
    p.height = h;
    std::string px = obrazRgb(w, h, wzor, false);
    for (uint32_t y = 0; y < h; ++y) p.rows.push_back(px.substr(y * w * 3, w * 3));
    return p.bytes();
}

std::string bmp(uint32_t w, uint32_t h, int wzor) {
    zemtest::Bmp b;
    b.width = static_cast<int32_t>(w);
    b.height = static_cast<int32_t>(h);
    b.pixels = obrazRgb(w, h, wzor, true);
    return b.bytes();
}

int obrazy(const std::string& dsn) {
    zem::odbc::Database db("dbOptima");
    db.dataSource = dsn;
    if (const char* u = std::getenv("PGUSER")) db.setParam("USER NAME", u);
    if (const char* p = std::getenv("PGPASSWORD")) db.setParam("PASSWORD", p);
    db.connect();
    zem::odbc::Statement q(db);
    q.setSql("INSERT INTO CDN.DaneBinarne (DAB_Nazwa, DAB_NazwaPliku, DAB_Rozmiar, "
             "DAB_RozmiarWartosci, DAB_Wartosc) VALUES (:NAZWA, :PLIK, :ROZMIAR, :WARTOSCI, "
             ":DANE)");
    // PNG and BMP, some stored packed as Optima keeps larger files; sizes of a catalogue photo.
    struct Obraz {
        const char* plik;
        bool bmp, spakowany;
        uint32_t w, h;
    };
    const Obraz lista[] = {
        {"foto1.png", false, false, 320, 240}, {"foto2.png", false, true, 640, 480},
        {"foto3.png", false, false, 200, 200}, {"rys1.bmp", true, false, 160, 120},
        {"rys2.bmp", true, true, 400, 300},    {"rys3.bmp", true, true, 320, 240},
        {"foto4.png", false, true, 240, 320},  {"rys4.bmp", true, false, 100, 80}};
    int wzor = 0;
    for (const auto& o : lista) {
        std::string dane = o.bmp ? bmp(o.w, o.h, wzor) : png(o.w, o.h, wzor);
        ++wzor;
        std::string zapis = o.spakowany ? zemtest::zlibPacked(dane) : dane;
        q.setParam("NAZWA", std::string("Zdjęcie ") + o.plik);
        q.setParam("PLIK", o.plik);
        q.setParam("ROZMIAR", o.spakowany ? static_cast<int64_t>(dane.size()) : int64_t{0});
        q.setParam("WARTOSCI", static_cast<int64_t>(zapis.size()));
        q.setParam("DANE", zem::Value::bytes(zapis));
        q.execute();
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Runs through zemctl.

// The stages of a full run with every import switched on, in the order of their codes.
struct OpisEtapu {
    uint32_t kod;
    const char* nazwa;
};
const OpisEtapu kEtapy[] = {
    {502, "magazyny"},           {534, "operatorzy"},
    {502, "archiwum towarów"},   {502, "towary"},
    {502, "zdjęcia i opisy"},    {537, "stany magazynowe"},
    {503, "kontrahenci"},        {503, "archiwum kontrahentów"},
    {504, "osoby kontaktowe"},   {516, "nagłówki faktur"},
    {516, "pozycje faktur"},     {517, "wpłaty faktur"},
    {530, "usuwanie faktur"},    {533, "usuwanie poz. dok. mag."},
    {532, "nagłówki dok. mag."}, {533, "pozycje dok. mag."},
};
constexpr size_t kLiczbaEtapow = std::size(kEtapy);

// Whether the configuration imports the goods pictures and descriptions (--without-pictures).
bool zdjeciaWKonfiguracji() {
    const char* v = std::getenv("ZEM_BENCH_WITHOUT_PICTURES");
    return !v || std::string(v) != "1";
}

struct Przebieg {
    double calosc = 0;               // the whole run, zemctl started to ended
    std::vector<double> etapy;       // seconds of each stage
    long pamiecKb = 0;               // the worker's peak resident memory
    std::vector<long long> rundy;    // Nemro round trips of each stage, when the proxy counted
    std::vector<long long> naprzod;  // Optima pages read ahead and used in each stage
    std::vector<uint64_t> wiersze;   // rows read from Optima in each stage
    std::vector<uint64_t> wywolania; // Nemro procedure calls of each stage
    std::vector<long> pamiecEtapow;  // the worker's peak resident memory at each stage's end
};

void kopiuj(const std::string& z, const std::string& do_) {
    fs::copy_file(z, do_, fs::copy_options::overwrite_existing);
}

// Runs zemctl with the extra environment given; its output goes to the log file.
void uruchom(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& log) {
    std::vector<std::string> srodowisko;
    // A variable given here replaces the inherited one: the first of a name is the one read.
    auto dana = [&](const std::string& s) {
        for (const auto& e : env)
            if (s.compare(0, s.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("ZEM_BENCH_", 0) != 0 && !dana(s)) srodowisko.push_back(s);
    }
    for (const auto& e : env) srodowisko.push_back(e);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : srodowisko) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(
            fmt::format("the run did not end normally (status {}), see {}", status, log));
}

Przebieg import(const std::string& zemctl, const std::string& nemro, const std::string& plik,
                const std::vector<std::string>& env, const std::string& liczbaRund = {}) {
    std::string etapy = plik + ".stages";
    std::vector<std::string> e = env;
    e.push_back("ZEM_BENCH_STAGES=" + etapy);
    if (!liczbaRund.empty()) e.push_back("ZEM_BENCH_ROUND_TRIPS=" + liczbaRund);
    auto t0 = Zegar::now();
    uruchom({zemctl, "run", "--nemro", nemro, "--config", "1", "--mode", "550"}, e, plik + ".log");
    Przebieg p;
    p.calosc = sekundyOd(t0);
    std::ifstream in(etapy);
    struct Kod {
        uint32_t kod;
        double t;
        long long rundy, naprzod, wiersze, wywolania;
    };
    std::vector<Kod> kody;
    std::vector<long> kbKodow;
    for (std::string linia; std::getline(in, linia);) {
        std::istringstream l(linia);
        Kod k{0, 0, -1, 0, 0, 0};
        long kb = 0;
        if (!(l >> k.kod >> k.t >> kb)) continue;
        kbKodow.push_back(kb);
        l >> k.rundy >> k.naprzod >> k.wiersze >> k.wywolania;
        kody.push_back(k);
        p.pamiecKb = std::max(p.pamiecKb, kb);
    }
    // Without the pictures and descriptions their stage does not start: it is shown as taking
    // nothing, between the goods and the stock.
    constexpr size_t kZdjecia = 4;
    if (!zdjeciaWKonfiguracji() && kody.size() == kLiczbaEtapow && kody.size() > kZdjecia) {
        Kod k = kody[kZdjecia];
        k.kod = kEtapy[kZdjecia].kod;
        kody.insert(kody.begin() + kZdjecia, k);
        kbKodow.insert(kbKodow.begin() + kZdjecia, kbKodow[kZdjecia]);
    }
    if (kody.size() != kLiczbaEtapow + 1 || kody.back().kod != 0)
        throw std::runtime_error("unexpected stage codes in " + etapy);
    for (size_t i = 0; i < kLiczbaEtapow; ++i) {
        if (kody[i].kod != kEtapy[i].kod)
            throw std::runtime_error("unexpected stage codes in " + etapy);
        p.etapy.push_back(kody[i + 1].t - kody[i].t);
    }
    for (size_t i = 0; i < kLiczbaEtapow; ++i) {
        p.naprzod.push_back(kody[i + 1].naprzod - kody[i].naprzod);
        p.wiersze.push_back(static_cast<uint64_t>(kody[i + 1].wiersze - kody[i].wiersze));
        p.wywolania.push_back(static_cast<uint64_t>(kody[i + 1].wywolania - kody[i].wywolania));
        p.pamiecEtapow.push_back(kbKodow[i + 1]);
    }
    if (!liczbaRund.empty() && kody.front().rundy >= 0)
        for (size_t i = 0; i < kLiczbaEtapow; ++i)
            p.rundy.push_back(kody[i + 1].rundy - kody[i].rundy);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Floors.

struct Podloga {
    std::vector<double> sekundy = std::vector<double>(kLiczbaEtapow, 0.0);
    std::vector<uint64_t> wiersze = std::vector<uint64_t>(kLiczbaEtapow, 0);
    std::vector<uint64_t> wywolania = std::vector<uint64_t>(kLiczbaEtapow, 0);
    uint64_t bledy = 0;
    std::string pierwszyBlad;
};

// Walks the capture stage by stage. The records before the first stage are the run's own start
// (given to przed, not timed) and those after the end its close (left out): neither is a
// stage's work.
template <class Przed, class Praca, class KoniecEtapu>
void poEtapach(const std::string& capture, Przed przed, Praca praca, KoniecEtapu koniec) {
    CaptureReader r(capture);
    CaptureReader::Item it;
    long etap = -1;
    while (r.next(it)) {
        if (it.kind == Record::Stage) {
            if (etap >= 0) koniec(static_cast<size_t>(etap));
            etap = it.code == 0 ? -1 : etap + 1;
            if (etap >= static_cast<long>(kLiczbaEtapow))
                throw std::runtime_error("more stages than expected in " + capture);
            if (it.code == 0) break;
            continue;
        }
        if (etap >= 0)
            praca(static_cast<size_t>(etap), it);
        else
            przed(it);
    }
}

// (a) Every captured Optima statement through the ODBC layer, each text prepared once, every row
// fetched to the client.
Podloga podlogaOptimy(const std::string& capture) {
    Podloga p;
    std::map<std::string, std::unique_ptr<zem::odbc::Database>> bazy;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<zem::odbc::Statement>> zapytania;
    Zegar::time_point t0 = Zegar::now();
    bool start = true;
    poEtapach(
        capture, [](const CaptureReader::Item&) {},
        [&](size_t etap, const CaptureReader::Item& it) {
            if (start) t0 = Zegar::now(), start = false;
            if (it.kind != Record::Statement) return;
            auto& db = bazy[it.source];
            if (!db) {
                db = std::make_unique<zem::odbc::Database>("dbOptima");
                db->dataSource = it.source;
                if (const char* u = std::getenv("PGUSER")) db->setParam("USER NAME", u);
                if (const char* pw = std::getenv("PGPASSWORD")) db->setParam("PASSWORD", pw);
                db->connect();
            }
            auto& q = zapytania[{it.source, it.text}];
            if (!q) {
                q = std::make_unique<zem::odbc::Statement>(*db);
                q->setSql(it.text);
            }
            for (const auto& [n, v] : it.params) q->setParam(n, v);
            if (it.returnsRows)
                q->open();
            else
                q->execute();
            p.wiersze[etap] += q->recordCount();
            q->close();
        },
        [&](size_t etap) {
            if (!start) p.sekundy[etap] += sekundyOd(t0);
            start = true;
        });
    return p;
}

// The procedure calls of each stage as the capture holds them, for the runs without floors.
std::vector<uint64_t> wywolaniaEtapow(const std::string& capture) {
    std::vector<uint64_t> w(kLiczbaEtapow, 0);
    poEtapach(
        capture, [](const CaptureReader::Item&) {},
        [&](size_t etap, const CaptureReader::Item& it) {
            if (it.kind == Record::Procedure) ++w[etap];
        },
        [](size_t) {});
    return w;
}

// (b) Every captured procedure call and other Nemro statement on the database given, in the same
// order, each prepared once, every row fetched, committed where the run committed.
void polacz(zem::fb::Database& db, const std::string& nemro) {
    db.databaseName = nemro;
    const char* haslo = std::getenv("ZEM_FB_SYSDBA_PASSWORD");
    db.params = {"user_name=SYSDBA", std::string("password=") + (haslo ? haslo : ""),
                 "lc_ctype=WIN1250"};
    db.connect();
}

Podloga podlogaNemro(const std::string& capture, const std::string& nemro) {
    Podloga p;
    zem::fb::Database db;
    polacz(db, nemro);
    zem::fb::Transaction tr(db, "Transaction");
    std::map<std::string, std::unique_ptr<zem::fb::StoredProc>> procedury;
    std::map<std::string, std::unique_ptr<zem::fb::Statement>> zapytania;
    // One record: true for a procedure call.
    auto wykonaj = [&](const CaptureReader::Item& it) {
        if (it.kind == Record::Commit) {
            if (tr.active()) tr.commit();
            return false;
        }
        if (it.kind != Record::Procedure && it.kind != Record::NemroStatement) return false;
        if (!tr.active()) tr.start();
        try {
            if (it.kind == Record::NemroStatement) {
                // The stage's own reads and writes of Nemro, outside its procedures: the
                // archiving and removal stages have little else.
                auto& q = zapytania[it.text];
                if (!q) {
                    q = std::make_unique<zem::fb::Statement>(db, tr);
                    q->setSql(it.text);
                }
                for (const auto& [n, v] : it.params) q->setParam(n, v);
                if (it.returnsRows) {
                    q->open();
                    q->fetchAll();
                } else {
                    q->execute();
                }
                q->close();
                return false;
            }
            auto& sp = procedury[it.text];
            if (!sp) {
                sp = std::make_unique<zem::fb::StoredProc>(db, tr, it.text);
                sp->prepare();
            }
            for (const auto& [n, v] : it.params) sp->setInput(n, v);
            sp->execute();
        } catch (const std::exception& e) {
            if (p.bledy++ == 0) p.pierwszyBlad = it.text + ": " + e.what();
        }
        return it.kind == Record::Procedure;
    };
    Zegar::time_point t0 = Zegar::now();
    bool start = true;
    poEtapach(
        capture,
        // The run's start is replayed too, untimed: it takes numbers from the generators that
        // every later row's identifiers come from, and the stages pass those identifiers on
        // (an invoice line names its header by its Nemro id).
        [&](const CaptureReader::Item& it) { wykonaj(it); },
        [&](size_t etap, const CaptureReader::Item& it) {
            if (start) {
                if (tr.active()) tr.commit();
                t0 = Zegar::now(), start = false;
            }
            if (wykonaj(it)) ++p.wywolania[etap];
        },
        [&](size_t etap) {
            if (tr.active()) tr.commit();
            if (!start) p.sekundy[etap] += sekundyOd(t0);
            start = true;
        });
    if (tr.active()) tr.commit();
    return p;
}

// A replay that did less than the run (a rejected row where the run inserted one) would give a
// floor too low: the replayed database must hold what the run's database held.
const char* const kTabele[] = {"TOWARY",    "STANYMAG",  "KONTRAHENT", "KONTAKTY",  "FAKHEAD",
                               "FAKDETAIL", "FAKWPLATY", "MAGHEAD",    "MAGDETAIL", "IMPEKSP"};

std::vector<long> liczby(const std::string& nemro) {
    zem::fb::Database db;
    polacz(db, nemro);
    zem::fb::Transaction tr(db, "Liczby");
    tr.start();
    std::vector<long> w;
    for (const char* t : kTabele) {
        zem::fb::Statement q(db, tr);
        q.setSql(std::string("SELECT COUNT(*) FROM ") + t);
        q.open();
        w.push_back(static_cast<long>(q.field(size_t{0}).asInt64()));
        q.close();
    }
    tr.commit();
    return w;
}

std::string porownanie(const std::string& przebieg, const std::string& powtorka) {
    const auto a = liczby(przebieg), b = liczby(powtorka);
    std::string roznice;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            roznice += fmt::format("{}{} run {}, replay {}", roznice.empty() ? "" : "; ",
                                   kTabele[i], a[i], b[i]);
    return roznice.empty()
               ? fmt::format("floor b: the replay left the run's row counts in all {} tables",
                             a.size())
               : "floor b: THE REPLAY LEFT OTHER ROW COUNTS THAN THE RUN: " + roznice;
}

// ---------------------------------------------------------------------------------------------

std::string tysiace(double v) {
    std::string s = fmt::format("{:.0f}", v), w;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i && (s.size() - i) % 3 == 0 && s[i - 1] != '-') w += ' ';
        w += s[i];
    }
    return w;
}

// One run's table. Without floors (a and b null) their columns stay empty; the trips column
// shows the round trips to Nemro when the proxy counted them, the ahead column the Optima pages
// that the stage read ahead while Nemro took the page before, the peak column the worker's peak
// resident memory (MiB) so far at the stage's end.
void tabela(const std::string& tytul, const Przebieg& p, const Podloga& a, const Podloga* b,
            const std::vector<uint64_t>& calls, const std::string& sprawdzenie) {
    std::cout << fmt::format("\n{}\n", tytul);
    std::cout << fmt::format(
        "{:<24} {:>9} {:>9} {:>9} {:>5} {:>9} {:>9} {:>8} {:>8} {:>9} {:>6} {:>5}\n", "stage",
        "rows", "calls", "trips", "ahead", "seconds", "rows/s", "floor a", "floor b", "floor a+b",
        "ratio", "peak");
    double suma = 0, sumaPodlogi = 0;
    long long rundy = 0;
    // Without a capture the run's own counts give the rows and calls.
    bool zapis = false;
    for (auto n : a.wiersze) zapis = zapis || n > 0;
    for (size_t i = 0; i < kLiczbaEtapow; ++i) {
        double s = p.etapy[i];
        suma += s;
        const uint64_t wiersze = zapis || i >= p.wiersze.size() ? a.wiersze[i] : p.wiersze[i];
        const uint64_t ileWywolan =
            i < calls.size() && zapis ? calls[i] : (i < p.wywolania.size() ? p.wywolania[i] : 0);
        std::string wywolania = std::to_string(ileWywolan),
                    podlogi = fmt::format("{:>8} {:>8} {:>9} {:>6}", "-", "-", "-", "-");
        uint64_t w = wiersze;
        if (b) {
            double f = a.sekundy[i] + b->sekundy[i];
            sumaPodlogi += f;
            w = std::max(w, b->wywolania[i]);
            podlogi = fmt::format("{:>8.2f} {:>8.2f} {:>9.2f} {:>6}", a.sekundy[i], b->sekundy[i],
                                  f, f > 0.005 ? fmt::format("{:.2f}", s / f) : "-");
        }
        std::string r = "-";
        if (i < p.rundy.size()) {
            rundy += p.rundy[i];
            r = std::to_string(p.rundy[i]);
        }
        // The worker's peak so far at the stage's end: where it rises is what the stage holds.
        std::cout << fmt::format("{:<24} {:>9} {:>9} {:>9} {:>5} {:>9.2f} {:>9} {} {:>5}\n",
                                 kEtapy[i].nazwa, wiersze, wywolania, r,
                                 i < p.naprzod.size() ? p.naprzod[i] : 0, s,
                                 s > 0 ? tysiace(static_cast<double>(w) / s) : "-", podlogi,
                                 i < p.pamiecEtapow.size() ? (p.pamiecEtapow[i] + 512) / 1024 : 0);
    }
    long long naprzod = 0;
    for (auto n : p.naprzod) naprzod += n;
    std::cout << fmt::format(
        "{:<24} {:>9} {:>9} {:>9} {:>5} {:>9.2f} {:>9} {:>8} {:>8} {:>9} {:>6}\n", "all stages", "",
        "", p.rundy.empty() ? "" : std::to_string(rundy), naprzod, suma, "", "", "",
        b ? fmt::format("{:.2f}", sumaPodlogi) : "-",
        b && sumaPodlogi > 0 ? fmt::format("{:.2f}", suma / sumaPodlogi) : "-");
    std::cout << fmt::format("whole run {:.2f} s, worker peak resident memory {} MiB\n", p.calosc,
                             (p.pamiecKb + 512) / 1024);
    if (!sprawdzenie.empty()) std::cout << sprawdzenie << "\n";
    if (b && b->bledy)
        std::cout << fmt::format(
            "floor b: {} procedure calls or statements failed, the first: {}\n", b->bledy,
            b->pierwszyBlad);
}

// The ids a run gives out start above every code and small number of the template, so that the
// content dump can tell them apart and replace them by their source keys. The template's own
// operators sit just above kPierwszyId, hence twice that.
void odsunIdentyfikatory(const std::string& nemro) {
    zemtest::NemroSerwer n{nemro, nemro};
    n.wartosc(fmt::format("select gen_id(GEN_ID, {}) from rdb$database", 2 * zemtest::kPierwszyId));
}

// The Nemro content of a run with one batch size against that of a run with another.
std::string porownanieTresci(const std::string& a, size_t paczkaA, const std::string& b,
                             size_t paczkaB, bool& rowne) {
    const auto za = zemtest::zrzutNemro({a, a}), zb = zemtest::zrzutNemro({b, b});
    rowne = za == zb;
    if (rowne)
        return fmt::format("Nemro content: a first full run with RozmiarPaczki {} and one with "
                           "RozmiarPaczki {} left the same {} rows (ids replaced by source keys)",
                           paczkaA, paczkaB, za.size());
    return fmt::format("Nemro content: THE RUNS WITH RozmiarPaczki {} AND {} LEFT DIFFERENT ROWS: "
                       "{}",
                       paczkaA, paczkaB, zemtest::roznica(za, zb));
}

// Optima behind the latency proxy: its label, the data source that reaches it through the proxy
// and the proxy's count file.
struct OptimaDaleko {
    std::string etykieta, dsn, liczbaRund;
};

// The connections the proxy has accepted so far (the second number of its count file).
long long polaczeniaProxy(const std::string& plik) {
    std::ifstream in(plik, std::ios::binary);
    uint64_t n[2] = {0, 0};
    if (!in.read(reinterpret_cast<char*>(n), sizeof n)) return -1;
    return static_cast<long long>(n[1]);
}

std::string porownanieZWzorcem(const std::vector<std::string>& wzorzec,
                               const zemtest::NemroSerwer& baza, bool& rowne) {
    const auto z = zemtest::zrzutNemro(baza);
    rowne = z == wzorzec;
    if (rowne)
        return fmt::format("Nemro content: the same {} rows as after the first embedded run with "
                           "Optima reached directly (ids replaced by source keys)",
                           z.size());
    return "Nemro content: OTHER ROWS THAN AFTER THE FIRST EMBEDDED RUN WITH OPTIMA REACHED "
           "DIRECTLY: " +
           zemtest::roznica(wzorzec, z);
}

struct Wariant {
    std::string nazwa, przedrostek, liczbaRund;
    bool bezposredni = true; // embedded, or the server reached without the proxy
};

// Switches of bench/run for the scales where the whole measurement would take hours: no capture
// runs and no floors, the first full runs only, no run with the other batching.
bool wlaczone(const char* nazwa) {
    const char* v = std::getenv(nazwa);
    return !v || std::string(v) != "0";
}

int mierz(const std::string& zemctl, const std::string& szablon, const std::string& katalog,
          const std::vector<std::string>& argumenty) {
    auto krok = [](const std::string& s) {
        std::cerr << fmt::format("[bench] {}\n", s) << std::flush;
    };
    const size_t paczka = zem::RozmiarPaczki();
    // The other batching, for the comparison of contents.
    const size_t inna = paczka == 1 ? 64 : 1;
    odsunIdentyfikatory(szablon);

    const std::string cap = katalog + "/capture.fdb", po1 = katalog + "/after1.fdb",
                      po2 = katalog + "/after2.fdb", bin1 = katalog + "/run1.capture",
                      bin2 = katalog + "/run2.capture";
    std::vector<std::string> serwery;
    std::vector<OptimaDaleko> daleko;
    for (const auto& s : argumenty) {
        if (s.rfind("optima:", 0) != 0) {
            serwery.push_back(s);
            continue;
        }
        auto rowna = s.find('='), krzyzyk = s.find('#');
        if (rowna == std::string::npos || krzyzyk == std::string::npos || krzyzyk < rowna)
            throw std::runtime_error("not optima:LABEL=DSN#COUNT_FILE: " + s);
        daleko.push_back({s.substr(7, rowna - 7), s.substr(rowna + 1, krzyzyk - rowna - 1),
                          s.substr(krzyzyk + 1)});
    }

    const bool podlogi = wlaczone("ZEM_BENCH_FLOORS"), drugie = wlaczone("ZEM_BENCH_SECOND_RUNS"),
               porownaj = wlaczone("ZEM_BENCH_COMPARE");
    const bool zdjecia = zdjeciaWKonfiguracji();
    Podloga a1, a2;
    std::vector<uint64_t> c1, c2;
    if (podlogi) {
        krok("capture runs (not timed)");
        kopiuj(szablon, cap);
        import(zemctl, cap, katalog + "/capture1", {"ZEM_BENCH_CAPTURE=" + bin1});
        kopiuj(cap, po1);
        import(zemctl, cap, katalog + "/capture2", {"ZEM_BENCH_CAPTURE=" + bin2});
        fs::rename(cap, po2);

        krok("floor a: the Optima statements through the ODBC layer");
        a1 = podlogaOptimy(bin1), a2 = podlogaOptimy(bin2);
        c1 = wywolaniaEtapow(bin1), c2 = wywolaniaEtapow(bin2);
    }

    std::vector<Wariant> warianty = {{"embedded", "", "", true}};
    for (const auto& s : serwery) {
        auto rowna = s.find('='), krzyzyk = s.find('#');
        std::string etykieta = rowna == std::string::npos ? s : s.substr(0, rowna);
        std::string serwer =
            s.substr(rowna == std::string::npos ? 0 : rowna + 1,
                     krzyzyk == std::string::npos ? std::string::npos : krzyzyk - rowna - 1);
        std::string rundy = krzyzyk == std::string::npos ? "" : s.substr(krzyzyk + 1);
        if (rowna == std::string::npos) etykieta = serwer;
        warianty.push_back({"server " + etykieta, serwer + ":", rundy, rowna == std::string::npos});
    }
    std::string tresc;
    bool rowne = true;
    // The content of the first embedded run, which every run with Optima far away must leave.
    std::vector<std::string> wzorzec;
    std::vector<std::pair<std::string, Przebieg>> pierwsze;
    const std::string opisPaczki = fmt::format("RozmiarPaczki {}", paczka);
    for (const auto& w : warianty) {
        const std::string baza = katalog + "/run.fdb", rep = katalog + "/replay.fdb";
        krok("timed runs, " + w.nazwa);
        kopiuj(szablon, baza);
        Przebieg p1 = import(zemctl, w.przedrostek + baza, katalog + "/timed1", {}, w.liczbaRund);
        if (w.przedrostek.empty() && (porownaj || !daleko.empty())) {
            const std::string inny = katalog + "/other.fdb", ten = katalog + "/batched.fdb";
            kopiuj(baza, ten);
            if (porownaj) {
                krok(fmt::format("Nemro content against a run with RozmiarPaczki {} (not timed)",
                                 inna));
                kopiuj(szablon, inny);
                import(zemctl, inny, katalog + "/other",
                       {fmt::format("ZEM_ROZMIARPACZKI={}", inna)});
                tresc = porownanieTresci(ten, paczka, inny, inna, rowne);
                fs::remove(inny);
            }
            if (!daleko.empty()) wzorzec = zemtest::zrzutNemro({ten, ten});
            fs::remove(ten);
        }
        Przebieg p2;
        if (drugie)
            p2 = import(zemctl, w.przedrostek + baza, katalog + "/timed2", {}, w.liczbaRund);
        fs::remove(baza);
        pierwsze.emplace_back(w.nazwa, p1);
        if (!w.bezposredni || !podlogi) {
            tabela("Nemro " + w.nazwa + ", first full run, " + opisPaczki, p1, a1, nullptr, c1, "");
            if (drugie)
                tabela("Nemro " + w.nazwa + ", second full run (nothing changed), " + opisPaczki,
                       p2, a2, nullptr, c2, "");
            std::cout << std::flush;
            continue;
        }
        krok("floor b: the Nemro procedure calls and statements alone, " + w.nazwa);
        kopiuj(szablon, rep);
        Podloga b1 = podlogaNemro(bin1, w.przedrostek + rep);
        const std::string s1 = porownanie(po1, w.przedrostek + rep);
        kopiuj(po1, rep);
        Podloga b2 = podlogaNemro(bin2, w.przedrostek + rep);
        const std::string s2 = porownanie(po2, w.przedrostek + rep);
        fs::remove(rep);
        tabela("Nemro " + w.nazwa + ", first full run, " + opisPaczki, p1, a1, &b1, c1, s1);
        tabela("Nemro " + w.nazwa + ", second full run (nothing changed), " + opisPaczki, p2, a2,
               &b2, c2, s2);
        std::cout << std::flush;
    }
    fs::remove(po1);
    fs::remove(po2);

    // Optima far away: Nemro embedded, and through the server reached directly when there is one.
    struct Dalej {
        size_t wariant;
        std::string optima;
        Przebieg p;
    };
    std::vector<Dalej> dalej;
    std::vector<size_t> miejsca = {0};
    for (size_t i = 1; i < warianty.size(); ++i)
        if (warianty[i].bezposredni) {
            miejsca.push_back(i);
            break;
        }
    for (const auto& d : daleko) {
        for (size_t i : miejsca) {
            const auto& w = warianty[i];
            const std::string baza = katalog + "/optima-far.fdb";
            krok("timed run, " + w.nazwa + ", Optima " + d.etykieta);
            kopiuj(szablon, baza);
            const zemtest::NemroSerwer nemro{baza, w.przedrostek + baza};
            nemro.sql("update KONFIMPORT set SERWER = :S, SCIEZKA = :S2 where IDKONFIMPORT = 1",
                      {d.dsn, d.dsn});
            const long long c0 = polaczeniaProxy(d.liczbaRund);
            Przebieg p = import(zemctl, nemro.name, katalog + "/optima-far", {}, d.liczbaRund);
            const long long polaczenia = polaczeniaProxy(d.liczbaRund) - c0;
            bool r = true;
            std::string t = porownanieZWzorcem(wzorzec, nemro, r);
            rowne = rowne && r;
            t += fmt::format("\nOptima through the proxy: {} connections of the run, read-ahead "
                             "included (the configuration names no other data source)",
                             polaczenia);
            tabela("Nemro " + w.nazwa + ", Optima " + d.etykieta + ", first full run, " +
                       opisPaczki + "; trips: to Optima",
                   p, a1, nullptr, c1, t);
            std::cout << std::flush;
            fs::remove(baza);
            dalej.push_back({i, d.etykieta, p});
        }
    }

    // The figures the goals are set in: each way of reaching Nemro against the embedded run, and
    // each server behind the proxy against the server reached directly.
    std::cout << fmt::format("\nSummary: first full runs, {} ({})\n", opisPaczki,
                             podlogi ? "floors: one call at a time" : "no floors measured");
    if (!podlogi || !drugie || !porownaj || !zdjecia)
        std::cout << fmt::format(
            "Left out: {}{}{}{}\n", zdjecia ? "" : "the goods pictures and descriptions; ",
            podlogi ? "" : "the capture runs and floors; ", drugie ? "" : "the second full runs; ",
            porownaj ? "" : "the run with the other batching");
    std::cout << fmt::format("{:<36} {:>9} {:>11} {:>11} {:>9}\n", "Nemro", "seconds", "/ embedded",
                             "/ server", "peak MiB");
    const double osadzony = pierwsze.front().second.calosc;
    double serwer = 0;
    for (size_t i = 0; i < pierwsze.size(); ++i) {
        const auto& [nazwa, p] = pierwsze[i];
        if (i > 0 && warianty[i].bezposredni && serwer == 0) serwer = p.calosc;
        const bool zaProxy = !warianty[i].bezposredni;
        std::cout << fmt::format(
            "{:<36} {:>9.2f} {:>11.2f} {:>11} {:>9}\n", nazwa, p.calosc, p.calosc / osadzony,
            zaProxy && serwer > 0 ? fmt::format("{:.2f}", p.calosc / serwer) : "-",
            (p.pamiecKb + 512) / 1024);
    }
    if (!dalej.empty()) {
        // The goal: Optima 20 ms away takes at most 1.2 times the run with Optima at hand.
        std::cout << fmt::format(
            "\nOptima far away: first full runs, {}; Nemro where it was above\n", opisPaczki);
        std::cout << fmt::format("{:<36} {:<14} {:>9} {:>9} {:>12}\n", "Nemro", "Optima", "seconds",
                                 "/ direct", "Optima trips");
        for (size_t i : miejsca)
            std::cout << fmt::format("{:<36} {:<14} {:>9.2f} {:>9.2f} {:>12}\n", pierwsze[i].first,
                                     "direct", pierwsze[i].second.calosc, 1.0, "-");
        for (const auto& d : dalej) {
            long long rundy = 0;
            for (auto r : d.p.rundy) rundy += r;
            std::cout << fmt::format("{:<36} {:<14} {:>9.2f} {:>9.2f} {:>12}\n",
                                     pierwsze[d.wariant].first, d.optima, d.p.calosc,
                                     d.p.calosc / pierwsze[d.wariant].second.calosc,
                                     d.p.rundy.empty() ? "-" : std::to_string(rundy));
        }
    }
    std::cout << tresc << "\n";
    return rowne ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Several companies in one Nemro database.

// Source ids with their source version in front ("3:1234") while the dump is made, so that the
// source keys of two companies with the same Optima ids stay apart; undone after it.
class WersjeWKluczach {
public:
    explicit WersjeWKluczach(const std::string& nazwa) : n_{nazwa, nazwa} {
        n_.sql("update IMPEKSP set IDOUT = coalesce(WERSJAZRODLA, 0) || ':' || IDOUT");
    }
    ~WersjeWKluczach() {
        try {
            n_.sql("update IMPEKSP set IDOUT = substring(IDOUT from position(':' in IDOUT) + 1)");
        } catch (const std::exception& e) {
            std::cerr << "bench_run: the source ids of " << n_.name
                      << " keep their version in front: " << e.what() << "\n";
        }
    }
    WersjeWKluczach(const WersjeWKluczach&) = delete;
    WersjeWKluczach& operator=(const WersjeWKluczach&) = delete;
    const zemtest::NemroSerwer& nemro() const { return n_; }

private:
    zemtest::NemroSerwer n_;
};

// The company of a dump line: the source version that its source keys ("<table/version:id>")
// name; 0 when they name none (dictionary entries, the template's own rows), -1 when they name
// two (a row of one company that points at another's).
int firmaWiersza(const std::string& linia) {
    int firma = 0;
    for (size_t p = linia.find('<'); p != std::string::npos; p = linia.find('<', p + 1)) {
        const size_t k = linia.find('>', p);
        if (k == std::string::npos) break;
        std::istringstream klucze(linia.substr(p + 1, k - p - 1));
        for (std::string c; std::getline(klucze, c, '|');) {
            const size_t ukosnik = c.find('/'), dwukropek = c.find(':');
            if (c.empty() || c[0] == 'S' || ukosnik == std::string::npos ||
                dwukropek == std::string::npos || dwukropek < ukosnik + 2)
                continue;
            const std::string w = c.substr(ukosnik + 1, dwukropek - ukosnik - 1);
            if (w.find_first_not_of("0123456789") != std::string::npos) continue;
            const int wersja = std::stoi(w);
            if (firma == 0)
                firma = wersja;
            else if (firma != wersja)
                return -1;
        }
    }
    return firma;
}

std::map<int, std::vector<std::string>> zrzutFirm(const std::string& nazwa) {
    WersjeWKluczach w(nazwa);
    std::map<int, std::vector<std::string>> firmy;
    for (auto& l : zemtest::zrzutNemro(w.nemro())) firmy[firmaWiersza(l)].push_back(std::move(l));
    return firmy;
}

int porownajFirmy(const std::string& rownolegle, const std::string& kolejno, int k) {
    auto a = zrzutFirm(rownolegle), b = zrzutFirm(kolejno);
    std::cout << "Nemro content after the parallel runs against the serial runs, company by "
                 "company (ids replaced by source keys):\n";
    std::cout << fmt::format("{:<28} {:>10} {:>10}  {}\n", "rows of", "parallel", "serial",
                             "content");
    bool firmy = true, wspolne = true;
    std::string roznice;
    std::vector<int> grupy;
    for (int f = 1; f <= k; ++f) grupy.push_back(f);
    grupy.push_back(0);
    grupy.push_back(-1);
    for (int f : grupy) {
        const auto& x = a[f];
        const auto& y = b[f];
        if (f == -1 && x.empty() && y.empty()) continue;
        const std::string nazwa = f > 0    ? fmt::format("company {} (version {})", f, f)
                                  : f == 0 ? std::string("shared (dictionaries, template)")
                                           : std::string("ROWS OF TWO COMPANIES");
        const bool rowne = x == y && f != -1;
        (f == 0 ? wspolne : firmy) &= rowne;
        std::cout << fmt::format("{:<28} {:>10} {:>10}  {}\n", nazwa, x.size(), y.size(),
                                 rowne ? "identical" : "DIFFERENT");
        if (!rowne) roznice += nazwa + ": " + zemtest::roznica(x, y);
    }
    for (const auto& [f, l] : a)
        if (f > k) firmy = false, roznice += fmt::format("parallel: rows of version {}\n", f);
    if (!roznice.empty()) std::cout << "Differences (- parallel only, + serial only):\n" << roznice;
    // The rows that belong to no company (dictionary entries the runs share) apart: concurrent
    // runs that each add the same entry are a finding of their own.
    return !firmy ? 1 : !wspolne ? 4 : 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> a(argv + 1, argv + argc);
        if (a.size() == 2 && a[0] == "pictures") return obrazy(a[1]);
        if (a.size() >= 4 && a[0] == "measure")
            return mierz(a[1], a[2], a[3], std::vector<std::string>(a.begin() + 4, a.end()));
        if (a.size() == 2 && a[0] == "ids") {
            odsunIdentyfikatory(a[1]);
            return 0;
        }
        if (a.size() == 4 && a[0] == "companies") return porownajFirmy(a[1], a[2], std::stoi(a[3]));
        std::cerr << "usage: bench_run pictures DSN\n"
                     "       bench_run measure ZEMCTL TEMPLATE_NEMRO WORKDIR "
                     "[[LABEL=]SERVER[#COUNT_FILE] ...] [optima:LABEL=DSN#COUNT_FILE ...]\n"
                     "       bench_run ids TEMPLATE_NEMRO\n"
                     "       bench_run companies PARALLEL_NEMRO SERIAL_NEMRO K\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "bench_run: " << e.what() << "\n";
        return 1;
    }
}
