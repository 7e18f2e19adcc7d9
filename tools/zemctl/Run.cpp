#include "tools/zemctl/Run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/messages/MessageNumbers.h"
#include "platform/messages/Window.h"
#include "tools/zemctl/Admin.h"
#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Sygnaly.h"
#include "tools/zemctl/Unlock.h"

extern char** environ;

namespace zemctl {

namespace {

namespace fs = std::filesystem;
using zem::messages::Message;
namespace messages = zem::messages;
namespace msg = zem::msg;

} // namespace

OpcjeRun czytajOpcjeRun(int argc, char** argv, int od) {
    OpcjeRun o;
    Argumenty a(argc, argv, od);
    while (a.nastepny()) {
        if (opcjaBazy(a, o, true)) continue;
        const std::string& op = a.opcja();
        if (op == "--mode") {
            o.mode = liczba(op, a.wartosc());
            if (o.mode != 550 && o.mode != 502 && o.mode != 503 && o.mode != 510)
                zlyArgument("--mode must be one of 550 (full run), 502 (goods), 503 (contractors "
                            "and contact persons), 510 (invoices), not " +
                            std::to_string(o.mode));
        } else if (op == "--worker-id")
            o.workerId = std::to_string(liczba(op, a.wartosc()));
        else if (op == "--session")
            o.session = liczba(op, a.wartosc());
        else if (op == "--branch-list")
            o.branchList = true;
        else if (op == "--ini")
            o.ini = a.wartosc();
        else if (op == "--journal-dir")
            o.journalDir = a.wartosc();
        else if (op == "--metrics-dir")
            o.metricsDir = a.wartosc();
        else if (op == "--json")
            o.json = true;
        else
            zlyArgument("unknown option " + op);
    }
    wymagajOpcjiBazy(o, true);
    if (o.workerId.empty()) o.workerId = std::to_string(getpid());
    o.workerPodany = !o.worker.empty();
    o.worker = sciezkaWorkera(o.worker);
    return o;
}

int uruchom(const OpcjeRun& o, ZdarzeniaRunu& zdarzenia, Ekran& ekran) {
    using namespace std::chrono_literals;
    przejmijSygnaly({SIGINT, SIGTERM, SIGHUP});
    auto okno = messages::Window::create("zemctl#" + std::to_string(getpid()));
    uint32_t mojeOkno = okno->handle();
    const int config = *o.config;

    NazwaBazy n = podzielNazwe(o.nemro);
    std::error_code ec;
    fs::path worker = fs::canonical(o.worker, ec);
    if (ec) {
        std::cerr << "zemctl: no worker program at " << o.worker << std::endl;
        return 2;
    }
    auto przerwanyPrzedStartem = [] {
        std::cerr << "zemctl: stopped before the run started" << std::endl;
        return 1;
    };
    auto polecenieUnlock = [&] {
        std::string c =
            "zemctl unlock --nemro " + dlaPowloki(o.nemro) + " --config " + std::to_string(config);
        if (o.workerPodany) c += " --worker " + dlaPowloki(o.worker);
        return c;
    };

    // A second worker under a caption in use: its controller would drive the first worker.
    std::string tytul = worker.string() + "#" + o.workerId;
    if (messages::findWindow(tytul)) {
        std::cerr << "zemctl: a worker with the caption " << tytul
                  << " is already running; give this run another --worker-id" << std::endl;
        return 2;
    }
    // What can be found wrong before the worker starts (the configuration row, its log
    // directory) is found before the run writes anything to Nemro.
    std::string sprawdzenie;
    int kodSprawdzenia = polecenieWorkera(worker.string(), n, "precheck",
                                          {"-KONFIG=" + std::to_string(config)}, &sprawdzenie);
    if (prosbyZatrzymania() > 0) return przerwanyPrzedStartem();
    // 3: Nemro cannot be reached; the worker's start says why, in the words of a failed start.
    if (kodSprawdzenia != 0 && kodSprawdzenia != 3) {
        std::cerr << "zemctl: the run was not started" << std::endl;
        return 2;
    }
    {
        const std::string opcje = polaOdpowiedzi(sprawdzenie)["import-options"];
        uint32_t wartosc = 0;
        const char* koniec = opcje.data() + opcje.size();
        auto [p, blad] = std::from_chars(opcje.data(), koniec, wartosc);
        if (!opcje.empty() && blad == std::errc() && p == koniec) zdarzenia.opcjeImportu(wartosc);
    }

    // Run files of this configuration's workers that have ended go; a worker that outlived its
    // zemctl (a second signal) leaves its file to whoever looks next.
    zyweWorkery(config);
    PlikPrzebiegu plik(config);
    std::vector<std::string> args = {worker.string(),     std::string("-") + ZEM_LAUNCH_WORD,
                                     "-DBHOST=" + n.host, "-DBPATH=" + n.path,
                                     "-DBFILE=" + n.file, "-ID=" + o.workerId};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t atrybuty;
    atrybutyDziecka(atrybuty, true);
    int dlaWorkera = plik.dlaWorkera();
    pid_t pid = 0;
    int err = posix_spawn(&pid, argv[0], nullptr, &atrybuty, argv.data(), environ);
    posix_spawnattr_destroy(&atrybuty);
    if (dlaWorkera >= 0) close(dlaWorkera);
    if (err != 0) {
        std::cerr << "zemctl: cannot start " << worker << ": " << std::strerror(err) << std::endl;
        plik.usun();
        return 2;
    }
    plik.zapiszWorkera(pid);

    int status = 0;
    bool workerAlive = true;
    auto sprawdzProces = [&] {
        if (workerAlive && waitpid(pid, &status, WNOHANG) == pid) workerAlive = false;
        return workerAlive;
    };
    // A worker may not end on SIGTERM (the Firebird engine inside it takes that signal for its
    // own shutdown), so a worker that is still there a few seconds later is killed.
    auto zatrzymaj = [&] {
        if (!sprawdzProces()) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && sprawdzProces(); ++i) std::this_thread::sleep_for(50ms);
        if (sprawdzProces()) kill(pid, SIGKILL), waitpid(pid, &status, 0);
        workerAlive = false;
    };
    // A worker that died (killed, or stopped by zemctl) leaves its socket and caption entry
    // behind; a worker that lives on removes its own when it ends.
    std::optional<uint32_t> okWorker;
    auto posprzataj = [&] {
        if (sprawdzProces()) return;
        try {
            if (okWorker) messages::removeDeadWindow(*okWorker);
            messages::removeDeadWindows(tytul);
        } catch (const std::exception& e) {
            std::cerr << "zemctl: " << e.what() << std::endl;
        }
        plik.usun();
    };
    struct Sprzatanie {
        std::function<void()> f;
        ~Sprzatanie() { f(); }
    } sprzatanie{posprzataj};

    for (int i = 0; i < 600 && !okWorker; ++i) {
        okWorker = messages::findWindow(tytul);
        if (okWorker || !sprawdzProces() || prosbyZatrzymania() > 0) break;
        std::this_thread::sleep_for(50ms);
    }
    if (!okWorker || prosbyZatrzymania() > 0) {
        bool sygnal = prosbyZatrzymania() > 0;
        if (!sygnal) std::cerr << "zemctl: the worker did not open its window" << std::endl;
        if (okWorker) messages::sendMessage(*okWorker, Message{msg::CLOSE, 0, 0, {}}, 2s);
        zatrzymaj();
        return sygnal ? przerwanyPrzedStartem() : 2;
    }
    uint32_t h = *okWorker;

    bool koniec = false, przerwany = false, innyImport = false;
    okno->setHandler([&](const Message& m) -> int64_t {
        switch (m.number) {
        case msg::LOG:
            zdarzenia.log(m.text.value_or(""));
            break;
        case msg::ODRZUT:
            zdarzenia.odrzut(m.text.value_or(""));
            break;
        case msg::BLAD:
            zdarzenia.blad(m.text.value_or(""));
            break;
        case msg::POSTEP:
            if (m.wParam == 1)
                zdarzenia.postepStart(m.lParam);
            else
                zdarzenia.postepKrok(m.lParam);
            break;
        case msg::ETAP:
            zdarzenia.etap(m.wParam);
            break;
        case msg::INNY_IMPORT:
            innyImport = true;
            zdarzenia.innyImport();
            break;
        case msg::KONIEC:
            koniec = true;
            przerwany = m.wParam != 0;
            zdarzenia.koniec(przerwany);
            break;
        default:
            break;
        }
        return 0;
    });

    // Serves zemctl's window until gotowe(), or until prog signals have come (false then).
    auto czekaj = [&](const std::function<bool()>& gotowe, int prog) {
        while (!gotowe()) {
            if (prosbyZatrzymania() >= prog) return false;
            okno->processMessages(100ms);
        }
        return true;
    };
    auto niePrzerywaj = [&] {
        ekran.wyczysc();
        std::cerr << "zemctl: no longer waiting for the worker (pid " << pid
                  << "); it ends its run by itself" << std::endl;
    };
    // Leaves while a thread of zemctl still waits for an answer of the worker. zemctl's own
    // window goes first, so that the worker's reports find no one and it ends by itself.
    auto porzuc = [&](int kod) {
        niePrzerywaj();
        std::cout.flush();
        std::cerr.flush();
        okno.reset();
        std::_Exit(kod);
    };
    auto wyslij = [&](uint32_t numer, int64_t w, int64_t l, std::optional<std::string> t = {}) {
        return messages::sendMessage(h, Message{numer, w, l, std::move(t)});
    };
    // The request goes from a thread of its own, so that this one serves zemctl's window while
    // the worker takes it (the worker's end report may be on its way meanwhile); that the worker
    // has it is said once it answers.
    std::thread prosba;
    std::atomic<bool> przyjeta{false};
    bool przyjetaPokazana = false;
    struct Dolacz {
        std::thread& t;
        ~Dolacz() {
            if (t.joinable()) t.join();
        }
    } dolacz{prosba};
    auto popros = [&] {
        ekran.wyczysc();
        std::cerr << "zemctl: asking the worker to stop the run (another signal, a second or more "
                     "later, stops waiting for it)"
                  << std::endl;
        prosba = std::thread([&, h] {
            if (messages::sendMessage(h, Message{msg::TERMINATE, 0, 0, {}}, 10s).delivered())
                przyjeta = true;
        });
    };
    auto pokazPrzyjecie = [&] {
        if (przyjetaPokazana || !przyjeta.load()) return;
        przyjetaPokazana = true;
        ekran.wyczysc();
        std::cerr << "zemctl: the worker has the request; it ends the run at its next step"
                  << std::endl;
    };

    // The start may take long (the worker connects to Optima first); the requests go from a
    // thread of their own, so that this one goes on serving zemctl's window and can act on a
    // signal meanwhile. A termination request sent before the start's answer could overtake
    // the start and find no run, so it waits for that answer.
    messages::SendResult start;
    std::atomic<bool> wyslane{false};
    std::thread nadawca([&] {
        if (o.ini) wyslij(msg::INIPLIK, 1, 0, *o.ini);
        if (o.branchList) wyslij(msg::LPODDZIALU, 1, 0);
        wyslij(msg::INI, o.session, config);
        start = wyslij(msg::START, o.mode, mojeOkno);
        wyslane = true;
    });
    if (!czekaj([&] { return wyslane.load(); }, 2)) {
        messages::postMessage(h, Message{msg::TERMINATE, 0, 0, {}}, 100ms);
        porzuc(1);
    }
    nadawca.join();
    if (!start.delivered() || start.result == -1) {
        // Let the reports that came with the refusal reach the screen.
        okno->processMessages(100ms);
        std::cerr << "zemctl: the run did not start" << std::endl;
        messages::sendMessage(h, Message{msg::CLOSE, 0, 0, {}}, 10s);
        for (int i = 0; i < 100 && sprawdzProces(); ++i) std::this_thread::sleep_for(50ms);
        zatrzymaj();
        return 2;
    }

    int zgloszone = 0;
    while (!koniec) {
        int p = prosbyZatrzymania();
        if (p > zgloszone) {
            if (zgloszone == 0) popros();
            zgloszone = p;
            if (p >= 2) {
                niePrzerywaj();
                return 1;
            }
        }
        okno->processMessages(200ms);
        pokazPrzyjecie();
        if (!koniec && !sprawdzProces()) {
            ekran.wyczysc();
            std::cerr << "zemctl: the worker ended without reporting the end of the run\n"
                      << "zemctl: if its lock on configuration " << config
                      << " stays, release it with: " << polecenieUnlock() << std::endl;
            return 1;
        }
    }
    int kod = innyImport ? 3 : przerwany ? 1 : 0;

    // A worker that cannot release the run (its Nemro database went away during the run) keeps
    // its window open; the controller waits for it a while, not for ever, and then stops it.
    constexpr auto kCzekanieNaZamkniecie = std::chrono::seconds(60);
    const int prog = std::max(prosbyZatrzymania(), zgloszone) + 1;
    std::atomic<bool> zamkniete{false};
    std::thread zamykacz([&] {
        messages::sendMessage(h, Message{msg::TERMINATED, 0, 0, {}}, kCzekanieNaZamkniecie);
        messages::sendMessage(h, Message{msg::CLOSE, 0, 0, {}}, kCzekanieNaZamkniecie);
        zamkniete = true;
    });
    if (!czekaj([&] { return zamkniete.load(); }, prog)) porzuc(kod);
    zamykacz.join();
    auto koniecCzekania = std::chrono::steady_clock::now() + kCzekanieNaZamkniecie;
    while (sprawdzProces() && prosbyZatrzymania() < prog &&
           std::chrono::steady_clock::now() < koniecCzekania)
        okno->processMessages(100ms);
    if (sprawdzProces() && prosbyZatrzymania() < prog) {
        std::cerr << "zemctl: the worker did not close; stopping it" << std::endl;
        zatrzymaj();
        status = 0;
    }
    if (!workerAlive && WIFSIGNALED(status))
        std::cerr << "zemctl: the worker ended with signal " << WTERMSIG(status) << std::endl;

    if (innyImport && start.result > 0) {
        // The worker took the lock but could not record the run, and gave the lock back.
        std::cerr << "zemctl: the run of configuration " << config
                  << " could not be recorded in KONFIMPORT and was not started; run again"
                  << std::endl;
    } else if (innyImport) {
        // The worker said who holds the configuration, as the lock procedure describes it.
        std::cerr << "zemctl: when no import of this configuration runs any more, release the "
                     "lock with: "
                  << polecenieUnlock() << std::endl;
    }
    return kod;
}

} // namespace zemctl
