#pragma once

// The stages of an import run, and the state a family of stages hands on to the next. A stage
// reads the run's options, connections, caches and reports from the run (TThOptimaImp); what
// one stage leaves for another lives in the records below, never in the run itself.

#include <memory>
#include <vector>

#include "engine/EtapyImportu.h"
#include "engine/ImportCache.h"
#include "platform/odbc/Odbc.h"
#include "stages/TabelaEtapow.h"

namespace zem {

class TThOptimaImp;

// Warehouses, goods and stock: the run's warehouse list, which the goods, stock and document
// stages filter by; the statement that the warehouse and stock passes share; the goods stage's
// own statement, so that a single-goods import in the middle of another stage leaves that
// stage's rows alone and keeps its statement prepared from one goods item to the next.
struct TStanTowarow {
    std::unique_ptr<TMagazyny> Magazyny;
    std::unique_ptr<odbc::Statement> ZapytanieMagazynow;
    std::unique_ptr<odbc::Statement> ZapytanieTowarow;
};

// Contractors: the stage's own statement, so that a single-contractor import in the middle of a
// document stage leaves that stage's statements alone and keeps its own prepared from one
// lookup to the next.
struct TStanKontrahentow {
    std::unique_ptr<odbc::Statement> Zapytanie;
};

// Invoices: what the header stage leaves for the lines, payments and removal stages (the
// highest Optima document it read, the Nemro default contractor of receipts, -1 without one,
// the settlement totals of the Optima documents) and the invoice stages' own statements, kept
// apart from the single contractor and goods imports they call between their rows.
struct TStanFaktur {
    int MaxIdFaktury = 0;
    int IdKontrahentaParagonow = -1;
    std::unique_ptr<TStringFloatCache> SumyWplat;
    std::unique_ptr<odbc::Statement> ZapytanieFaktur;
    std::unique_ptr<odbc::Statement> ZapytanieSumWplat;
};

// Warehouse documents: the highest Optima document the header stage read, which bounds the line
// stage, and the one statement of the three document stages, their own because the single
// contractor and goods imports they call run between their rows.
struct TStanDokMag {
    int MaxIdDokMag = 0;
    std::unique_ptr<odbc::Statement> Zapytanie;
};

// Every stage of a run; each lives in its own file under stages/.
class TEtapy : public TEtapyImportu {
public:
    explicit TEtapy(TThOptimaImp& watek) : w(watek) {}

    std::vector<TKrokImportu> Kroki(int tryb) override;
    std::vector<const TOpisEtapu*> Opisy() const override;
    void ZamknijZapytania() override;
    // The work of a step of the table.
    std::function<void()> Praca(Krok krok);

    void ImportujMagazyny();
    void KojarzOperatorow();
    void OznaczArchiwalneTowary();
    // The goods pass (-1), or the one goods item idTowaru imported on the spot for another
    // stage; gives its Nemro id (-1: none).
    int ImportujTowary(int idTowaru);
    void ImportujZdjeciaOpisy();
    void ImportujStanyMagazynowe();
    // The contractors pass (-1), or the one contractor imported on the spot; as ImportujTowary.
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

    // A run whose warehouses stage did not run (goods only) gets its warehouse list here: the
    // active Optima warehouses that MagazynDef selects, read without writing to Nemro. Nothing
    // happens when the list exists.
    void ZapewnijMagazyny();

    TThOptimaImp& w;
    TStanTowarow Towary;
    TStanKontrahentow Kontrahenci;
    TStanFaktur Faktury;
    TStanDokMag DokMag;
};

// Each step's work, from its own file.
#define ZEM_PRACA(k) void Wykonaj##k(TEtapy& e);
ZEM_KROKI(ZEM_PRACA)
#undef ZEM_PRACA

} // namespace zem
