#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/Komunikaty.h"
#include "engine/OpcjeImportu.h"
#include "platform/base/DateTime.h"

namespace zem {

// Milliseconds of a monotonic clock, wrapping at 32 bits like the original tick count.
uint32_t GetTickCount();

// The reporting base of an import run: the run log and rejected records, reports to the
// controller window, progress, the import-since date, the log files and the end of the run.
class TFppCS {
public:
    TFppCS(std::shared_ptr<KanalSterownika> kanal, uint32_t oknoSterujace);
    virtual ~TFppCS() = default;

    void Loguj(const std::string& tekst);
    void DodajDoLogu(const std::string& tekst);
    void LogujSzczegoly(const std::string& tekst);
    void LogujOdrzut(const std::string& tekst);
    void ZglosBlad(const std::string& tekst);
    void UstawPostep(int start, int razem);
    void KrokPostepu();
    DateTime DataOd(int okres) const;
    void ZapiszLog(bool poEtapie);
    // Main thread, after the run: the log files and the end report.
    void ZakonczImport();

    // Asks the run to stop; the run checks the flag between stages and rows.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Whether the controller took the end report; a controller that has gone away cannot.
    bool KoniecDostarczony() const { return koniecDostarczony_; }
    // The tick of the run's last sign of life: a report or a row.
    uint32_t OstatniRuch() const { return ostatniRuch_.load(); }

    // The log file names for the branch and the moment given.
    std::string PlikLogu(bool poEtapie, DateTime teraz) const;
    std::string KatalogLogow() const;

    TOpcjeGImp opcje;
    int TrybUruchomienia = 0;
    uint32_t OknoSterujace = 0;
    bool TrybSterownika = true;
    int ZrodloDanych = 200;
    int NumerOddzialu = -1;
    std::vector<std::string> ListaLogu;
    std::vector<std::string> ListaOdrzutow;
    uint32_t TickStartu = 0;
    // The clock of the run; tests set it.
    DateTime (*zegar)() = nowLocal;

protected:
    bool wyslijAtom(uint32_t komunikat, const std::string& tekst);
    bool wyslij(uint32_t komunikat, int64_t w, int64_t l);
    bool poczta(uint32_t komunikat, int64_t w, int64_t l);
    void dopiszDebug(const std::string& tekst) const;

    std::shared_ptr<KanalSterownika> kanal_;
    std::atomic<bool> terminated_{false};
    std::atomic<uint32_t> ostatniRuch_{GetTickCount()};
    std::unordered_set<std::string> odrzuty_;
    int pozycja_ = 0, razem_ = 0, krok_ = 0;
    bool listyZwolnione_ = false;
    bool koniecWyslany_ = false;
    bool koniecDostarczony_ = false;
};

// The run time as the log shows it: hours, minutes and seconds of two digits at least, then the
// milliseconds as a plain number (3 minutes 7.045 seconds give 00:03:07.45).
std::string CzasPracy(uint32_t milisekundy);

// Writes the lines as a Windows-1250 text with CR LF line ends, replacing the file in one step
// (a new file renamed over the old) so that a crash never leaves half a log behind.
void ZapiszPlikTekstowy(const std::string& sciezka, const std::vector<std::string>& linie);
// The same text added at the end of the file (created when missing), in one write.
void DopiszPlikTekstowy(const std::string& sciezka, const std::vector<std::string>& linie);

} // namespace zem
