// The start and the close of a run: the Optima connection, the server's clock, the run's dates
// in KONFIMPORT, the run lock, and the import thread.
#include <iostream>

#include "engine/THOptimaImpU.h"
#include "host/MainForm.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/Text.h"

namespace zem {

DateTime NastepnyImport(DateTime dataNastepnego, DateTime interwal, DateTime teraz) {
    return (teraz > dataNastepnego ? teraz : dataNastepnego) + interwal;
}

int64_t TZemOptimaMain::StartImportu(int tryb, uint32_t oknoSterujace) {
    Memo("START");
    int64_t wynik = -1;
    try {
        dmOptima_.Polacz(Opcje);
        Memo("BAZA OK");
        auto watek = std::make_shared<TThOptimaImp>(tryb, oknoSterujace, kanal_, dmZem_,
                                                    dmOptima_.dbOptima, dmOptima_.dbOptimaKonf);
        Watek = watek;
        watek->NumerOddzialu = Opcje.IdOddzialu;

        Opcje.CzasStartu = nowLocal();
        auto& qu = dmOptima_.quPytanie;
        qu.close();
        qu.setSql(" SELECT GetDate() as DataCzas");
        qu.open();
        Opcje.CzasStartu = qu.field("DataCzas").asDateTime();
        Memo("CZAS SERWERA: " + dateTimeToStr(Opcje.CzasStartu));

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
        try {
            if (!t1.active()) t1.start();
            ib.execute();
            t1.commit();
            Memo("CZAS SERWERA ZAPISANO DO BAZY DANYCH");
        } catch (const std::exception&) {
            if (t1.active()) {
                try {
                    t1.rollback();
                } catch (...) {
                }
            }
            StartNieudany = true;
            watek->Terminate();
        }

        WynikBlokady blokada = dmZem_.ZalozBlokade(105, Opcje.IdKonfImport, true, Opcje.IdSesji);
        Opcje.IdBlokady = blokada.idBlokady;
        if (!blokada.sukces) {
            StartNieudany = true;
            watek->Terminate();
        }
        wynik = Opcje.IdBlokady;
        qu.close();

        watek->opcje = Opcje;
        watek->InnyImportTrwa = StartNieudany;
        watek->Resume([this, w = std::weak_ptr<TThOptimaImp>(watek)](std::function<void()> koniec) {
            // The end of the run belongs to the main thread.
            okno_.postTask([this, w, koniec = std::move(koniec)] {
                koniec();
                if (auto s = w.lock()) poZakonczeniu(s);
            });
        });
        Memo("START_");
    } catch (const std::exception& e) {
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
    if (!StartNieudany && dmOptima_.ibqPytanie) {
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
    }
    Memo("CLOSE");
}

} // namespace zem
