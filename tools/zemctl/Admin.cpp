#include "tools/zemctl/Admin.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zemctl {

void atrybutyDziecka(posix_spawnattr_t& atrybuty, bool wlasnaSesja) {
    posix_spawnattr_init(&atrybuty);
    sigset_t pusty, domyslne;
    sigemptyset(&pusty);
    sigemptyset(&domyslne);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&domyslne, s);
    posix_spawnattr_setsigmask(&atrybuty, &pusty);
    posix_spawnattr_setsigdefault(&atrybuty, &domyslne);
    short flagi = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (wlasnaSesja) flagi |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&atrybuty, flagi);
}

int polecenieWorkera(const std::string& worker, const NazwaBazy& baza, const std::string& polecenie,
                     const std::vector<std::string>& przelaczniki, std::string* wyjscie) {
    std::vector<std::string> args = {worker,
                                     std::string("-") + ZEM_LAUNCH_WORD,
                                     "-DBHOST=" + baza.host,
                                     "-DBPATH=" + baza.path,
                                     "-DBFILE=" + baza.file,
                                     "-ADMIN=" + polecenie};
    args.insert(args.end(), przelaczniki.begin(), przelaczniki.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int rura[2] = {-1, -1};
    posix_spawn_file_actions_t akcje;
    posix_spawn_file_actions_init(&akcje);
    if (wyjscie) {
        if (pipe(rura) != 0) {
            std::cerr << "zemctl: " << std::strerror(errno) << std::endl;
            posix_spawn_file_actions_destroy(&akcje);
            return 2;
        }
        posix_spawn_file_actions_adddup2(&akcje, rura[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&akcje, rura[0]);
        posix_spawn_file_actions_addclose(&akcje, rura[1]);
    }
    posix_spawnattr_t atrybuty;
    atrybutyDziecka(atrybuty, false);
    pid_t pid = 0;
    int err = posix_spawn(&pid, argv[0], &akcje, &atrybuty, argv.data(), environ);
    posix_spawn_file_actions_destroy(&akcje);
    posix_spawnattr_destroy(&atrybuty);
    if (wyjscie) close(rura[1]);
    if (err != 0) {
        std::cerr << "zemctl: cannot start " << worker << ": " << std::strerror(err) << std::endl;
        if (wyjscie) close(rura[0]);
        return 2;
    }
    if (wyjscie) {
        char buf[4096];
        for (ssize_t n; (n = read(rura[0], buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            wyjscie->append(buf, static_cast<size_t>(n));
        }
        close(rura[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::cerr << "zemctl: the worker ended with signal " << WTERMSIG(status) << std::endl;
    return 2;
}

std::map<std::string, std::string> polaOdpowiedzi(const std::string& wyjscie) {
    std::map<std::string, std::string> pola;
    std::istringstream linie(wyjscie);
    for (std::string linia; std::getline(linie, linia);) {
        auto rowne = linia.find('=');
        if (rowne != std::string::npos) pola[linia.substr(0, rowne)] = linia.substr(rowne + 1);
    }
    return pola;
}

} // namespace zemctl
