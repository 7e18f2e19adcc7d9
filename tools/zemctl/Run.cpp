#include "tools/zemctl/Run.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/Komunikaty.h"
#include "platform/messages/Window.h"
#include "tools/zemctl/Cli.h"

extern char** environ;

namespace zemctl {

namespace {

namespace fs = std::filesystem;
using zem::messages::Message;
namespace messages = zem::messages;
namespace msg = zem::msg;

std::atomic<int> g_przerwania{0};
void naSygnal(int) {
    g_przerwania.fetch_add(1);
}

} // namespace

OpcjeRun czytajOpcjeRun(int argc, char** argv, int od) {
    OpcjeRun o;
    Argumenty a(argc, argv, od);
    while (a.nastepny()) {
        const std::string& op = a.opcja();
        if (op == "--nemro")
            o.nemro = a.wartosc();
        else if (op == "--config")
            o.config = liczba(op, a.wartosc());
        else if (op == "--mode")
            o.mode = liczba(op, a.wartosc());
        else if (op == "--worker-id")
            o.workerId = std::to_string(liczba(op, a.wartosc()));
        else if (op == "--session")
            o.session = liczba(op, a.wartosc());
        else if (op == "--branch-list")
            o.branchList = true;
        else if (op == "--ini")
            o.ini = a.wartosc();
        else if (op == "--worker")
            o.worker = a.wartosc();
        else if (op == "--journal-dir")
            o.journalDir = a.wartosc();
        else if (op == "--json")
            o.json = true;
        else
            zlyArgument("unknown option " + op);
    }
    if (o.nemro.empty()) zlyArgument("--nemro is required");
    if (!o.config) zlyArgument("--config is required");
    if (o.workerId.empty()) o.workerId = std::to_string(getpid());
    o.worker = sciezkaWorkera(o.worker);
    return o;
}

int uruchom(const OpcjeRun& o, ZdarzeniaRunu& zdarzenia, Ekran& ekran) {
    auto okno = messages::Window::create("zemctl#" + std::to_string(getpid()));
    uint32_t mojeOkno = okno->handle();

    NazwaBazy n = podzielNazwe(o.nemro);
    std::error_code ec;
    fs::path worker = fs::canonical(o.worker, ec);
    if (ec) {
        std::cerr << "zemctl: no worker program at " << o.worker << std::endl;
        return 2;
    }
    std::vector<std::string> args = {worker.string(),     std::string("-") + ZEM_LAUNCH_WORD,
                                     "-DBHOST=" + n.host, "-DBPATH=" + n.path,
                                     "-DBFILE=" + n.file, "-ID=" + o.workerId};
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

    auto wyslij = [&](uint32_t numer, int64_t w, int64_t l, std::optional<std::string> t = {}) {
        return messages::sendMessage(h, Message{numer, w, l, std::move(t)});
    };
    if (o.ini) wyslij(msg::INIPLIK, 1, 0, *o.ini);
    if (o.branchList) wyslij(msg::LPODDZIALU, 1, 0);
    wyslij(msg::INI, o.session, *o.config);
    auto start = wyslij(msg::START, o.mode, mojeOkno);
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

    std::signal(SIGINT, naSygnal);
    std::signal(SIGTERM, naSygnal);
    int zgloszone = 0;
    while (!koniec) {
        okno->processMessages(std::chrono::milliseconds(200));
        int p = g_przerwania.load();
        if (p > zgloszone) {
            if (zgloszone == 0) {
                ekran.wyczysc();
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
            std::cerr << "zemctl: the worker ended without reporting the end of the run"
                      << std::endl;
            return 1;
        }
    }
    // A worker that cannot release the run (its Nemro database went away during the run) keeps
    // its window open; the controller waits for it a while, not for ever, and then stops it.
    constexpr auto kCzekanieNaZamkniecie = std::chrono::seconds(60);
    messages::sendMessage(h, Message{msg::TERMINATED, 0, 0, {}}, kCzekanieNaZamkniecie);
    messages::sendMessage(h, Message{msg::CLOSE, 0, 0, {}}, kCzekanieNaZamkniecie);
    auto koniecCzekania = std::chrono::steady_clock::now() + kCzekanieNaZamkniecie;
    while (sprawdzProces() && g_przerwania.load() <= zgloszone &&
           std::chrono::steady_clock::now() < koniecCzekania)
        okno->processMessages(std::chrono::milliseconds(100));
    if (sprawdzProces() && g_przerwania.load() <= zgloszone) {
        std::cerr << "zemctl: the worker did not close; stopping it" << std::endl;
        zatrzymaj();
        status = 0;
    }
    if (!workerAlive && WIFSIGNALED(status))
        std::cerr << "zemctl: the worker ended with signal " << WTERMSIG(status) << std::endl;
    if (innyImport) return 3;
    return przerwany ? 1 : 0;
}

} // namespace zemctl
