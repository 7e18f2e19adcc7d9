// zemctl: the controller of the ZemOptima worker, for a person at a terminal or a script.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "platform/base/Settings.h"
#include "platform/messages/MessageNumbers.h"
#include "platform/messages/Window.h"

// Starts one worker process, drives it through window messages and turns its reports into terminal
// output and an exit status. main hands the command line to czytajOpcje and the result to uruchom,
// which creates its own window, spawns the worker, finds the worker's window by caption and sends
// the settings followed by the start. From then on uruchom alternates between processing messages,
// whose handler sets flags and draws through Pasek, and checking the interrupt counter and the
// child process. The window and its handler have to exist before the start message, because that
// message carries the window's handle for the worker to report to.
extern char** environ;

namespace {

using namespace zem;
namespace fs = std::filesystem;
using messages::Message;

// The default mode and the exit statuses stated here are set in Opcje, uruchom, zlyArgument and
// main, so a change there has to be repeated in this text.
constexpr const char* kHelp = R"(zemctl - runs a ZemOptima import and shows it

Usage:
  zemctl run --nemro DB --config ID [--mode 550|502|503|510] [--worker-id N] [--session N]
             [--branch-list] [--ini TEXT] [--worker PATH]
  zemctl --help

zemctl run starts the worker (by default the zemoptima program next to zemctl), passes on
its own environment (ODBC and settings variables reach the worker), finds the worker's window
and drives it: configuration file text (--ini), branch list (--branch-list), the
KONFIMPORT configuration ID, and the start of a run in the given mode. It then shows the run:
log lines as they come, rejected records marked "ODRZUT", errors on standard error, the stage
being worked on, and a progress bar on a terminal (plain lines otherwise).

  --nemro DB       the Nemro database: host:path through a Firebird server (host/port:path
                   for another port), or a file path opened embedded
  --config ID      the key of the KONFIMPORT row that selects what to import
  --mode M         550 full run (default), 502 goods, 503 contractors and contact persons,
                   510 invoices
  --worker-id N    the worker's identifier, part of its window caption (default: this
                   process's id)
  --session N      the Nemro session id for the run lock (default 0)
  --branch-list    tell the worker that the branch list is in use
  --ini TEXT       a configuration file text to hand to the worker
  --worker PATH    the worker program to start

Ctrl-C asks the worker to stop the run; a second Ctrl-C stops waiting for it.

Exit status: 0 the run ended normally, 1 it was interrupted (or the worker failed),
2 it did not start, 3 another import held the configuration.
)";

// Counts SIGINT and SIGTERM alike. The handler only increments it, since printing or sending
// messages is not allowed in a signal handler; the loops in uruchom compare it with the number
// already handled.
std::atomic<int> g_przerwania{0};
void naSygnal(int) { g_przerwania.fetch_add(1); }

// Looked up with the wParam of an ETAP message. A number absent from the map is still shown, with
// "?" as its name.
const std::map<int64_t, const char*> kEtapy = {
    {502, "magazyny i towary"},
    {503, "kontrahenci"},
    {504, "osoby kontaktowe"},
    {516, "faktury"},
    {517, "wpłaty do faktur"},
    {530, "usuwanie skasowanych faktur"},
    {532, "dokumenty magazynowe"},
    {533, "pozycje dokumentów magazynowych"},
    {534, "operatorzy i pracownicy"},
    {537, "stany magazynowe"},
    {0, "koniec importu"},
};

// config is optional so that a missing ID can be told from an ID of 0. ini is optional for a like
// reason: an empty text given on the command line is still sent to the worker.
struct Opcje {
    std::string nemro;
    std::optional<int> config;
    int mode = 550;
    std::string workerId;
    int session = 0;
    bool branchList = false;
    std::optional<std::string> ini;
    std::string worker;
};

// Ends the process with status 2, the same status as a run that did not start. Being noreturn, it
// lets liczba finish in its catch block without returning a value.
[[noreturn]] void zlyArgument(const std::string& tekst) {
    std::cerr << "zemctl: " << tekst << "\nTry 'zemctl --help'." << std::endl;
    std::exit(2);
}

int liczba(const std::string& nazwa, const std::string& tekst) {
    try {
        size_t pos = 0;
        long v = std::stol(tekst, &pos);
        // stol stops at the first character it cannot use, so the position is compared with the
        // length: "12x" gives 12 with pos 2 of 3 and is refused. The range check comes before the
        // cast to int, and its exception lands in the catch below like those of stol itself.
        if (pos != tekst.size() || v < INT32_MIN || v > INT32_MAX) throw std::out_of_range("");
        return static_cast<int>(v);
    } catch (...) {
        zlyArgument(nazwa + " takes a whole number, not '" + tekst + "'");
    }
}

Opcje czytajOpcje(int argc, char** argv) {
    Opcje o;
    // Starts at 2 because argv[1] is the command, which main has already checked. When an option
    // is repeated, the last value wins.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference and moves it on to the value, so the loop does not read that
        // value as an option next.
        auto wartosc = [&]() -> std::string {
            if (i + 1 >= argc) zlyArgument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--nemro")
            o.nemro = wartosc();
        else if (a == "--config")
            o.config = liczba(a, wartosc());
        else if (a == "--mode")
            o.mode = liczba(a, wartosc());
        else if (a == "--worker-id")
            o.workerId = std::to_string(liczba(a, wartosc()));
        else if (a == "--session")
            o.session = liczba(a, wartosc());
        else if (a == "--branch-list")
            o.branchList = true;
        else if (a == "--ini")
            o.ini = wartosc();
        else if (a == "--worker")
            o.worker = wartosc();
        else
            zlyArgument("unknown option " + a);
    }
    // Defaults and required options are settled only after the whole line is read, so options may
    // come in any order. An empty --nemro counts as missing.
    if (o.nemro.empty()) zlyArgument("--nemro is required");
    if (!o.config) zlyArgument("--config is required");
    if (o.workerId.empty()) o.workerId = std::to_string(getpid());
    if (o.worker.empty()) o.worker = programDirectory() + "zemoptima";
    return o;
}

// host:path or a file path, as the worker's three name switches.
struct NazwaBazy {
    std::string host, path, file;
};

// Splits the name so that host, path and file joined together give the full name again; the host
// keeps its colon and the path its last slash. For example, "srv:/data/n.fdb" becomes "srv:",
// "/data/" and "n.fdb", and "srv/3051:/data/n.fdb" has the host "srv/3051:".
NazwaBazy podzielNazwe(const std::string& db) {
    NazwaBazy n;
    std::string rest = db;
    auto colon = db.find(':');
    // A single letter before the colon is a drive, not a host; on Linux there are none, but a
    // path never contains a colon in its first component by accident either.
    if (colon != std::string::npos && colon > 0 && db.find('/') != 0) {
        n.host = db.substr(0, colon + 1);
        rest = db.substr(colon + 1);
    } else if (!db.empty() && db[0] != '/') {
        // A relative file name is resolved against the directory zemctl was started in, so the
        // worker gets a full path.
        std::error_code ec;
        rest = fs::absolute(db, ec).string();
    }
    auto slash = rest.rfind('/');
    n.path = slash == std::string::npos ? "" : rest.substr(0, slash + 1);
    n.file = slash == std::string::npos ? rest : rest.substr(slash + 1);
    return n;
}

// Progress display with two forms: a bar redrawn in place on a terminal, and occasional plain
// lines elsewhere. start sets the total, krok reports a position, and wyczysc has to be called
// before other output so that text does not run into the bar.
class Pasek {
public:
    explicit Pasek(bool tty) : tty_(tty) {}
    void start(int64_t razem) {
        razem_ = razem;
        poz_ = -1;
    }
    void krok(int64_t poz) {
        // Without a positive total there is no percentage to show, and the division below would
        // fail on zero.
        if (razem_ <= 0) return;
        int procent = static_cast<int>(100 * poz / razem_);
        if (tty_) {
            // One mark stands for 5 percent: position 50 of 200 is 25 percent and draws 5 marks in
            // a field of 20.
            int pelne = procent / 5;
            std::cout << fmt::format("\r[{:<20}] {:3}% {}/{}", std::string(pelne, '#'), procent, poz,
                                     razem_)
                      << std::flush;
            widoczny_ = true;
        } else if (procent / 10 != static_cast<int>(100 * poz_ / razem_) / 10 || poz == razem_) {
            std::cout << fmt::format("postęp: {}/{}", poz, razem_) << std::endl;
        }
        poz_ = poz;
    }
    void wyczysc() {
        if (widoczny_) std::cout << "\r\x1b[K" << std::flush;
        widoczny_ = false;
    }

private:
    bool tty_;
    bool widoczny_ = false;
    int64_t razem_ = 0, poz_ = -1;
};

// Carries one run from spawning the worker to its end and returns the exit status of zemctl.
// Failures before the run is accepted give 2.
int uruchom(const Opcje& o) {
    auto okno = messages::Window::create("zemctl#" + std::to_string(getpid()));
    uint32_t mojeOkno = okno->handle();

    NazwaBazy n = podzielNazwe(o.nemro);
    std::error_code ec;
    // The resolved path is used both to start the worker and to build the caption searched for
    // below, so the two must stay the same string.
    fs::path worker = fs::canonical(o.worker, ec);
    if (ec) {
        std::cerr << "zemctl: no worker program at " << o.worker << std::endl;
        return 2;
    }
    std::vector<std::string> args = {worker.string(), std::string("-") + ZEM_LAUNCH_WORD,
                                     "-DBHOST=" + n.host, "-DBPATH=" + n.path, "-DBFILE=" + n.file,
                                     "-ID=" + o.workerId};
    // The pointers refer into the strings of args, which must stay unchanged until posix_spawn
    // returns. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); err != 0) {
        std::cerr << "zemctl: cannot start " << worker << ": " << std::strerror(err) << std::endl;
        return 2;
    }
    int status = 0;
    bool workerAlive = true;
    // Polls without blocking and reaps the child once it has ended. After that the flag prevents
    // another waitpid on a process id that no longer belongs to this child; status holds a real
    // result only from then on.
    auto sprawdzProces = [&] {
        if (workerAlive && waitpid(pid, &status, WNOHANG) == pid) workerAlive = false;
        return workerAlive;
    };
    // A worker may not end on SIGTERM (the Firebird engine inside it takes that signal for its
    // own shutdown), so a worker that is still there a few seconds later is killed.
    auto zatrzymaj = [&] {
        if (!sprawdzProces()) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && sprawdzProces(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (sprawdzProces()) kill(pid, SIGKILL), waitpid(pid, &status, 0);
        workerAlive = false;
    };

    std::string tytul = worker.string() + "#" + o.workerId;
    std::optional<uint32_t> okWorker;
    // Up to 600 tries 50 ms apart, about 30 seconds, cut short when the worker process ends.
    for (int i = 0; i < 600 && !okWorker; ++i) {
        okWorker = messages::findWindow(tytul);
        if (okWorker || !sprawdzProces()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!okWorker) {
        std::cerr << "zemctl: the worker did not open its window" << std::endl;
        zatrzymaj();
        return 2;
    }
    uint32_t h = *okWorker;

    bool tty = isatty(STDOUT_FILENO);
    Pasek pasek(tty);
    bool koniec = false, przerwany = false, innyImport = false, bylBlad = false;
    // Runs while okno processes messages and changes the locals of uruchom by reference. Each case
    // that prints clears the bar first.
    okno->setHandler([&](const Message& m) -> int64_t {
        switch (m.number) {
        case msg::LOG:
            pasek.wyczysc();
            std::cout << m.text.value_or("") << std::endl;
            break;
        case msg::ODRZUT:
            pasek.wyczysc();
            std::cout << "ODRZUT: " << m.text.value_or("") << std::endl;
            break;
        case msg::BLAD:
            pasek.wyczysc();
            bylBlad = true;
            std::cerr << "BŁĄD: " << m.text.value_or("") << std::endl;
            break;
        case msg::POSTEP:
            // wParam 1 announces the total in lParam; other values mean that lParam is the current
            // position.
            if (m.wParam == 1)
                pasek.start(m.lParam);
            else
                pasek.krok(m.lParam);
            break;
        case msg::ETAP: {
            pasek.wyczysc();
            auto it = kEtapy.find(m.wParam);
            std::cout << "== etap " << m.wParam << ": " << (it != kEtapy.end() ? it->second : "?")
                      << std::endl;
            break;
        }
        case msg::INNY_IMPORT:
            innyImport = true;
            break;
        case msg::KONIEC:
            pasek.wyczysc();
            koniec = true;
            przerwany = m.wParam != 0;
            break;
        default:
            break;
        }
        return 0;
    });

    auto wyslij = [&](uint32_t numer, int64_t w, int64_t l, std::optional<std::string> t = {}) {
        return messages::sendMessage(h, Message{numer, w, l, std::move(t)});
    };
    if (o.ini) wyslij(msg::INIPLIK, 1, 0, *o.ini);
    if (o.branchList) wyslij(msg::LPODDZIALU, 1, 0);
    // The settings go first and START last, since START begins the run with what was sent before
    // it.
    wyslij(msg::INI, o.session, *o.config);
    auto start = wyslij(msg::START, o.mode, mojeOkno);
    // Both a message that did not arrive and an answer of -1 count as a refusal. The worker is
    // then asked to close and given about 5 seconds before zatrzymaj uses signals.
    if (!start.delivered() || start.result == -1) {
        // Let the reports that came with the refusal reach the screen.
        okno->processMessages(std::chrono::milliseconds(100));
        std::cerr << "zemctl: the run did not start" << std::endl;
        wyslij(msg::CLOSE, 0, 0);
        for (int i = 0; i < 100 && sprawdzProces(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zatrzymaj();
        return 2;
    }

    // Installed only once the run is accepted; until then Ctrl-C has its default effect and ends
    // zemctl at once.
    std::signal(SIGINT, naSygnal);
    std::signal(SIGTERM, naSygnal);
    int zgloszone = 0;
    while (!koniec) {
        okno->processMessages(std::chrono::milliseconds(200));
        int p = g_przerwania.load();
        // The first interrupt posts TERMINATE and the loop goes on, waiting for KONIEC. A total of
        // two or more returns 1 at once without stopping the worker, even when both arrive within
        // one 200 ms round.
        if (p > zgloszone) {
            if (zgloszone == 0) {
                pasek.wyczysc();
                std::cerr << "zemctl: asking the worker to stop (Ctrl-C again to stop waiting)"
                          << std::endl;
                messages::postMessage(h, Message{msg::TERMINATE, 0, 0, {}});
            }
            zgloszone = p;
            if (p >= 2) {
                std::cerr << "zemctl: no longer waiting for the worker" << std::endl;
                return 1;
            }
        }
        if (!sprawdzProces()) {
            std::cerr << "zemctl: the worker ended without reporting the end of the run" << std::endl;
            return 1;
        }
    }
    // A worker that cannot release the run (its Nemro database went away during the run) keeps
    // its window open; the controller waits for it a while, not for ever, and then stops it.
    constexpr auto kCzekanieNaZamkniecie = std::chrono::seconds(60);
    messages::sendMessage(h, Message{msg::TERMINATED, 0, 0, {}}, kCzekanieNaZamkniecie);
    messages::sendMessage(h, Message{msg::CLOSE, 0, 0, {}}, kCzekanieNaZamkniecie);
    // The deadline is set after both sends have returned, so the time they took does not shorten
    // it. Messages are still processed during the wait, and an interrupt newer than those already
    // handled ends it, leaving the worker running.
    auto koniecCzekania = std::chrono::steady_clock::now() + kCzekanieNaZamkniecie;
    while (sprawdzProces() && g_przerwania.load() <= zgloszone &&
           std::chrono::steady_clock::now() < koniecCzekania)
        okno->processMessages(std::chrono::milliseconds(100));
    if (sprawdzProces() && g_przerwania.load() <= zgloszone) {
        std::cerr << "zemctl: the worker did not close; stopping it" << std::endl;
        zatrzymaj();
        // Clears the signal that zatrzymaj may have caused, so the check below reports only a
        // worker that died by itself.
        status = 0;
    }
    (void)bylBlad;
    if (!workerAlive && WIFSIGNALED(status))
        std::cerr << "zemctl: the worker ended with signal " << WTERMSIG(status) << std::endl;
    // A configuration held by another import takes precedence over an interrupted run, so 3 is
    // returned even when KONIEC came with a nonzero wParam.
    if (innyImport) return 3;
    return przerwany ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Calling without arguments prints the same help but returns 2, so a script can tell it from a
    // help request.
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cout << kHelp;
        return argc < 2 ? 2 : 0;
    }
    if (std::string(argv[1]) != "run") zlyArgument(std::string("unknown command ") + argv[1]);
    Opcje o = czytajOpcje(argc, argv);
    try {
        return uruchom(o);
    } catch (const std::exception& e) {
        std::cerr << "zemctl: " << e.what() << std::endl;
        return 2;
    }
}
