// zemctl run-due: the scheduler's step, started every minute. The worker names the due
// configurations; each gets a run of its own (zemctl run as a child of this process, so that it
// keeps its journal and summary as a run by hand does), a few at a time.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "tools/zemctl/Admin.h"
#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Dziennik.h"
#include "tools/zemctl/Polecenia.h"
#include "tools/zemctl/Sygnaly.h"

extern char** environ;

namespace zemctl {

namespace {

// Matches the worker's allowance for a due date: the scheduler's minute ticks come a moment
// earlier or later than the minute the previous attempt was made.
constexpr long kZapasSekund = 30;

struct DoUruchomienia {
    int id = 0;
    long interwal = 0; // seconds
};

// The attempt record of a configuration: the time of a run that did not start, which moves no
// date in KONFIMPORT and would otherwise be tried again every minute. The Nemro database's name
// is part of the file name (as a hash), so that two databases scheduled into one directory do
// not hold back each other's configurations.
std::string plikProby(const std::string& katalog, const std::string& nemro, int id) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : nemro) h = (h ^ c) * 1099511628211ull;
    return fmt::format("{}/run-due-{:016x}-{}.attempt", katalog, h, id);
}

std::optional<long> czasProby(const std::string& plik) {
    std::ifstream in(plik);
    long t = 0;
    if (in >> t) return t;
    return std::nullopt;
}

int rangaStatusu(int s) {
    switch (s) {
    case 0:
        return 0;
    case 3:
        return 1;
    case 1:
        return 2;
    default:
        return 3;
    }
}

} // namespace

int gorszyStatus(int a, int b) {
    return rangaStatusu(b) > rangaStatusu(a) ? b : a;
}

int polecenieRunDue(int argc, char** argv, int od) {
    OpcjeBazy baza;
    std::string katalog, metryki;
    int rownolegle = 1;
    Argumenty a(argc, argv, od);
    while (a.nastepny()) {
        if (opcjaBazy(a, baza, false)) continue;
        const std::string& op = a.opcja();
        if (op == "--parallel")
            rownolegle = liczba(op, a.wartosc());
        else if (op == "--journal-dir")
            katalog = a.wartosc();
        else if (op == "--metrics-dir")
            metryki = a.wartosc();
        else
            zlyArgument("unknown option " + op);
    }
    wymagajOpcjiBazy(baza, false);
    const std::string& nemro = baza.nemro;
    const std::string& worker = baza.worker;
    if (rownolegle < 1) zlyArgument("--parallel takes a number from 1 up");
    try {
        if (katalog.empty()) katalog = domyslnyKatalogDziennikow();
        utworzKatalog(katalog);
    } catch (const std::exception& e) {
        std::cerr << "zemctl: cannot use the journal directory: " << e.what() << std::endl;
        return 2;
    }

    std::string lista;
    int rc = polecenieWorkera(sciezkaWorkera(worker), podzielNazwe(nemro), "due", {}, &lista);
    if (rc != 0) {
        std::cerr << "zemctl: the worker could not tell which configurations are due" << std::endl;
        return 2;
    }
    std::deque<DoUruchomienia> kolejka;
    std::istringstream linie(lista);
    long teraz = static_cast<long>(std::time(nullptr));
    for (std::string linia; std::getline(linie, linia);) {
        DoUruchomienia d;
        std::istringstream l(linia);
        if (!(l >> d.id)) continue;
        if (!(l >> d.interwal)) d.interwal = 0;
        auto proba = czasProby(plikProby(katalog, nemro, d.id));
        if (proba && teraz - *proba < d.interwal - kZapasSekund) {
            std::cout << fmt::format("zemctl: configuration {}: its run did not start {} s ago; "
                                     "tried again at its interval",
                                     d.id, teraz - *proba)
                      << std::endl;
            continue;
        }
        kolejka.push_back(d);
    }

    przejmijSygnaly({SIGTERM, SIGINT});

    std::string siebie = "/proc/self/exe";
    std::map<pid_t, int> biegnace; // pid -> configuration
    int najgorszy = 0, przekazane = 0;
    while (!kolejka.empty() || !biegnace.empty()) {
        int sygnaly = prosbyZatrzymania();
        if (sygnaly > przekazane) {
            // Each run stops cleanly on its own signal; none is started after this.
            for (const auto& [pid, id] : biegnace) kill(pid, SIGTERM);
            przekazane = sygnaly;
            if (!kolejka.empty())
                std::cerr << "zemctl: stopping; " << kolejka.size()
                          << " due configuration(s) not started" << std::endl;
            kolejka.clear();
        }
        while (!kolejka.empty() && biegnace.size() < static_cast<size_t>(rownolegle)) {
            DoUruchomienia d = kolejka.front();
            kolejka.pop_front();
            std::vector<std::string> args = {"zemctl",        "run",      "--nemro",
                                             nemro,           "--config", std::to_string(d.id),
                                             "--journal-dir", katalog};
            if (!worker.empty()) args.insert(args.end(), {"--worker", worker});
            if (!metryki.empty()) args.insert(args.end(), {"--metrics-dir", metryki});
            std::vector<char*> av;
            for (auto& s : args) av.push_back(s.data());
            av.push_back(nullptr);
            // A group of its own: Ctrl-C on a terminal reaches this process alone, which passes
            // it on once; twice would make a run stop waiting for its worker.
            posix_spawnattr_t attr;
            posix_spawnattr_init(&attr);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
            pid_t pid = 0;
            int err = posix_spawn(&pid, siebie.c_str(), nullptr, &attr, av.data(), environ);
            posix_spawnattr_destroy(&attr);
            if (err != 0) {
                std::cerr << "zemctl: cannot start the run of configuration " << d.id << ": "
                          << std::strerror(err) << std::endl;
                najgorszy = gorszyStatus(najgorszy, 2);
                continue;
            }
            std::cout << "zemctl: configuration " << d.id << ": run started" << std::endl;
            biegnace[pid] = d.id;
        }
        if (biegnace.empty()) break;
        int st = 0;
        pid_t pid = waitpid(-1, &st, WNOHANG);
        if (pid <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        auto it = biegnace.find(pid);
        if (it == biegnace.end()) continue;
        int id = it->second;
        biegnace.erase(it);
        int status = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
        najgorszy = gorszyStatus(najgorszy, status);
        std::cout << "zemctl: configuration " << id << ": exit status " << status << std::endl;
        std::string proba = plikProby(katalog, nemro, id);
        // A run stopped by a signal passed on says nothing about the configuration.
        if (status == 2 && przekazane == 0) {
            std::ofstream out(proba, std::ios::trunc);
            out << std::time(nullptr) << "\n";
        } else {
            std::remove(proba.c_str());
        }
    }
    return najgorszy;
}

} // namespace zemctl
