// zemctl preview: what the first run into a customer's Nemro database would do, found by doing
// it on a copy. The worker copies the database with Firebird's backup tool into a folder of the
// preview's own (the original is only read), the run is an ordinary run of zemctl on that copy,
// and the stages' own summary lines tell per stage what was added, updated, left and rejected.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "platform/base/Text.h"
#include "platform/base/Version.h"
#include "tools/zemctl/Admin.h"
#include "tools/zemctl/Dziennik.h"
#include "tools/zemctl/Ekran.h"
#include "tools/zemctl/Podsumowanie.h"
#include "tools/zemctl/Polecenia.h"
#include "tools/zemctl/PusteOdrzuty.h"
#include "tools/zemctl/Run.h"

extern char** environ;

namespace zemctl {

namespace {

namespace fs = std::filesystem;
using Zegar = std::chrono::steady_clock;

std::atomic<int> g_stop{0};
void naSygnal(int) {
    g_stop.fetch_add(1);
}

// Until the run takes them over: a stop ends the copy. Without SA_RESTART, so that the wait for
// the copy returns at once.
void przejmijSygnaly() {
    struct sigaction sa {};
    sa.sa_handler = naSygnal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

std::chrono::milliseconds odKiedy(Zegar::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Zegar::now() - t);
}

struct OpcjePodgladu {
    OpcjeRun run;
    std::string tmpdir;
    std::string keep;
};

OpcjePodgladu czytajOpcje(int argc, char** argv, int od) {
    OpcjePodgladu o;
    // The run's own options are read as zemctl run reads them; the preview's are taken out.
    std::vector<char*> dlaRunu = {argv[0]};
    for (int i = od; i < argc; ++i) {
        std::string a = argv[i];
        auto wartosc = [&]() -> std::string {
            if (i + 1 >= argc) zlyArgument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--tmpdir")
            o.tmpdir = wartosc();
        else if (a == "--keep")
            o.keep = wartosc();
        else if (a == "--json" || a == "--journal-dir")
            zlyArgument("preview takes no " + a + ": its journal stays with the preview (--keep)");
        else {
            dlaRunu.push_back(argv[i]);
            // A value that looks like an option is still the value of the option before it.
            for (const char* z :
                 {"--nemro", "--config", "--mode", "--worker-id", "--session", "--ini", "--worker"})
                if (a == z && i + 1 < argc) dlaRunu.push_back(argv[++i]);
        }
    }
    o.run = czytajOpcjeRun(static_cast<int>(dlaRunu.size()), dlaRunu.data(), 1);
    if (o.tmpdir.empty()) {
        const char* t = std::getenv("TMPDIR");
        o.tmpdir = t && *t ? t : "/tmp";
    }
    return o;
}

// Removes the preview's folder once zemctl and every process it started that may still use the
// folder are gone, however zemctl ends: a second stop signal leaves it at once, and a kill
// leaves no chance to clean up. Each of them holds the write end of a pipe; the last one gone
// wakes the guard. Returns the write end, which zemctl keeps open.
int straznik(const std::string& katalog) {
    int rura[2];
    if (pipe(rura) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(rura[0]);
        close(rura[1]);
        return -1;
    }
    if (pid == 0) {
        // Out of the terminal's process group: the Ctrl-C that stops zemctl must not stop it.
        setsid();
        close(rura[1]);
        int nic = open("/dev/null", O_RDWR);
        if (nic >= 0)
            for (int fd = 0; fd < 3; ++fd) dup2(nic, fd);
        char c;
        while (read(rura[0], &c, 1) != 0 && errno == EINTR) {
        }
        std::error_code ec;
        fs::remove_all(katalog, ec);
        _exit(0);
    }
    close(rura[0]);
    return rura[1];
}

// The worker's copy of the Nemro database, in a process group of its own with its gbak
// processes, so that a stop ends all of them. Its answer ("name=value" lines) goes to wyjscie.
int kopiuj(const OpcjePodgladu& o, const std::string& kopia, const std::string& logi,
           const std::string& wyjscie) {
    NazwaBazy n = podzielNazwe(o.run.nemro);
    std::vector<std::string> args = {o.run.worker,
                                     std::string("-") + ZEM_LAUNCH_WORD,
                                     "-DBHOST=" + n.host,
                                     "-DBPATH=" + n.path,
                                     "-DBFILE=" + n.file,
                                     "-ADMIN=preview-copy",
                                     "-KONFIG=" + std::to_string(*o.run.config),
                                     "-KOPIA=" + kopia,
                                     "-KATALOGLOGOW=" + logi};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t akcje;
    posix_spawn_file_actions_init(&akcje);
    posix_spawn_file_actions_addopen(&akcje, STDOUT_FILENO, wyjscie.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t atrybuty;
    atrybutyDziecka(atrybuty, false);
    short flagi = 0;
    posix_spawnattr_getflags(&atrybuty, &flagi);
    posix_spawnattr_setflags(&atrybuty, static_cast<short>(flagi | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(&atrybuty, 0);
    pid_t pid = 0;
    int err = posix_spawn(&pid, argv[0], &akcje, &atrybuty, argv.data(), environ);
    posix_spawn_file_actions_destroy(&akcje);
    posix_spawnattr_destroy(&atrybuty);
    if (err != 0) {
        std::cerr << "zemctl: cannot start " << o.run.worker << ": " << std::strerror(err)
                  << std::endl;
        return 2;
    }
    int status = 0;
    bool zatrzymany = false;
    auto koniecCzekania = Zegar::time_point::max();
    while (true) {
        pid_t w = waitpid(pid, &status, koniecCzekania == Zegar::time_point::max() ? 0 : WNOHANG);
        if (w == pid) {
            // gbak processes that outlived a stopped worker go with its group.
            if (zatrzymany) kill(-pid, SIGKILL);
            break;
        }
        if (w < 0 && errno != EINTR) return 2;
        if (g_stop.load() > 0 && !zatrzymany) {
            zatrzymany = true;
            kill(-pid, SIGTERM);
            koniecCzekania = Zegar::now() + std::chrono::seconds(5);
        }
        if (zatrzymany) {
            if (Zegar::now() >= koniecCzekania) {
                kill(-pid, SIGKILL);
                koniecCzekania = Zegar::time_point::max();
            } else {
                usleep(20000);
            }
        }
    }
    if (zatrzymany) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

std::vector<std::string> linie(const std::string& plik) {
    std::ifstream f(plik);
    std::vector<std::string> w;
    for (std::string l; std::getline(f, l);) w.push_back(l);
    return w;
}

// What each stage of the run did, from the lines every stage logs: its title when it starts,
// and its summary of counters ("Nowych: 3, starych: 1, ...") or, in the stages that only
// remove, archive or match, the one line that counts what they did.
class Etapy : public ZdarzeniaRunu {
public:
    struct Licznik {
        std::string nazwa;
        long long ile;
    };
    struct Wiersz {
        explicit Wiersz(std::string n) : nazwa(std::move(n)) {}
        std::string nazwa;
        bool liczniki = false;
        long long dodane = 0, zmienione = 0, bezZmian = 0, inne = 0;
        std::vector<Licznik> odrzucone; // the counters of what was not imported, by name
        std::string wynik;              // the counting line of a stage without counters
    };

    void etap(int64_t kod) override { kod_ = kod; }
    void log(const std::string& tekst) override {
        std::string t = zem::trim(tekst);
        size_t wciecie = tekst.find_first_not_of(' ');
        if (auto n = nazwaEtapu(t)) {
            wiersze_.emplace_back(*n);
            otwarty_ = true;
            return;
        }
        // Deeper lines are the counters of one page or one warehouse; the stage's own come
        // at its left margin or two spaces in.
        if (wciecie == std::string::npos || wciecie > 2) return;
        if (t.rfind("Nowych", 0) == 0) {
            auto l = liczniki(t);
            if (l.empty()) return;
            Wiersz& w = biezacy();
            w.liczniki = true;
            w.odrzucone.clear();
            w.dodane = w.zmienione = w.bezZmian = w.inne = 0;
            for (const auto& x : l) {
                std::string nazwa = zem::upperAscii(x.nazwa);
                if (nazwa.rfind("NOWYCH", 0) == 0)
                    w.dodane += x.ile;
                else if (nazwa.rfind("ZAKTUALIZOWANYCH", 0) == 0)
                    w.zmienione += x.ile;
                else if (nazwa.rfind("STARYCH", 0) == 0)
                    w.bezZmian += x.ile;
                else {
                    w.inne += x.ile;
                    w.odrzucone.push_back(x);
                }
            }
            otwarty_ = false;
        } else if (std::regex_search(t, kWynik)) {
            biezacy().wynik = t;
        }
    }

    const std::vector<Wiersz>& wiersze() const { return wiersze_; }

private:
    // The stage a summary belongs to: the one whose title came last, unless its summary came
    // already; a stage that its before hook skipped logs a summary without a title.
    Wiersz& biezacy() {
        if (!otwarty_ || wiersze_.empty()) {
            wiersze_.emplace_back(fmt::format("stage {} ({})", kod_, zemctl::nazwaEtapu(kod_)));
            otwarty_ = true;
        }
        return wiersze_.back();
    }

    static std::optional<std::string> nazwaEtapu(const std::string& tytul) {
        static const std::vector<std::pair<const char*, const char*>> kTytuly = {
            {"Import magazynów...", "warehouses"},
            {"Kojarzenie pracowników i operatorów ...", "operators and employees"},
            {"Analiza usuniętych towarów ...", "archiving of removed goods"},
            {"Import towarów...", "goods and prices"},
            {"Rozpoczynam import zdjęć i opisów do towarów...", "goods pictures and descriptions"},
            {"Rozpoczynam import zdjęć towarów...", "goods pictures"},
            {"Rozpoczynam import opisów do towarów...", "goods descriptions"},
            {"Stany magazynowe...", "stock levels"},
            {"Import kontrahentów...", "contractors"},
            {"Analiza usuniętych kontrahentów ...", "archiving of removed contractors"},
            {"Rozpoczynam import kontaktów...", "contact persons"},
            {"Rozpoczynam usuwanie faktur dla usuniętych kontrahentów",
             "invoices of removed contractors"},
            {"Rozpoczynam pobieranie informacji o rejestrach sprzedaży...", "invoice headers"},
            {"Rozpoczynam import elementów faktur...", "invoice lines"},
            {"Rozpoczynam import zapisów księgowych do faktur...", "invoice payments"},
            {"Rozpoczynam usuwanie faktur skasowanych lub zmodyfikowanych ...",
             "removal of deleted and changed invoices"},
            {"Analiza usuniętych pozycji dokumentów magazynowych ...",
             "removal of deleted warehouse document lines"},
            {"Import nagłówków dokumentów magazynowych...", "warehouse document headers"},
            {"Import pozycji dokumentów magazynowych...", "warehouse document lines"},
        };
        for (const auto& [t, n] : kTytuly)
            if (tytul == t) return std::string(n);
        return std::nullopt;
    }

    // "Nowych: 3, starych (bez zmian): 1, błędnych, za dużo ...: 0": a name may hold a comma of
    // its own, so a piece without a number belongs to the name of the piece after it.
    static std::vector<Licznik> liczniki(const std::string& t) {
        static const std::regex kPara(R"(^\s*(.*?)\s*:\s*(-?\d+)\s*$)");
        std::vector<Licznik> w;
        std::string nazwa;
        std::stringstream s(t);
        for (std::string kawalek; std::getline(s, kawalek, ',');) {
            std::smatch m;
            std::string calosc = nazwa.empty() ? kawalek : nazwa + "," + kawalek;
            if (std::regex_match(calosc, m, kPara)) {
                w.push_back({m[1].str(), std::stoll(m[2].str())});
                nazwa.clear();
            } else {
                nazwa = calosc;
            }
        }
        if (!nazwa.empty()) return {};
        return w;
    }

    // The counting lines of the stages without counters: removed, archived, matched and the
    // warehouses found.
    inline static const std::regex kWynik{
        R"(^(Usunięto: \d+|Usuwanie zakończone, usunięto: \d+|Połączono: \d+|Stany: \d+ :))"};

    std::vector<Wiersz> wiersze_;
    bool otwarty_ = false;
    int64_t kod_ = 0;
};

// Rejected records and errors as they come, in order, for the report.
class Odrzuty : public ZdarzeniaRunu {
public:
    void odrzut(const std::string& t) override {
        if (!pustyOdrzut(t)) odrzuty.push_back(t);
        puste.odrzut(t);
    }
    void etap(int64_t k) override { puste.etap(k); }
    void log(const std::string& t) override { puste.log(t); }
    void blad(const std::string& t) override { bledy.push_back(t); }
    std::vector<std::string> odrzuty, bledy;
    PusteOdrzuty puste;
};

// Only the course of the run on the screen: its stages, progress and errors. Its log is in the
// journal (--keep), and the report tells what it did.
class Przebieg : public ZdarzeniaRunu {
public:
    explicit Przebieg(Ekran& e) : e_(e) {}
    void blad(const std::string& t) override { e_.blad(t); }
    void etap(int64_t k) override { e_.etap(k); }
    void postepStart(int64_t r) override { e_.postepStart(r); }
    void postepKrok(int64_t p) override { e_.postepKrok(p); }
    void koniec(bool p) override { e_.koniec(p); }

private:
    Ekran& e_;
};

std::string komorka(const std::string& t, size_t szer) {
    size_t d = zem::lengthChars(t);
    return t + std::string(d < szer ? szer - d : 0, ' ');
}

std::string megabajty(long long b) {
    return fmt::format("{:.1f} MB", static_cast<double>(b) / (1024.0 * 1024.0));
}

std::string raport(const OpcjePodgladu& o, const Etapy& etapy, const Odrzuty& odrzuty,
                   const std::vector<std::string>& naZewnatrz, int status,
                   std::chrono::milliseconds czasKopii, std::chrono::milliseconds czasRunu,
                   long long rozmiar, const std::string& zachowane) {
    std::string t = fmt::format("Preview of configuration {} of {}, mode {}, on a copy\n",
                                *o.run.config, o.run.nemro, o.run.mode);
    t += fmt::format("  copy of the Nemro database (gbak)  {}  ({})\n", czasTrwania(czasKopii),
                     megabajty(rozmiar));
    t += fmt::format("  the run on the copy                {}\n", czasTrwania(czasRunu));
    t += fmt::format("  exit status: {} ({})\n", status, opisStatusu(status));
    if (status == 3)
        t += fmt::format("  The copy holds a run lock of configuration {}, as the Nemro database "
                         "does: a run now\n  would be refused the same way (zemctl list --nemro "
                         "{} shows its holder).\n",
                         *o.run.config, dlaPowloki(o.run.nemro));
    else if (status != 0)
        t += "  The run did not end normally: the stages below are those it came to.\n";

    t += "\nWhat the run would do, by stage\n";
    t += fmt::format("  {} {:>9} {:>9} {:>10} {:>9}\n", komorka("stage", 44), "add", "update",
                     "unchanged", "reject");
    for (const auto& w : etapy.wiersze()) {
        if (w.liczniki) {
            t += fmt::format("  {} {:>9} {:>9} {:>10} {:>9}\n", komorka(w.nazwa, 44), w.dodane,
                             w.zmienione, w.bezZmian, w.inne);
            std::string szczegoly;
            for (const auto& l : w.odrzucone)
                if (l.ile != 0)
                    szczegoly +=
                        (szczegoly.empty() ? "" : ", ") + l.nazwa + ": " + std::to_string(l.ile);
            if (!szczegoly.empty()) t += "    " + szczegoly + "\n";
        } else {
            t += fmt::format("  {} {}\n", komorka(w.nazwa, 44),
                             w.wynik.empty() ? std::string("-") : "\"" + w.wynik + "\"");
        }
    }
    if (etapy.wiersze().empty()) t += "  (no stage ran)\n";

    t += fmt::format("\nRejected records: {} (each text once)\n", odrzuty.odrzuty.size());
    for (const auto& r : odrzuty.odrzuty) t += "  ODRZUT: " + r + "\n";
    for (const auto& l : odrzuty.puste.linie()) t += "  and " + l + "\n";
    if (!odrzuty.bledy.empty()) {
        t += fmt::format("\nErrors: {}\n", odrzuty.bledy.size());
        for (const auto& b : odrzuty.bledy) t += "  " + b + "\n";
    }

    t += "\nThe copy is a database of its own: nothing the run did reached the Nemro database.\n"
         "Procedures, triggers and hooks that act outside a database (other databases, files,\n"
         "mail) act from the copy all the same. ";
    if (naZewnatrz.empty())
        t += "The copy's system tables show none that do (statements sent ON\n"
             "EXTERNAL, external procedures, functions and tables); what a procedure does by\n"
             "other means cannot be seen from them.\n";
    else {
        t += "The copy's system tables show these:\n";
        for (const auto& n : naZewnatrz) t += "  " + n + "\n";
    }
    t += zachowane.empty() ? "The copy, its journal and its logs have been removed.\n"
                           : "The run's journal and logs are kept in " + zachowane +
                                 "; the copy has been removed.\n";
    return t;
}

// The run's journal and the worker's logs, into the folder the user asked to keep them in.
std::string zachowaj(const std::string& doKatalogu, const std::string& dziennik,
                     const std::string& logi) {
    try {
        utworzKatalog(doKatalogu);
        std::vector<fs::path> pliki;
        if (!dziennik.empty() && fs::exists(dziennik)) pliki.emplace_back(dziennik);
        std::error_code ec;
        for (const auto& p : fs::directory_iterator(logi, ec))
            if (p.is_regular_file()) pliki.push_back(p.path());
        for (const auto& p : pliki)
            fs::copy_file(p, fs::path(doKatalogu) / p.filename(),
                          fs::copy_options::overwrite_existing);
        return fs::absolute(doKatalogu).string();
    } catch (const std::exception& e) {
        std::cerr << "zemctl: cannot keep the preview's logs in " << doKatalogu << ": " << e.what()
                  << std::endl;
        return {};
    }
}

} // namespace

int poleceniePodglad(int argc, char** argv, int od) {
    OpcjePodgladu o = czytajOpcje(argc, argv, od);
    przejmijSygnaly();

    std::string wzor = (fs::path(o.tmpdir) / "zemctl-preview-XXXXXX").string();
    if (!mkdtemp(wzor.data())) {
        std::cerr << "zemctl: cannot create the preview's folder in " << o.tmpdir << ": "
                  << std::strerror(errno) << std::endl;
        return 2;
    }
    const std::string katalog = fs::absolute(wzor).string();
    const std::string kopia = katalog + "/nemro.fdb";
    const std::string logi = katalog + "/logi";
    int dlaStraznika = straznik(katalog);
    std::error_code ec;
    fs::create_directory(logi, ec);
    auto sprzataj = [&] {
        std::error_code e;
        fs::remove_all(katalog, e);
        if (dlaStraznika >= 0) close(dlaStraznika);
    };

    std::cout << "Copying the Nemro database " << o.run.nemro << " into " << katalog << " ..."
              << std::endl;
    auto startKopii = Zegar::now();
    int kodKopii = kopiuj(o, kopia, logi, katalog + "/kopia.out");
    auto czasKopii = odKiedy(startKopii);
    std::vector<std::string> naZewnatrz;
    long long rozmiar = 0;
    for (const auto& l : linie(katalog + "/kopia.out")) {
        if (l.rfind("outside=", 0) == 0) naZewnatrz.push_back(l.substr(8));
        if (l.rfind("size=", 0) == 0) rozmiar = std::atoll(l.c_str() + 5);
    }
    if (kodKopii != 0 || g_stop.load() > 0) {
        sprzataj();
        if (kodKopii == -1 || g_stop.load() > 0) {
            std::cerr << "zemctl: stopped while copying; nothing is left in " << o.tmpdir
                      << std::endl;
            return 1;
        }
        std::cerr << (kodKopii == 4 ? "zemctl: the preview was not made: not enough space\n"
                                    : "zemctl: the preview was not made\n")
                  << std::flush;
        return 2;
    }
    std::error_code ecRozmiar;
    if (auto r = fs::file_size(kopia, ecRozmiar); !ecRozmiar) rozmiar = static_cast<long long>(r);
    std::cout << "Copied in " << czasTrwania(czasKopii) << "; running the import on the copy"
              << std::endl;

    OpcjeRun run = o.run;
    run.nemro = kopia;
    Ekran ekran(isatty(STDOUT_FILENO));
    Przebieg przebieg(ekran);
    Etapy etapy;
    Odrzuty odrzuty;
    Podsumowanie podsumowanie;
    Rozgaleznik zdarzenia;
    zdarzenia.dodaj(przebieg);
    zdarzenia.dodaj(etapy);
    zdarzenia.dodaj(odrzuty);
    zdarzenia.dodaj(podsumowanie);
    std::unique_ptr<Dziennik> dziennik;
    try {
        dziennik = std::make_unique<Dziennik>(
            utworzDziennik(katalog, *run.config, std::chrono::system_clock::now()));
    } catch (const std::exception& e) {
        std::cerr << "zemctl: cannot keep the run's journal: " << e.what() << std::endl;
        sprzataj();
        return 2;
    }
    dziennik->naglowek("preview: configuration " + std::to_string(*run.config) +
                       " of a copy of the Nemro database " + o.run.nemro + ", mode " +
                       std::to_string(run.mode) + ", zemctl " + zem::WersjaProgramu());
    zdarzenia.dodaj(*dziennik);

    int status = 1;
    auto startRunu = Zegar::now();
    if (g_stop.load() == 0) status = uruchom(run, zdarzenia, ekran);
    auto czasRunu = odKiedy(startRunu);
    ekran.wyczysc();
    dziennik->zakonczenie(status, podsumowanie.tekst(status, dziennik->sciezka()));
    std::string sciezkaDziennika = dziennik->sciezka();
    dziennik.reset();

    std::string zachowane = o.keep.empty() ? "" : zachowaj(o.keep, sciezkaDziennika, logi);
    std::cout << "\n"
              << raport(o, etapy, odrzuty, naZewnatrz, status, czasKopii, czasRunu, rozmiar,
                        zachowane)
              << std::flush;
    sprzataj();
    return status;
}

} // namespace zemctl
