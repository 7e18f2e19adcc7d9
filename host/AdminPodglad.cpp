// The copy of a Nemro database that a preview of a run works on. Firebird's own backup tool
// makes it: a backup is a consistent picture of the database even while others work in it, and
// it only reads the database. The worker does this rather than zemctl, because the SYSDBA
// password the backup needs is the worker's to obtain and should not travel further than the
// backup's own environment.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "host/Admin.h"
#include "nemro/DataModuleZem.h"
#include "nemro/PassDMUnit.h"
#include "platform/base/CommandLine.h"
#include "platform/base/Settings.h"
#include "platform/base/Text.h"

extern char** environ;

namespace zem {

namespace {

namespace fs = std::filesystem;

constexpr long long kMB = 1024 * 1024;

// The exit status that tells zemctl the copy was refused for want of space.
constexpr int kBrakMiejsca = 4;

std::string nazwaZrodla() {
    const auto& n = nazwaBazyNemro();
    return n.host + n.path + n.file;
}

std::string jednaLinia(std::string tekst) {
    for (char& c : tekst)
        if (c == '\r' || c == '\n') c = ' ';
    return trim(tekst);
}

std::string tekstPliku(const std::string& sciezka) {
    std::ifstream f(sciezka, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Zrodlo {
    std::string haslo;
    long long rozmiar = 0; // bytes the database takes
};

// The SYSDBA password as a run obtains it, and the database's size as the server counts it.
// The planer's connection does not announce itself here: the preview leaves no trace in the
// database it copies.
Zrodlo czytajZrodlo() {
    const auto& n = nazwaBazyNemro();
    Zrodlo z;
    if (n.host.empty()) {
        // An embedded database takes any password, and its size is that of its file.
        z.haslo = DomyslneHasloSYSDBA();
        z.rozmiar = static_cast<long long>(fs::file_size(n.path + n.file));
        return z;
    }
    TPassDM& p = TPassDM::instance();
    p.IBDB.databaseName = nazwaZrodla();
    p.IBDB.params = {"user_name=planer", "password=" + HasloPlanera(), "lc_ctype=WIN1250"};
    p.IBDB.connect();
    try {
        p.IBT.start();
        p.IBQ.open();
        if (!p.IBQ.eof()) z.haslo = p.IBQ.field(size_t{0}).asString();
        p.IBQ.close();
        fb::Statement q(p.IBDB, p.IBT);
        q.setSql("select MON$PAGE_SIZE, MON$PAGES from MON$DATABASE");
        q.open();
        if (!q.eof())
            z.rozmiar = static_cast<long long>(q.field(size_t{0}).asInt()) *
                        static_cast<long long>(q.field(size_t{1}).asFloat());
        q.close();
        p.IBT.commit();
    } catch (...) {
        p.IBDB.disconnect();
        throw;
    }
    p.IBDB.disconnect();
    if (trim(z.haslo).empty()) z.haslo = DomyslneHasloSYSDBA();
    return z;
}

// The environment of a backup tool: the caller's, with the SYSDBA login, which would show in
// the process list on a command line.
std::vector<std::string> srodowiskoGbak(const std::string& haslo) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.rfind("ISC_USER=", 0) == 0 || v.rfind("ISC_PASSWORD=", 0) == 0) continue;
        env.emplace_back(v);
    }
    env.push_back("ISC_USER=SYSDBA");
    env.push_back("ISC_PASSWORD=" + haslo);
    return env;
}

std::vector<char*> wskazniki(std::vector<std::string>& s) {
    std::vector<char*> w;
    for (auto& x : s) w.push_back(x.data());
    w.push_back(nullptr);
    return w;
}

// Starts gbak with the given standard input and output (-1: leave as they are) and its
// standard error into the file descriptor bledy; the pid, or -1 after saying why.
pid_t uruchomGbak(std::vector<std::string> args, std::vector<std::string>& env, int wejscie,
                  int wyjscie, int bledy, const std::vector<int>& zamknij) {
    posix_spawn_file_actions_t akcje;
    posix_spawn_file_actions_init(&akcje);
    if (wejscie >= 0) posix_spawn_file_actions_adddup2(&akcje, wejscie, STDIN_FILENO);
    if (wyjscie >= 0) posix_spawn_file_actions_adddup2(&akcje, wyjscie, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&akcje, bledy, STDERR_FILENO);
    for (int fd : zamknij) posix_spawn_file_actions_addclose(&akcje, fd);
    auto argv = wskazniki(args);
    auto envp = wskazniki(env);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, argv[0], &akcje, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&akcje);
    if (err != 0) {
        std::cerr << "zemoptima: cannot start " << args[0] << ": " << std::strerror(err)
                  << std::endl;
        return -1;
    }
    return pid;
}

bool zakonczonyDobrze(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Backup piped straight into a restore: the backup never takes space of its own. The backup
// leaves the source's garbage where it is (-g): collecting it would be a write.
bool kopiuj(const Zrodlo& z, const std::string& kopia) {
    std::string gbak = Settings::instance().get("ProgramGbak", "gbak");
    auto env = srodowiskoGbak(z.haslo);
    std::string plikBledow = kopia + ".gbak";
    int bledy = open(plikBledow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int rura[2];
    if (bledy < 0 || pipe2(rura, O_CLOEXEC) != 0) {
        std::cerr << "zemoptima: " << std::strerror(errno) << std::endl;
        if (bledy >= 0) close(bledy);
        return false;
    }
    pid_t kopiaZapasowa =
        uruchomGbak({gbak, "-b", "-g", nazwaZrodla(), "stdout"}, env, -1, rura[1], bledy, {});
    pid_t odtworzenie = kopiaZapasowa < 0 ? -1
                                          : uruchomGbak({gbak, "-c", "stdin", kopia}, env, rura[0],
                                                        bledy, bledy, {});
    close(rura[0]);
    close(rura[1]);
    close(bledy);
    bool dobrze = kopiaZapasowa >= 0 && odtworzenie >= 0;
    if (kopiaZapasowa >= 0 && !zakonczonyDobrze(kopiaZapasowa)) dobrze = false;
    if (odtworzenie >= 0 && !zakonczonyDobrze(odtworzenie)) dobrze = false;
    std::string komunikat = trim(tekstPliku(plikBledow));
    std::error_code ec;
    fs::remove(plikBledow, ec);
    if (!dobrze) {
        std::cerr << "zemoptima: gbak could not copy the Nemro database " << nazwaZrodla()
                  << (komunikat.empty() ? std::string() : ": " + jednaLinia(komunikat))
                  << std::endl;
        fs::remove(kopia, ec);
    }
    return dobrze;
}

// What in the copy can act beyond it, as far as the system tables tell: statements sent to
// another database, procedures and functions of an external engine or library, and tables
// kept in an outside file.
std::vector<std::string> dzialaniaNaZewnatrz(fb::Statement& q) {
    std::vector<std::string> w;
    auto zbierz = [&](const char* sql, const std::string& rodzaj, const char* powod) {
        q.close();
        q.setSql(sql);
        q.open();
        for (; !q.eof(); q.next())
            w.push_back(rodzaj + " " + trim(q.field(size_t{0}).asString()) + ": " + powod);
        q.close();
    };
    zbierz("select RDB$PROCEDURE_NAME from RDB$PROCEDURES where RDB$ENGINE_NAME is not null",
           "procedure", "runs in an external engine");
    zbierz("select RDB$PROCEDURE_NAME from RDB$PROCEDURES where upper(RDB$PROCEDURE_SOURCE) "
           "similar to '%ON[[:WHITESPACE:]]+EXTERNAL%'",
           "procedure", "sends statements to another database (ON EXTERNAL)");
    zbierz("select RDB$TRIGGER_NAME from RDB$TRIGGERS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
           "and (RDB$ENGINE_NAME is not null or upper(RDB$TRIGGER_SOURCE) similar to "
           "'%ON[[:WHITESPACE:]]+EXTERNAL%')",
           "trigger", "sends statements to another database or runs in an external engine");
    zbierz("select RDB$FUNCTION_NAME from RDB$FUNCTIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
           "and (RDB$MODULE_NAME is not null or RDB$ENGINE_NAME is not null)",
           "function", "comes from an external library or engine");
    zbierz("select RDB$RELATION_NAME from RDB$RELATIONS where RDB$EXTERNAL_FILE is not null",
           "table", "is kept in a file outside the database");
    return w;
}

// Points the configuration's log directory into the preview's own folder, so that the run on
// the copy writes no log where the customer's runs write theirs; and says what in the copy can
// still act outside it.
int przygotujKopie(const std::string& kopia, int konfiguracja, const std::string& katalogLogow,
                   const std::string& haslo) {
    fb::Database db;
    db.databaseName = kopia;
    db.params = {"user_name=sysdba", "password=" + haslo, "lc_ctype=WIN1250"};
    db.connect();
    fb::Transaction tr(db, "Podglad");
    tr.start();
    fb::Statement q(db, tr);
    q.setSql("UPDATE KONFIMPORT SET KATALOG1 = :aKatalog WHERE IDKONFIMPORT = :aIdKonfImport");
    q.setParam("aKatalog", katalogLogow);
    q.setParam("aIdKonfImport", konfiguracja);
    q.execute();
    if (q.rowsAffected() == 0) {
        tr.rollback();
        std::cerr << "zemoptima: no KONFIMPORT row " << konfiguracja << " in " << nazwaZrodla()
                  << std::endl;
        return 2;
    }
    for (const auto& d : dzialaniaNaZewnatrz(q)) std::cout << "outside=" << d << "\n";
    q.close();
    tr.commit();
    return 0;
}

} // namespace

int PolecenieKopiaDoPodgladu() {
    int konfiguracja = 0;
    std::string kopia = WartoscParametru("KOPIA");
    std::string katalogLogow = WartoscParametru("KATALOGLOGOW");
    if (!tryStrToInt(WartoscParametru("KONFIG"), konfiguracja) || kopia.empty() ||
        katalogLogow.empty()) {
        std::cerr << "zemoptima: the preview's copy needs -KONFIG=ID, -KOPIA=FILE and "
                     "-KATALOGLOGOW=DIR"
                  << std::endl;
        return 2;
    }
    Zrodlo z;
    try {
        z = czytajZrodlo();
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot read the size of the Nemro database " << nazwaZrodla()
                  << ": " << jednaLinia(e.what()) << std::endl;
        return 2;
    }

    // The copy holds what the database holds, and the run on it adds what the run would add:
    // a tenth more, and a reserve that keeps the folder's file system from running full.
    std::string katalog = fs::path(kopia).parent_path().string();
    struct statvfs sv {};
    if (statvfs(katalog.c_str(), &sv) != 0) {
        std::cerr << "zemoptima: cannot tell the free space in " << katalog << ": "
                  << std::strerror(errno) << std::endl;
        return 2;
    }
    long long wolne = static_cast<long long>(sv.f_bavail) * static_cast<long long>(sv.f_frsize);
    int zapas = 64;
    if (!tryStrToInt(trim(Settings::instance().get("PodgladZapasMB", "64")), zapas) || zapas < 0)
        zapas = 64;
    long long potrzeba = z.rozmiar + z.rozmiar / 10 + zapas * kMB;
    std::cout << "size=" << z.rozmiar << "\n" << std::flush;
    if (wolne < potrzeba) {
        std::cerr << fmt::format("zemoptima: not enough space in {} for the copy of the Nemro "
                                 "database {}: it needs {} MB (the database's {} MB, a tenth more "
                                 "for what the run adds and a reserve of {} MB), {} MB are free; "
                                 "give another folder with --tmpdir or TMPDIR",
                                 katalog, nazwaZrodla(), (potrzeba + kMB - 1) / kMB,
                                 (z.rozmiar + kMB - 1) / kMB, zapas, wolne / kMB)
                  << std::endl;
        return kBrakMiejsca;
    }
    if (!kopiuj(z, kopia)) return 2;
    try {
        return przygotujKopie(kopia, konfiguracja, katalogLogow, z.haslo);
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: cannot prepare the copy of the Nemro database: "
                  << jednaLinia(e.what()) << std::endl;
        return 2;
    }
}

} // namespace zem
