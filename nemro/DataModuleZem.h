#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/base/DateTime.h"
#include "platform/firebird/Firebird.h"

namespace zem {

// The three parts of the Nemro database name from the command line, joined as they are: a
// server is named in the host part with its trailing ":"; an empty host means a local file.
struct NazwaBazyNemro {
    std::string host; // DBHOST
    std::string path; // DBPATH
    std::string file; // DBFILE
};
NazwaBazyNemro& nazwaBazyNemro();

// True between a completed connection of the data module and its disconnection.
bool Polaczony();

struct WynikBlokady {
    bool sukces = false;
    int idBlokady = 0;
    // The holder of a lock that is already there, as the lock procedure describes it.
    std::string operatorBlokady;  // OOPERATOR
    DateTime dataCzasBlokady = 0; // ODATACZASBLOKADY
    std::string opis;             // OOPIS
    // Why the lock procedure could not be called at all (empty when it answered).
    std::string blad;
};

// The statement that releases a lock by its key, the one thing the program knows of BLOKADY.
inline constexpr const char* kUsunBlokadeSql = "DELETE FROM BLOKADY WHERE IDBLOKADY=:ID";

// The one data module through which the program talks to the Nemro database: the connection,
// its transactions, the generic queries and one procedure component per Nemro procedure the
// stages call. Creating it connects as the database administrator.
class TDMZem {
public:
    // Connects at once unless told not to (the program connects separately so that it can go on
    // without a connection when the database cannot be reached).
    explicit TDMZem(bool polaczOdRazu = true);
    ~TDMZem();
    TDMZem(const TDMZem&) = delete;
    TDMZem& operator=(const TDMZem&) = delete;

    // Connects as SYSDBA with the password that the database stores. A failure names the
    // database, the user whose login failed and the database's own message.
    void Polacz();
    void Rozlacz();
    // Whether a connection announces itself to Nemro (a connection record, numbers of the
    // shared generator). The administrative commands only look, and a check before every run
    // must not leave a record of its own nor move the ids the run is given.
    bool OglaszajPolaczenie = true;
    void TestDB();

    // Whether a table of the connected database has a column, as its system tables say; asked
    // once per table and connection. What the program only wishes to show (a lock's holder, a
    // configuration's name) is read where the database has it; a run needs none of it.
    bool MaKolumne(const std::string& tabela, const std::string& kolumna);

    WynikBlokady ZalozBlokade(int typObiektu, int idObiektu, bool wlasnaTransakcja, int idSesji);
    void UsunBlokade(int idBlokady, bool wlasnaTransakcja);
    int GetIRes(const std::string& sql, int domyslna);
    // A lookup changes nothing, so a caller matching many operators may keep the transaction
    // open across them (zatwierdz false) and commit once: each commit is a round trip.
    int SzukajOperatora(const std::string& imieNazwisko, const std::string& login,
                        bool zatwierdz = true);
    void DodajWiadomosc(int idOperatora, int idTypu, int idAdresata, int idGrupy, int priorytet,
                        DateTime dataAktywacji, int idObiektu, const std::string& temat,
                        const std::string& tresc, int idTabeli, int idRodzaju);

    fb::Database BazaDanych;
    fb::Transaction Transaction;
    fb::Transaction TransactionR;
    fb::Transaction T_BLOKADY;

    fb::Statement QueryR;
    fb::Statement QueryW;
    fb::Statement Query;
    fb::StoredProc IBSP;
    fb::Statement IBSP_BeforeAfter;
    fb::StoredProc SP_ZALOZBLOKADE;
    fb::Statement Q_USUNBLOKADE;
    fb::StoredProc ibsp_SzukajOperatora;
    fb::StoredProc IBSP_DODAJWIADOMOSC;

    fb::StoredProc IBSPKH;
    fb::StoredProc IBSPTW;
    fb::StoredProc IBSPSM;
    fb::StoredProc IBSPTZ;
    fb::StoredProc IBSPSL;
    fb::Statement UpdateSlownik;
    fb::StoredProc IBSPAT;
    fb::StoredProc IBSPAK;
    fb::StoredProc IBSPFH;
    fb::StoredProc IBSPFD;
    fb::StoredProc IBSPFW;
    fb::StoredProc IBSPMH;
    fb::StoredProc IBSPMD;
    fb::StoredProc IBSPUMD;

private:
    void polaczZHaslem();
    void polaczRaz();

    std::map<std::string, std::set<std::string>> kolumny_;
};

// The command that starts a stopped local Firebird service (setting FirebirdStartCommand),
// split into words the way a shell would split plain and quoted words, but run without one.
std::vector<std::string> slowaPolecenia(const std::string& command);

} // namespace zem
