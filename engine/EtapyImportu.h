#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace zem {

// The run modes a step takes part in.
inline constexpr uint32_t kTrybPelny = 1;       // 550: the full run
inline constexpr uint32_t kTrybTowary = 2;      // 502: goods alone
inline constexpr uint32_t kTrybKontrahenci = 4; // 503: contractors and contact persons
inline constexpr uint32_t kTrybFaktury = 8;     // 510: invoices

// A bit of the configuration's import options (OPCJEIMPORTU).
constexpr uint32_t Opcja(int bit) {
    return 1u << bit;
}

// What a step of a run is, apart from its work: a row of the stages library's table of stages.
struct TOpisEtapu {
    // The stage message a full run posts before the step (several steps may share one).
    uint32_t Komunikat;
    // The import options any of which selects the step.
    uint32_t Opcje;
    // The run modes, in the table's order within each.
    uint32_t Tryby;
    // A run of one mode goes on with this step after the run was terminated (the step looks at
    // the termination itself); a full run never does.
    bool MimoPrzerwania;
    // The suffix of its hooks SP_ON_BEFORE_I<suffix> and SP_ON_AFTER_I<suffix>; empty: none.
    std::string_view SufiksHaka;
    // Its first log line in the worker's own words; empty where the options choose it.
    std::string_view Tytul;
    // Its name in English, as the controller's summary and `check` show it.
    std::string_view Nazwa;
    // Its line in the run header's list of imported data, its place in that list and the
    // options that list it; empty: the step is not listed. `Zalezny`: listed under the data
    // imported because other settings need it.
    std::string_view Naglowek;
    int MiejsceNaglowka;
    uint32_t OpcjeNaglowka;
    bool Zalezny;
    // The line ends in " (+bufor)" when the invoices still in Optima's buffer come too
    // (C_FAKTURY_BUFOR).
    bool NaglowekBufora;
};

// One step of a run: a stage, or stages that go together.
struct TKrokImportu {
    // The stage message a full run posts before the step; 0 for the single-area modes, which
    // post none.
    uint32_t Komunikat = 0;
    // A single-area run goes on with this step after the run was terminated (the step looks at
    // the termination itself); a full run never does.
    bool MimoPrzerwania = false;
    std::function<void()> Praca;
    // Its row of the table of stages.
    const TOpisEtapu* Opis = nullptr;
};

// The stages a run can do and the state they hand on to one another. The stages library
// provides them; the run only asks which steps a mode takes, runs them in order and closes the
// stages' statements at its end.
class TEtapyImportu {
public:
    virtual ~TEtapyImportu() = default;
    // The steps of a run in mode `tryb` (502, 503, 510, 550) with the run's options.
    virtual std::vector<TKrokImportu> Kroki(int tryb) = 0;
    // Every row of the table of stages, in the order of a full run, whatever the mode and the
    // options: the run header lists what the configuration imports from them.
    virtual std::vector<const TOpisEtapu*> Opisy() const = 0;
    // The end of the run: what the stages hold open on Optima is closed, what they read for
    // the whole run is let go.
    virtual void ZamknijZapytania() = 0;
};

} // namespace zem
