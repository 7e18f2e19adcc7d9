/*
 * Turns window messages and process signals into the life of one import: configuration requests
 * fill Opcje, a start request goes to StartImportu, and the end and close requests release the run
 * and quit the window. Watek ties these together, because Zamknij refuses to quit while it is set;
 * TERMINATED therefore has to be handled before CLOSE can end the worker. KanalOkien carries
 * messages the other way, to the controller.
 */
#include "host/MainForm.h"

#include <iostream>

#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "optima/DMImportOptimaU.h"

namespace zem {

// The result tells whether the message was delivered, not what the receiver answered. A null atom
// leaves the message without a text, which differs from an empty one.
bool KanalOkien::wyslij(uint32_t okno, uint32_t komunikat, int64_t wParam, int64_t lParam,
                        const std::string* atom) {
    messages::Message m{komunikat, wParam, lParam, {}};
    if (atom) m.text = *atom;
    return messages::sendMessage(okno, m).delivered();
}

bool KanalOkien::poczta(uint32_t okno, uint32_t komunikat, int64_t wParam, int64_t lParam) {
    return messages::postMessage(okno, {komunikat, wParam, lParam, {}});
}

TZemOptimaMain::TZemOptimaMain(messages::Window& okno, TDMZem& dmZem, TDMImportOptima& dmOptima,
                               bool trybDiagnostyczny, bool widoczne)
    : TrybDiagnostyczny(trybDiagnostyczny), Widoczne(widoczne), okno_(okno), dmZem_(dmZem),
      dmOptima_(dmOptima) {}

// Silent outside diagnostic mode; a visible worker repeats the line on standard output.
void TZemOptimaMain::Memo(const std::string& linia) {
    if (!TrybDiagnostyczny) return;
    std::cerr << linia << std::endl;
    if (Widoczne) std::cout << linia << std::endl;
}

int64_t TZemOptimaMain::Obsluz(const messages::Message& m) {
    switch (m.number) {
    case msg::INIPLIK:
        Memo("INIPLIK");
        TekstPlikuKonfiguracji = m.text.value_or("");
        PlikKonfiguracji = m.wParam == 1;
        Memo(TekstPlikuKonfiguracji);
        return msg::WYNIK_OK;
    case msg::INI:
        Memo("INI");
        // Cleared first, so that a failure of an earlier request does not count against this one.
        BladKonfiguracji.clear();
        BrakKonfiguracji = false;
        // Without the settings or the Nemro connection there is nothing to read; the start
        // request names the cause.
        if (!BladStartu.empty()) return 0;
        try {
            WczytajKonfiguracje(Opcje, static_cast<int>(m.wParam), static_cast<int>(m.lParam),
                                *dmOptima_.ibqKONFIMPORT);
            // WczytajKonfiguracje does not report a missing row, hence the separate count. If
            // either call throws, this stays false and BladKonfiguracji holds the cause instead.
            BrakKonfiguracji =
                dmZem_.GetIRes(
                    fmt::format("select count(*) from KONFIMPORT where IDKONFIMPORT = {}",
                                static_cast<int>(m.lParam)),
                    0) == 0;
        } catch (const std::exception& e) {
            // Reported once, by the start request that cannot go on without it.
            BladKonfiguracji = e.what();
        }
        return 0;
    case msg::START:
        return StartImportu(static_cast<int>(m.wParam), static_cast<uint32_t>(m.lParam));
    case msg::TERMINATE:
        Memo("TERMINATE");
        // Only a request to stop: Watek stays set until TERMINATED arrives.
        if (Watek) Watek->Terminate();
        return 0;
    case msg::TERMINATED:
        Memo("TERMINATED");
        Watek.reset();
        return 0;
    case msg::CLOSE:
        Memo("CLOSE");
        try {
            // The run is released before the window may quit; if that throws, Zamknij is skipped
            // and the window stays open.
            ZamknijImport();
            Zamknij();
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
        }
        return 0;
    case msg::LPODDZIALU:
        Memo("LPODDZIALU");
        ListaOddzialow = m.wParam == 1;
        Memo(ListaOddzialow ? "1" : "0");
        return msg::WYNIK_OK;
    default:
        return 0;
    }
}

bool TZemOptimaMain::Zamknij() {
    if (Watek) return false;
    okno_.quit();
    return true;
}

void TZemOptimaMain::Sygnal(int sygnal) {
    Memo(fmt::format("SYGNAŁ {}", sygnal));
    // Watek alone is not enough, since a finished thread stays referenced until TERMINATED. In
    // that case it is dropped here and the worker quits, even when releasing the run fails.
    if (Watek && ImportTrwa) {
        Watek->Terminate();
        return;
    }
    Watek.reset();
    if (RunZapisany) {
        try {
            ZamknijImport();
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
        }
    }
    okno_.quit();
}

void TZemOptimaMain::poZakonczeniu(const std::shared_ptr<TThOptimaImp>& watek) {
    // A controller that no longer takes the end report cannot close this worker either: the
    // worker releases what the run holds and ends by itself instead of waiting for ever.
    if (!watek->KoniecDostarczony() && !messages::isWindow(watek->OknoSterujace)) {
        std::cerr << "Okno sterujące nie istnieje; import kończy pracę." << std::endl;
        // The comparison leaves a different thread in place, and Zamknij below then refuses to
        // quit.
        if (Watek == watek) Watek.reset();
        try {
            ZamknijImport();
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
        }
        Zamknij();
    }
}

} // namespace zem
