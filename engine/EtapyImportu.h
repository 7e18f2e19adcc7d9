#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zem {

// One step of a run: a stage, or stages that go together.
struct TKrokImportu {
    // The stage message a full run posts before the step; 0 for the single-area modes, which
    // post none.
    uint32_t Komunikat = 0;
    // A single-area run goes on with this step after the run was terminated (the step looks at
    // the termination itself); a full run never does.
    bool MimoPrzerwania = false;
    std::function<void()> Praca;
};

// The stages a run can do and the state they hand on to one another. The stages library
// provides them; the run only asks which steps a mode takes, runs them in order and closes the
// stages' statements at its end.
class TEtapyImportu {
public:
    virtual ~TEtapyImportu() = default;
    // The steps of a run in mode `tryb` (502, 503, 510, 550) with the run's options.
    virtual std::vector<TKrokImportu> Kroki(int tryb) = 0;
    // The end of the run: what the stages hold open on Optima is closed, what they read for
    // the whole run is let go.
    virtual void ZamknijZapytania() = 0;
};

} // namespace zem
