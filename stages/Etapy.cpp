// Which stages a run takes, by its mode and options, and in which order: the table of stages
// says which steps; each step's file gives its work.
#include "stages/Etapy.h"

#include "engine/THOptimaImpU.h"

namespace zem {

std::function<void()> TEtapy::Praca(Krok krok) {
    // One entry a key, in the keys' order, so that a step is found by its key.
#define ZEM_PRACA(k) &Wykonaj##k,
    static constexpr void (*kPrace[])(TEtapy&) = {ZEM_KROKI(ZEM_PRACA)};
#undef ZEM_PRACA
    return [this, praca = kPrace[static_cast<size_t>(krok)]] { praca(*this); };
}

std::vector<TKrokImportu> TEtapy::Kroki(int tryb) {
    // Only a full run posts stage messages, and only a run of one mode goes on past a
    // termination.
    const bool pelny = tryb == 550;
    std::vector<TKrokImportu> k;
    DlaKrokow(tryb, OpcjeEtapow(w.opcje), [&](const TWierszEtapu& e) {
        k.push_back({pelny ? e.Opis.Komunikat : 0, !pelny && e.Opis.MimoPrzerwania, Praca(e.Klucz),
                     &e.Opis});
    });
    return k;
}

std::vector<const TOpisEtapu*> TEtapy::Opisy() const {
    std::vector<const TOpisEtapu*> o;
    for (const auto& e : kEtapy) o.push_back(&e.Opis);
    return o;
}

void TEtapy::ZamknijZapytania() {
    Faktury.SumyWplat.reset();
}

} // namespace zem
