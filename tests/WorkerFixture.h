#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace zemtest {

// A program of the project run as a child process, its output in files.
class Proces {
public:
    explicit Proces(std::vector<std::string> argv);
    ~Proces();
    // Waits for the end (killing the process after the limit); the exit code, or -1 when killed.
    int czekaj(std::chrono::seconds limit = std::chrono::seconds(90));
    // Waits until the standard output holds the text; false when the process ended or the limit
    // passed first.
    bool czekajNa(const std::string& tekst, std::chrono::seconds limit = std::chrono::seconds(60));
    void sygnal(int sig);
    bool zyje();
    std::string out() const;
    std::string err() const;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int status_ = 0;
    bool skonczony_ = false;
    std::string outPath_, errPath_;
};

// A fresh reference Nemro database, reached through the private Firebird server of
// scripts/test with the SYSDBA password stored in it and the planer login added, as a
// production database is. Statements run through the server too.
struct NemroSerwer {
    std::string path;
    std::string name; // host/port:path
    void sql(const std::string& statement, const std::vector<zem::Value>& params = {}) const;
    zem::Value wartosc(const std::string& query) const;
};
// A fixture's Nemro database and the readings its tests make of it: the first column of the
// first row of a query (a null when there is no row).
struct BazaNemro {
    NemroSerwer nemro;
    zem::Value wartosc(const std::string& sql) const { return nemro.wartosc(sql); }
    int liczba(const std::string& sql) const { return wartosc(sql).asInt(); }
    std::string tekst(const std::string& sql) const { return wartosc(sql).asString(); }
};
bool serwerFirebird();
// kontrakt: the database of nothing but what the program names (freshContractNemroDatabase).
NemroSerwer nowaBazaNaSerwerze(bool kontrakt = false);

// The runtime directory of this test process (the worker inherits it).
void prywatnyKatalogOkien();

std::string sciezkaWorkera();
std::string sciezkaZemctl();

} // namespace zemtest
