#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Komunikaty.h"
#include "host/Konfiguracja.h"
#include "nemro/DataModuleZem.h"
#include "platform/messages/Window.h"

namespace zem {

class TDMZem;
class TDMImportOptima;
class TThOptimaImp;

// The next planned run: the later of the planned date and now, plus the interval.
DateTime NastepnyImport(DateTime dataNastepnego, DateTime interwal, DateTime teraz);

// The reports of a run travel to the controller window as window messages.
class KanalOkien : public KanalSterownika {
public:
    bool wyslij(uint32_t okno, uint32_t komunikat, int64_t wParam, int64_t lParam,
                const std::string* atom) override;
    bool poczta(uint32_t okno, uint32_t komunikat, int64_t wParam, int64_t lParam) override;
};

// The worker's hidden main window: the requests of the controller, the configuration of a run,
// the start and the close of a run.
class TZemOptimaMain {
public:
    TZemOptimaMain(messages::Window& okno, TDMZem& dmZem, TDMImportOptima& dmOptima,
                   bool trybDiagnostyczny, bool widoczne);

    int64_t Obsluz(const messages::Message& m);

    // Start and close of a run.
    int64_t StartImportu(int tryb, uint32_t oknoSterujace);
    void ZamknijImport();
    // Closes the window unless it holds an import thread; true when it closed.
    bool Zamknij();
    // SIGTERM, SIGINT or SIGHUP sent to the worker: a running import is asked to stop as the
    // controller's termination request asks it; with no import running the worker ends,
    // releasing what a finished run still holds.
    void Sygnal(int sygnal);

    void Memo(const std::string& linia);

    TOpcjeGImp Opcje;
    std::shared_ptr<TThOptimaImp> Watek;
    bool StartNieudany = false;
    // Why no run can start in this process (the settings, the Nemro connection); the start
    // request reports it, and it is the only report of it.
    std::string BladStartu;
    // What the last configuration request met: its failure, or no row of that key.
    std::string BladKonfiguracji;
    bool BrakKonfiguracji = false;
    // The import thread is working (resumed, its end not yet handled).
    bool ImportTrwa = false;
    // This worker took the lock and recorded the run, and has not released them yet.
    bool RunZapisany = false;
    // The answer of the lock procedure at the last start, with the holder of a refused lock.
    WynikBlokady Blokada;
    std::string TekstPlikuKonfiguracji;
    bool PlikKonfiguracji = false;
    bool ListaOddzialow = false;
    bool TrybDiagnostyczny = false;
    bool Widoczne = false;

private:
    void poZakonczeniu(const std::shared_ptr<TThOptimaImp>& watek);

    messages::Window& okno_;
    TDMZem& dmZem_;
    TDMImportOptima& dmOptima_;
    std::shared_ptr<KanalOkien> kanal_ = std::make_shared<KanalOkien>();
};

} // namespace zem
