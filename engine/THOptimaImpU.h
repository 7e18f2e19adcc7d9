#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "engine/FppCS_Unit.h"
#include "engine/ImportCache.h"
#include "platform/odbc/Odbc.h"

namespace zem {

class TDMZem;

// One import run: a thread that writes the run header, tests the Optima connection, finds the
// server's version, calls the whole-run "before" hook and runs the stages that the run mode and
// the options select, then hands the end of the run over to the main thread.
class TThOptimaImp : public TFppCS, public std::enable_shared_from_this<TThOptimaImp> {
public:
    using DoWatkuGlownego = std::function<void(std::function<void()>)>;

    TThOptimaImp(int trybUruchomienia, uint32_t oknoSterujace,
                 std::shared_ptr<KanalSterownika> kanal, TDMZem& dmZem, odbc::Database& dbOptima,
                 odbc::Database& dbOptimaKonf);
    ~TThOptimaImp() override;

    // Starts the thread; when it is done, PoZakonczeniu runs through the given hand-over into
    // the main thread.
    void Resume(DoWatkuGlownego doWatkuGlownego);
    bool Started() const { return watek_.joinable(); }

    void Execute();
    void PoZakonczeniu();

    // Services of the stages.
    void OtworzZapytanie(odbc::Statement& q, const std::string& tytul, const std::string& wciecie);
    std::pair<int, std::string> WykonajBefore(int indeks);
    std::pair<int, std::string> WykonajAfter(int indeks);
    void LogDebug(const std::string& tekst);

    // The stages; each lives in its own file under stages/.
    void ImportujMagazyny();
    void KojarzOperatorow();
    void OznaczArchiwalneTowary();
    int ImportujTowary(int idTowaru);
    void ImportujZdjeciaOpisy();
    void ImportujStanyMagazynowe();
    int ImportujKontrahentow(int idKontrahenta);
    void OznaczArchiwalnychKontrahentow();
    void ImportujKontakty();
    void UsunFakturyUsunietychKontrahentow();
    void ImportujNaglowkiFaktur();
    void ImportujPozycjeFaktur();
    void ImportujWplatyFaktur();
    void KontrolujWplaty();
    void UsunSkasowaneFaktury();
    void UsunUsunietePozycje();
    void ImportujNaglowkiDokMag();
    void ImportujPozycjeDokMag();

    TDMZem& dmZem;
    odbc::Database& dbOptima;
    odbc::Database& dbOptimaKonf;
    TImportCache Cache;
    std::unique_ptr<TMagazyny> Magazyny;
    std::unique_ptr<TStringFloatCache> SumyWplat;
    DateTime DataOdImportu = 0;
    // General-purpose queries on the company database, and the operators query on the
    // configuration database (only when it is in use).
    std::array<std::unique_ptr<odbc::Statement>, 5> Zapytania;
    std::unique_ptr<odbc::Statement> ZapytanieOperatorzy;
    bool DebugImportu = false;
    bool InnyImportTrwa = false;
    // Working field of the invoice headers stage.
    int OstatniaFaktura = -1;

private:
    std::pair<int, std::string> wykonajHak(const char* rodzaj, const char* slowo, int indeks);
    bool etap(uint32_t kod, const std::function<void()>& praca);
    void pelnyImport();
    void zamknijZapytania();

    std::thread watek_;
};

// The suffixes of the hook procedures, by hook index.
const char* SufiksHaka(int indeks);

} // namespace zem
