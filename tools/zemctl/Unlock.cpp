#include "tools/zemctl/Unlock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "platform/messages/Window.h"
#include "tools/zemctl/Admin.h"
#include "tools/zemctl/Cli.h"

namespace zemctl {

namespace {

namespace fs = std::filesystem;

std::string prefiks(int config) {
    return "run-" + std::to_string(config) + "-";
}

// The start time of a process in clock ticks since boot, which tells it from a later process
// that got the same pid; nullopt when there is no such process.
std::optional<std::string> czasStartu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto nawias = stat.rfind(')');
    if (nawias == std::string::npos) return std::nullopt;
    std::istringstream pola(stat.substr(nawias + 1));
    std::string pole;
    // The fields after the name begin with the third; the start time is the 22nd.
    for (int i = 3; i <= 22; ++i)
        if (!(pola >> pole)) return std::nullopt;
    return pole;
}

} // namespace

PlikPrzebiegu::PlikPrzebiegu(int config) {
    try {
        std::random_device los;
        sciezka_ =
            (zem::messages::runtimeDirectory() /
             (prefiks(config) + std::to_string(getpid()) + "-" + std::to_string(los()) + ".lock"))
                .string();
    } catch (const std::exception& e) {
        std::cerr << "zemctl: " << e.what() << std::endl;
        return;
    }
    fd_ = ::open(sciezka_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        std::cerr << "zemctl: cannot make the run file " << sciezka_ << ": " << std::strerror(errno)
                  << std::endl;
        if (fd_ >= 0) ::close(fd_), ::unlink(sciezka_.c_str());
        fd_ = -1;
    }
}

PlikPrzebiegu::~PlikPrzebiegu() {
    if (fd_ >= 0) ::close(fd_);
}

int PlikPrzebiegu::dlaWorkera() const {
    return fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD, 3);
}

void PlikPrzebiegu::zapiszWorkera(pid_t pid) {
    if (fd_ < 0) return;
    std::string tekst = std::to_string(pid) + " " + czasStartu(pid).value_or("?") + "\n";
    if (::pwrite(fd_, tekst.data(), tekst.size(), 0) != static_cast<ssize_t>(tekst.size()))
        std::cerr << "zemctl: cannot write the run file " << sciezka_ << std::endl;
}

void PlikPrzebiegu::usun() {
    if (fd_ < 0) return;
    ::unlink(sciezka_.c_str());
    ::close(fd_);
    fd_ = -1;
}

std::vector<std::string> zyweWorkery(int config) {
    std::vector<std::string> zywe;
    fs::path katalog;
    try {
        katalog = zem::messages::runtimeDirectory();
    } catch (const std::exception&) {
        return zywe;
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(katalog, ec)) {
        std::string nazwa = e.path().filename().string();
        if (!nazwa.starts_with(prefiks(config)) || !nazwa.ends_with(".lock")) continue;
        int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Neither the worker nor its zemctl holds it any more.
            ::unlink(e.path().c_str());
            ::close(fd);
            continue;
        }
        char bufor[64] = {};
        ssize_t n = ::pread(fd, bufor, sizeof bufor - 1, 0);
        ::close(fd);
        std::istringstream tekst(std::string(bufor, n > 0 ? static_cast<size_t>(n) : 0));
        pid_t pid = 0;
        std::string czas;
        if (tekst >> pid >> czas && czas != "?") {
            // Held by what the worker started, or by its zemctl a moment before it tidies up.
            if (czasStartu(pid) != czas) continue;
            zywe.push_back("pid " + std::to_string(pid));
        } else {
            // Its zemctl is starting the worker right now.
            zywe.push_back("a worker being started");
        }
    }
    return zywe;
}

OpcjeUnlock czytajOpcjeUnlock(int argc, char** argv, int od) {
    OpcjeUnlock o;
    Argumenty a(argc, argv, od);
    while (a.nastepny()) {
        if (opcjaBazy(a, o, true)) continue;
        if (a.opcja() == "--force")
            o.force = true;
        else if (a.opcja() == "--lock") {
            o.lock = liczba("--lock", a.wartosc());
            if (*o.lock <= 0) zlyArgument("--lock must be a lock id above 0");
        } else
            zlyArgument("unknown option " + a.opcja());
    }
    wymagajOpcjiBazy(o, true);
    o.worker = sciezkaWorkera(o.worker);
    return o;
}

int odblokuj(const OpcjeUnlock& o) {
    // A live worker's lock is never released, --force or not: its run would go on unguarded.
    auto zywe = zyweWorkery(*o.config);
    if (!zywe.empty()) {
        std::cerr << "zemctl: not released: a worker of configuration " << *o.config
                  << " is running on this machine (";
        for (size_t i = 0; i < zywe.size(); ++i) std::cerr << (i ? ", " : "") << zywe[i];
        std::cerr << "); stop its run (Ctrl-C or SIGTERM to its zemctl) and it releases the "
                     "lock itself"
                  << std::endl;
        return 2;
    }
    std::vector<std::string> przelaczniki = {"-KONFIG=" + std::to_string(*o.config)};
    if (o.force) przelaczniki.push_back("-WYMUS=1");
    if (o.lock) przelaczniki.push_back("-BLOKADA=" + std::to_string(*o.lock));
    std::string wyjscie;
    int kod = polecenieWorkera(o.worker, podzielNazwe(o.nemro), "unlock", przelaczniki, &wyjscie);
    auto pola = polaOdpowiedzi(wyjscie);
    std::string opis;
    if (pola.count("lock")) {
        // What the lock row tells of its holder, where the database keeps it.
        std::string holder = pola["lock-description"];
        if (!pola["lock-operator"].empty())
            holder += (holder.empty() ? "by " : ", by ") + pola["lock-operator"];
        if (!pola["lock-time"].empty())
            holder += (holder.empty() ? "since " : " since ") + pola["lock-time"];
        opis = " (lock " + pola["lock"] + (holder.empty() ? "" : ", " + holder) + ")";
    }
    if (kod == 4) {
        // Held back by the worker: the lock rows cannot say which lock is this configuration's.
        std::cerr << "zemctl: when the id of the lock is known (Nemro lists its locks), release it "
                     "with: zemctl unlock --nemro "
                  << dlaPowloki(o.nemro) << " --config " << *o.config << " --lock ID" << std::endl;
        return 2;
    }
    if (kod != 0) return 2;
    if (opis.empty() && o.lock)
        std::cout << "zemctl: there is no lock " << *o.lock << "; nothing to release" << std::endl;
    else if (opis.empty())
        std::cout << "zemctl: configuration " << *o.config << " is not locked; nothing to release"
                  << std::endl;
    else
        std::cout << "zemctl: released the lock of configuration " << *o.config << opis
                  << std::endl;
    return 0;
}

} // namespace zemctl
