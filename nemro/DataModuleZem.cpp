#include "nemro/DataModuleZem.h"

#include <chrono>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <fmt/format.h>

#include "nemro/InitConnectionUnit.h"
#include "nemro/PassDMUnit.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Files.h"
#include "platform/base/Settings.h"
#include "platform/base/Text.h"

extern char** environ;

namespace zem {

namespace {
bool g_polaczony = false;

// Starts the command without a shell and without waiting; a thread of its own reaps it.
void uruchomBezCzekania(const std::vector<std::string>& words) {
    if (words.empty()) return;
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}
} // namespace

NazwaBazyNemro& nazwaBazyNemro() {
    static NazwaBazyNemro n;
    return n;
}

bool Polaczony() {
    return g_polaczony;
}

std::vector<std::string> slowaPolecenia(const std::string& command) {
    std::vector<std::string> words;
    std::string cur;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < command.size())
                cur += command[++i];
            else
                cur += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            cur += command[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(cur);
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(cur);
    return words;
}

TDMZem::TDMZem(bool polaczOdRazu)
    : Transaction(BazaDanych, "Transaction"), TransactionR(BazaDanych, "TransactionR"),
      T_BLOKADY(BazaDanych, "T_BLOKADY"), QueryR(BazaDanych, TransactionR),
      QueryW(BazaDanych, Transaction), Query(BazaDanych, Transaction),
      IBSP(BazaDanych, Transaction), IBSP_BeforeAfter(BazaDanych, Transaction),
      SP_ZALOZBLOKADE(BazaDanych, T_BLOKADY, "SP_ZALOZBLOKADE"),
      Q_USUNBLOKADE(BazaDanych, T_BLOKADY),
      ibsp_SzukajOperatora(BazaDanych, Transaction, "SP_SZUKAJOPERATORA"),
      IBSP_DODAJWIADOMOSC(BazaDanych, Transaction, "SP_DODAJWIADOMOSC"),
      IBSPKH(BazaDanych, Transaction, "SP_IMPORTUJKONTRAHENTA"),
      IBSPTW(BazaDanych, Transaction, "SP_IMPORTUJTOWAR"),
      IBSPSM(BazaDanych, Transaction, "SP_IMPORTUJSTANYMAG"),
      IBSPTZ(BazaDanych, Transaction, "SP_IMPORTUJTOWARYZDJECIA"),
      IBSPSL(BazaDanych, Transaction, "SP_WYDAJDODAJPOZYCJESLOWNIKA"),
      UpdateSlownik(BazaDanych, Transaction), IBSPAT(BazaDanych, Transaction, "SP_ARCHIWUM_TOWAR"),
      IBSPAK(BazaDanych, Transaction, "SP_ARCHIWUM_KONTRAHENT"),
      IBSPFH(BazaDanych, Transaction, "SP_IMPORTUJFAKHEAD"),
      IBSPFD(BazaDanych, Transaction, "SP_IMPORTUJFAKDETAIL"),
      IBSPFW(BazaDanych, Transaction, "SP_IMPORTUJFAKWPLATY"),
      IBSPMH(BazaDanych, Transaction, "SP_IMPORTUJMAGHEAD"),
      IBSPMD(BazaDanych, Transaction, "SP_IMPORTUJMAGDETAIL"),
      IBSPUMD(BazaDanych, Transaction, "SP_USUN_MAGDETAIL") {
    T_BLOKADY.setDefaultAction(fb::Transaction::DefaultAction::Rollback);
    Q_USUNBLOKADE.setSql(kUsunBlokadeSql);
    if (polaczOdRazu) Polacz();
}

TDMZem::~TDMZem() {
    try {
        Rozlacz();
    } catch (...) {
    }
}

void TDMZem::Polacz() {
    const auto& n = nazwaBazyNemro();
    Transaction.setParams({"read_committed", "rec_version", "wait"});
    try {
        polaczZHaslem();
    } catch (...) {
        std::string name = n.host + n.path + n.file;
        std::string command = Settings::instance().get("FirebirdStartCommand", "");
        bool local = name.rfind("127.0.0.1", 0) == 0 || upperAscii(name).rfind("LOCALHOST", 0) == 0;
        if (!local || trim(command).empty()) {
            g_polaczony = false;
            throw;
        }
        uruchomBezCzekania(slowaPolecenia(command));
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        try {
            // The stored password could not be read from a server that was not running.
            polaczZHaslem();
        } catch (...) {
            g_polaczony = false;
            throw;
        }
    }
}

void TDMZem::polaczZHaslem() {
    const auto& n = nazwaBazyNemro();
    std::string name = n.host + n.path + n.file;
    BazaDanych.params.clear();
    TPassDM& pass = TPassDM::instance();
    // On a server the SYSDBA login cannot succeed without the stored password, so the planer's
    // failure is the cause to report. An embedded database (no host) takes any password, and
    // the planer's name for it cannot be reached anyway.
    if (!pass.PobierzHaslo(n.host, n.path + n.file) && !n.host.empty())
        throw fb::Error(fmt::format("Nemro database {}, user planer: {}{}", name, pass.OpisBledu,
                                    WskazowkaPlanera(pass.KodBledu)),
                        pass.KodBledu, 0);
    BazaDanych.params = {"user_name=sysdba", "password=" + pass.HasloSYSDBA, "lc_ctype=WIN1250"};
    try {
        polaczRaz();
    } catch (const fb::Error& e) {
        throw fb::Error(fmt::format("Nemro database {}, user SYSDBA: {}{}", name, e.what(),
                                    WskazowkaSYSDBA(e.gdsCode())),
                        e.gdsCode(), e.sqlCode(), e.className() == "EIBClientError");
    }
}

void TDMZem::polaczRaz() {
    const auto& n = nazwaBazyNemro();
    kolumny_.clear();
    BazaDanych.databaseName = n.host + n.path + n.file;
    BazaDanych.connect();
    try {
        TestDB();
    } catch (...) {
        // A connection that fails its test is not kept.
        BazaDanych.disconnect();
        throw;
    }
    g_polaczony = true;
    if (OglaszajPolaczenie) InicjujPolaczenie(BazaDanych, "NEMRO Zem - DATA");
}

void TDMZem::Rozlacz() {
    BazaDanych.disconnect();
    kolumny_.clear();
    g_polaczony = false;
}

void TDMZem::TestDB() {
    RozpocznijTransakcje(TransactionR, "DataModuleZem.TestDB");
    QueryR.close();
    QueryR.setSql("select 1 from operator");
    QueryR.open();
    QueryR.close();
    ZatwierdzTransakcje(TransactionR, "DataModuleZem.TestDB");
}

bool TDMZem::MaKolumne(const std::string& tabela, const std::string& kolumna) {
    auto it = kolumny_.find(tabela);
    if (it == kolumny_.end()) {
        std::set<std::string> nazwy;
        fb::Transaction t(BazaDanych, "Kolumny",
                          {"read_committed", "rec_version", "nowait", "read"});
        fb::Statement q(BazaDanych, t);
        t.start();
        q.setSql("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                 "WHERE RDB$RELATION_NAME = :TABELA");
        q.setParam("TABELA", tabela);
        for (q.open(); !q.eof(); q.next()) nazwy.insert(q.field(size_t{0}).asString());
        q.close();
        t.commit();
        it = kolumny_.emplace(tabela, std::move(nazwy)).first;
    }
    return it->second.count(kolumna) != 0;
}

WynikBlokady TDMZem::ZalozBlokade(int typObiektu, int idObiektu, bool wlasnaTransakcja,
                                  int idSesji) {
    WynikBlokady w;
    try {
        if (wlasnaTransakcja) RozpocznijTransakcje(T_BLOKADY, "DataModule.ZalozBlokade");
        SP_ZALOZBLOKADE.setInput("ATYPOBIEKTU", typObiektu);
        SP_ZALOZBLOKADE.setInput("AIDOBIEKTU", idObiektu);
        SP_ZALOZBLOKADE.setInput("AIDSESJI", idSesji);
        SP_ZALOZBLOKADE.execute();
        // The other outputs describe the holder of an existing lock.
        w.idBlokady = SP_ZALOZBLOKADE.output("OIDBLOKADY").asInt();
        w.operatorBlokady = SP_ZALOZBLOKADE.output("OOPERATOR").asString();
        w.dataCzasBlokady = SP_ZALOZBLOKADE.output("ODATACZASBLOKADY").asDateTime();
        w.opis = SP_ZALOZBLOKADE.output("OOPIS").asString();
        if (wlasnaTransakcja) ZatwierdzTransakcje(T_BLOKADY, "DataModule.ZalozBlokade");
        w.sukces = w.idBlokady > 0;
    } catch (const std::exception& e) {
        if (wlasnaTransakcja) {
            try {
                WycofajTransakcje(T_BLOKADY, "DataModule.ZalozBlokade");
            } catch (...) {
            }
        }
        if (PlikIstnieje(programDirectory() + "debug.txt")) std::cerr << e.what() << std::endl;
        w.sukces = false;
        w.blad = e.what();
    }
    return w;
}

void TDMZem::UsunBlokade(int idBlokady, bool wlasnaTransakcja) {
    if (!g_polaczony) return;
    if (!BazaDanych.answers()) {
        Rozlacz();
        return;
    }
    if (idBlokady <= 0) return;
    try {
        if (wlasnaTransakcja) RozpocznijTransakcje(T_BLOKADY, "DataModule.UsunBlokade");
        Q_USUNBLOKADE.setParam("ID", idBlokady);
        Q_USUNBLOKADE.execute();
        if (wlasnaTransakcja) ZatwierdzTransakcje(T_BLOKADY, "DataModule.UsunBlokade");
    } catch (...) {
        if (wlasnaTransakcja) {
            try {
                WycofajTransakcje(T_BLOKADY, "DataModule.UsunBlokade");
            } catch (...) {
            }
        }
    }
}

int TDMZem::GetIRes(const std::string& sql, int domyslna) {
    int wynik = domyslna;
    QueryR.close();
    RozpocznijTransakcje(TransactionR, "TDM.GetIRes");
    try {
        QueryR.setSql(sql);
        QueryR.open();
        if (!QueryR.eof()) wynik = QueryR.field(size_t{0}).asInt();
        QueryR.close();
        ZatwierdzTransakcje(TransactionR, "TDM.GetIRes");
    } catch (...) {
        WycofajTransakcje(TransactionR, "TDM.GetIRes");
        throw;
    }
    return wynik;
}

int TDMZem::SzukajOperatora(const std::string& imieNazwisko, const std::string& login,
                            bool zatwierdz) {
    try {
        ibsp_SzukajOperatora.close();
        RozpocznijTransakcje(Transaction);
        ibsp_SzukajOperatora.setInput("AIMIENAZWISKO", cutChars(imieNazwisko, 121));
        ibsp_SzukajOperatora.setInput("AEXXLOGIN", cutChars(login, 30));
        ibsp_SzukajOperatora.setInput("AIDODDZIALU", 1);
        ibsp_SzukajOperatora.execute();
        int wynik = ibsp_SzukajOperatora.output("OID").asInt();
        if (zatwierdz) ZatwierdzTransakcje(Transaction);
        return wynik;
    } catch (...) {
        try {
            WycofajTransakcje(Transaction);
        } catch (...) {
        }
        return -1;
    }
}

void TDMZem::DodajWiadomosc(int idOperatora, int idTypu, int idAdresata, int idGrupy, int priorytet,
                            DateTime dataAktywacji, int idObiektu, const std::string& temat,
                            const std::string& tresc, int idTabeli, int idRodzaju) {
    auto& sp = IBSP_DODAJWIADOMOSC;
    sp.close();
    sp.setInput("AIDOPERATORA", idOperatora);
    sp.setInput("AIDTYPU", idTypu);
    sp.setInput("AIDADRESATA", idAdresata);
    sp.setInput("AIDGRUPY", idGrupy);
    sp.setInput("APRIORYTET", priorytet);
    sp.setInput("ADATAAKTYWACJI", Value::dateTime(dataAktywacji));
    sp.setInput("AIDOBIEKTU", idObiektu);
    sp.setInput("ATEMAT", temat);
    sp.setInput("ATRESC", tresc);
    sp.setInput("AIDTABELI", idTabeli);
    sp.setInput("AIDRODZAJU", idRodzaju);
    sp.execute();
}

} // namespace zem
