// Which stages a run takes, by its mode and options, and in which order: the table of stages
// says which steps; here each step gets its work.
#include "stages/Etapy.h"

#include "engine/THOptimaImpU.h"

namespace zem {

// A step of the table without its work here is an error, not a warning: the run would skip it.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
std::function<void()> TEtapy::Praca(Krok krok) {
    switch (krok) {
    case Krok::Magazyny:
        return [this] { ImportujMagazyny(); };
    case Krok::Operatorzy:
        return [this] { KojarzOperatorow(); };
    case Krok::ArchiwizacjaTowarow:
        return [this] { OznaczArchiwalneTowary(); };
    case Krok::Towary:
        return [this] { ImportujTowary(-1); };
    case Krok::ZdjeciaOpisy:
        return [this] { ImportujZdjeciaOpisy(); };
    case Krok::Stany:
        return [this] { ImportujStanyMagazynowe(); };
    case Krok::Kontrahenci:
        return [this] { ImportujKontrahentow(-1); };
    case Krok::ArchiwizacjaKontrahentow:
        return [this] { OznaczArchiwalnychKontrahentow(); };
    case Krok::Kontakty:
        return [this] { ImportujKontakty(); };
    case Krok::NaglowkiFaktur:
        return [this] {
            UsunFakturyUsunietychKontrahentow();
            ImportujNaglowkiFaktur();
        };
    case Krok::PozycjeFaktur:
        return [this] { ImportujPozycjeFaktur(); };
    case Krok::WplatyFaktur:
        return [this] { ImportujWplatyFaktur(); };
    case Krok::KontrolaWplat:
        return [this] { KontrolujWplaty(); };
    case Krok::UsuwanieFaktur:
        return [this] { UsunSkasowaneFaktury(); };
    case Krok::UsuwaniePozycjiDokMag:
        return [this] { UsunUsunietePozycje(); };
    case Krok::NaglowkiDokMag:
        return [this] { ImportujNaglowkiDokMag(); };
    case Krok::PozycjeDokMag:
        return [this] { ImportujPozycjeDokMag(); };
    }
    return {};
}
#pragma GCC diagnostic pop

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
