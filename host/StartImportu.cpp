// The start and the close of a run: the Optima connection, the server's clock, the run's dates
// in KONFIMPORT, the run lock, and the import thread.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "host/MainForm.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/Error.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"

namespace zem {

namespace {

// A run whose log cannot be written finds out only when it first saves its log, after a stage
// has already written to Nemro; so the start request tries the directory first. An empty name
// leaves the files in the current directory, as it always did.
void SprawdzKatalogLogow(const std::string& katalog) {
    if (trim(katalog).empty()) return;
    struct stat st {};
    if (::stat(katalog.c_str(), &st) != 0)
        throw Error(fmt::format("the log directory {} (KATALOG1) cannot be used: {}", katalog,
                                std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        throw Error(fmt::format("the log directory {} (KATALOG1) is not a directory", katalog));
    // A file made and removed again: the only test that a read-only mount, the permissions and
    // the process's own rights all pass.
    std::string wzor = katalog + (katalog.back() == '/' ? "" : "/") + ".zemoptima-proba-XXXXXX";
    int fd = ::mkstemp(wzor.data());
    if (fd < 0)
        throw Error(fmt::format("the log directory {} (KATALOG1) is not writable: {}", katalog,
                                std::strerror(errno)));
    ::close(fd);
    ::unlink(wzor.c_str());
}

std::string jednaLinia(std::string t) {
    for (char& c : t)
        if (c == '\r' || c == '\n') c = ' ';
    return t;
}

// A refused start says on standard error who holds the configuration, on one line.
void ZglosOdmoweBlokady(int idKonfImport, const WynikBlokady& b) {
    if (!b.blad.empty()) {
        std::cerr << "zemoptima: the run lock of configuration " << idKonfImport
                  << " could not be taken (SP_ZALOZBLOKADE): " << jednaLinia(b.blad) << std::endl;
        return;
    }
    // The holder as the lock procedure describes it: the one account of it that every Nemro
    // database gives.
    std::string kto = trim(b.opis);
    if (!trim(b.operatorBlokady).empty())
        kto += (kto.empty() ? "by " : ", by ") + trim(b.operatorBlokady);
    if (b.dataCzasBlokady != 0)
        kto += (kto.empty() ? "since " : " since ") +
               formatDateTime("yyyy-mm-dd hh:nn:ss", b.dataCzasBlokady);
    std::cerr << "zemoptima: configuration " << idKonfImport << " is locked by another import"
              << (kto.empty() ? "" : ": " + jednaLinia(kto)) << std::endl;
}

} // namespace

DateTime NastepnyImport(DateTime dataNastepnego, DateTime interwal, DateTime teraz) {
    return (teraz > dataNastepnego ? teraz : dataNastepnego) + interwal;
}

int64_t TZemOptimaMain::StartImportu(int tryb, uint32_t oknoSterujace) {
    Memo("START");
    int64_t wynik = -1;
    std::shared_ptr<TThOptimaImp> watek;
    try {
        // Whatever stopped the process or its configuration request is the cause to report, not
        // what fails after it for want of it.
        if (!BladStartu.empty()) throw Error(BladStartu);
        if (!BladKonfiguracji.empty()) throw Error(BladKonfiguracji);
        if (BrakKonfiguracji) {
            const auto& n = nazwaBazyNemro();
            throw Error(fmt::format("no KONFIMPORT row {} in {}{}{}", Opcje.IdKonfImport, n.host,
                                    n.path, n.file));
        }
        try {
            dmOptima_.Polacz(Opcje);
        } catch (const odbc::Error& e) {
            // The driver's message alone does not say which data source failed nor where its
            // name came from, and a configuration names two.
            bool serwer = !dmOptima_.dbOptima.connected();
            throw odbc::Error(fmt::format("Optima data source \"{}\" (KONFIMPORT.{}): {}",
                                          serwer ? Opcje.Serwer : Opcje.Sciezka,
                                          serwer ? "SERWER" : "SCIEZKA", e.what()),
                              e.sqlState(), e.nativeCode());
        }
        Memo("BAZA OK");
        watek = std::make_shared<TThOptimaImp>(tryb, oknoSterujace, kanal_, dmZem_,
                                               dmOptima_.dbOptima, dmOptima_.dbOptimaKonf);
        watek->UstawEtapy(std::make_unique<TEtapy>(*watek));
        Watek = watek;
        watek->NumerOddzialu = Opcje.IdOddzialu;

        Opcje.CzasStartu = nowLocal();
        auto& qu = dmOptima_.quPytanie;
        qu.close();
        qu.setSql(" SELECT GetDate() as DataCzas");
        qu.open();
        Opcje.CzasStartu = qu.field("DataCzas").asDateTime();
        Memo("CZAS SERWERA: " + dateTimeToStr(Opcje.CzasStartu));

        SprawdzKatalogLogow(Opcje.KatalogLogow);

        fb::Transaction& t1 = *dmOptima_.IBTransaction1;
        if (t1.active()) t1.commit();
        DateTime nastepny = NastepnyImport(Opcje.DataNastepnego, Opcje.InterwalAutoImp, nowLocal());
        auto& ib = *dmOptima_.ibqPytanie;
        ib.close();
        ib.setSql("UPDATE KONFIMPORT SET \n"
                  "  DATAOSTATNIEGO   = :aDATAOSTATNIEGO, \n"
                  "  DATANASTEPNEGO   = :aDATANASTEPNEGO, \n"
                  "  DATAURUCHOMIENA  = :aDATAURUCHOMIENA \n"
                  "WHERE IdKonfImport = :aIdKonfImport");
        ib.setParam("aDATAOSTATNIEGO", Value::dateTime(nowLocal()));
        ib.setParam("aDATANASTEPNEGO", Value::dateTime(nastepny));
        ib.setParam("aDATAURUCHOMIENA", Value::dateTime(nowLocal()));
        ib.setParam("aIdKonfImport", Opcje.IdKonfImport);
        StartNieudany = false;

        // The lock comes first: a run that another import turns away must not move the dates
        // of the schedule for a run that never ran.
        Blokada = dmZem_.ZalozBlokade(105, Opcje.IdKonfImport, true, Opcje.IdSesji);
        Opcje.IdBlokady = Blokada.idBlokady;
        if (!Blokada.sukces) {
            ZglosOdmoweBlokady(Opcje.IdKonfImport, Blokada);
            StartNieudany = true;
            watek->Terminate();
        } else {
            try {
                if (!t1.active()) t1.start();
                ib.execute();
                t1.commit();
                Memo("CZAS SERWERA ZAPISANO DO BAZY DANYCH");
            } catch (const std::exception& e) {
                std::cerr << "zemoptima: the run of configuration " << Opcje.IdKonfImport
                          << " could not be recorded in KONFIMPORT: " << jednaLinia(e.what())
                          << std::endl;
                if (t1.active()) {
                    try {
                        t1.rollback();
                    } catch (...) {
                    }
                }
                // The close request releases nothing after a failed start, so the lock this
                // start took goes now or never.
                dmZem_.UsunBlokade(Opcje.IdBlokady, true);
                StartNieudany = true;
                watek->Terminate();
            }
        }
        RunZapisany = !StartNieudany;
        wynik = Opcje.IdBlokady;
        qu.close();

        watek->opcje = Opcje;
        watek->InnyImportTrwa = StartNieudany;
        watek->Resume([this, w = std::weak_ptr<TThOptimaImp>(watek)](std::function<void()> koniec) {
            // The end of the run belongs to the main thread.
            okno_.postTask([this, w, koniec = std::move(koniec)] {
                koniec();
                if (auto s = w.lock()) {
                    if (Watek == s) ImportTrwa = false;
                    poZakonczeniu(s);
                }
            });
        });
        ImportTrwa = true;
        Memo("START_");
    } catch (const std::exception& e) {
        // A thread that never ran holds nothing; keeping it would keep the window from closing.
        if (watek && !watek->Started() && Watek == watek) Watek.reset();
        std::string tekst = e.what();
        // One line for the controller: CR LF pairs, and the lone line ends of this platform's
        // messages, become one blank each.
        for (size_t p; (p = tekst.find("\r\n")) != std::string::npos;) tekst.replace(p, 2, " ");
        for (char& c : tekst)
            if (c == '\r' || c == '\n') c = ' ';
        tekst = cutChars(tekst, 250);
        messages::Message m{msg::BLAD, 0, static_cast<int64_t>(lengthChars(tekst)), tekst};
        messages::sendMessage(oknoSterujace, m);
    }
    return wynik;
}

void TZemOptimaMain::ZamknijImport() {
    // Without a Nemro connection this worker never took anything there to release.
    if (!StartNieudany && dmOptima_.ibqPytanie && Polaczony()) {
        auto& ib = *dmOptima_.ibqPytanie;
        fb::Transaction& t1 = *dmOptima_.IBTransaction1;
        ib.close();
        ib.setSql("UPDATE KONFIMPORT SET JESTURUCHOMIONY  = null \n"
                  "WHERE IdKonfImport = :aIdKonfImport");
        ib.setParam("aIdKonfImport", Opcje.IdKonfImport);
        try {
            if (!t1.active()) t1.start();
            ib.execute();
            t1.commit();
        } catch (...) {
            if (t1.active()) {
                try {
                    t1.rollback();
                } catch (...) {
                }
            }
            throw;
        }
        dmZem_.UsunBlokade(Opcje.IdBlokady, true);
        RunZapisany = false;
    }
    Memo("CLOSE");
}

} // namespace zem
