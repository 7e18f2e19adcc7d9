#include "WorkerFixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "NemroFixture.h"
#include "TestHelpers.h"
#include "platform/firebird/Firebird.h"

extern char** environ;

namespace zemtest {

namespace {
int g_licznik = 0;
} // namespace

Proces::Proces(std::vector<std::string> argv) {
    int n = ++g_licznik;
    outPath_ = tempDir() + "/proc" + std::to_string(n) + ".out";
    errPath_ = tempDir() + "/proc" + std::to_string(n) + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
}

Proces::~Proces() {
    if (zyje()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

bool Proces::zyje() {
    if (skonczony_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) skonczony_ = true;
    return !skonczony_;
}

int Proces::czekaj(std::chrono::seconds limit) {
    if (!czekajAz([&] { return !zyje(); }, limit)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        skonczony_ = true;
        return -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool Proces::czekajNa(const std::string& tekst, std::chrono::seconds limit) {
    czekajAz([&] { return zawiera(out(), tekst) || !zyje(); }, limit);
    return zawiera(out(), tekst);
}

void Proces::sygnal(int sig) {
    if (zyje()) kill(pid_, sig);
}

std::string Proces::out() const { return czytaj(outPath_); }
std::string Proces::err() const { return czytaj(errPath_); }

bool serwerFirebird() { return !fbServer().empty(); }

namespace {
void polacz(zem::fb::Database& db, const std::string& name) {
    db.databaseName = name;
    db.params = {"user_name=sysdba", "password=" + fbSysdbaPassword(), "lc_ctype=WIN1250"};
    db.connect();
}
} // namespace

NemroSerwer nowaBazaNaSerwerze(bool kontrakt) {
    NemroSerwer s;
    s.path = kontrakt ? freshContractNemroDatabase() : freshNemroDatabase();
    s.name = fbServer() + ":" + s.path;
    {
        zem::fb::Database db;
        db.databaseName = s.path;
        db.params = {"user_name=sysdba", "password=", "lc_ctype=WIN1250"};
        db.connect();
        zem::fb::Transaction t(db, "T");
        t.start();
        zem::fb::Statement q(db, t);
        // The contract names no key of PARAMETRY.
        q.setSql(kontrakt ? "insert into PARAMETRY (NAME, WARTSTRING, IDREPKOPIE) values ("
                            "'C_KNF_SYSDBA_PASSWORD', :P, GEN_ID(BAZA_NR, 0))"
                          : "insert into PARAMETRY (IDPARAMETRY, NAME, WARTSTRING, IDREPKOPIE) "
                            "values (1, 'C_KNF_SYSDBA_PASSWORD', :P, GEN_ID(BAZA_NR, 0))");
        q.setParam("P", fbSysdbaPassword());
        q.execute();
        t.commit();
    }
    setenv("ISC_PASSWORD", fbSysdbaPassword().c_str(), 1);
    runOrDie(std::string(ZEM_SOURCE_DIR) + "/scripts/nemro-db add-planer " + fbServer() + " '" +
             s.path + "'");
    unsetenv("ISC_PASSWORD");
    return s;
}

void NemroSerwer::sql(const std::string& statement, const std::vector<zem::Value>& params) const {
    zem::fb::Database db;
    polacz(db, name);
    zem::fb::Transaction t(db, "T");
    t.start();
    zem::fb::Statement q(db, t);
    q.setSql(statement);
    for (size_t i = 0; i < params.size() && i < q.paramNames().size(); ++i)
        q.setParam(q.paramNames()[i], params[i]);
    q.execute();
    t.commit();
}

zem::Value NemroSerwer::wartosc(const std::string& query) const {
    zem::fb::Database db;
    polacz(db, name);
    zem::fb::Transaction t(db, "T");
    t.start();
    zem::fb::Statement q(db, t);
    q.setSql(query);
    q.open();
    zem::Value v = q.eof() ? zem::Value() : q.field(size_t{0});
    t.commit();
    return v;
}

void prywatnyKatalogOkien() {
    std::string dir = tempDir() + "/okna";
    mkdir(dir.c_str(), 0700);
    setenv("ZEM_RUNTIME_DIR", dir.c_str(), 1);
}

std::string sciezkaWorkera() { return ZEM_WORKER_PATH; }
std::string sciezkaZemctl() { return ZEM_CTL_PATH; }

} // namespace zemtest
