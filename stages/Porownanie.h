#pragma once

// A stage that compares lists: the identifiers Optima still has are read as the pages of the
// stage's statement, then the Nemro objects imported from this source in a transaction of their
// own; the stage then works on the Nemro objects whose Optima record is gone. A failure rolls the
// transaction back; it is reported as "Wyjątek(1)" when the Nemro list was being read and as
// "Wyjątek(2)" anywhere else, as these stages always have.

#include <string>

#include "engine/Etap.h"
#include "engine/ImportCache.h"

namespace zem {

namespace fb {
class Statement;
} // namespace fb

class TEtapPorownania : public TEtap {
protected:
    TEtapPorownania(TThOptimaImp& watek, const TOpisEtapu& opis);

    std::string PobieranieOptima; // the line before the Optima list is read
    std::string PobieranieNemro;  // the line that starts the Nemro list
    // Both lists are sorted with their lines in the log ("  Sortowanie wyników" and its time);
    // otherwise only the Optima list is sorted, silently.
    bool SortowanieWLogu = false;

    // Optima's identifiers (the value is unused) and the Nemro objects: key the Optima
    // identifier, value the Nemro id.
    MapaKluczy<int> ListaOptima;
    ListaObiektow<int> ListaNemro;

    // The Nemro statement's text and parameters; it must give the columns ID and IDOUT.
    virtual void UstawNemro(fb::Statement& qw) = 0;
    // The work on the lists, with its summary lines.
    virtual void Porownaj() = 0;

private:
    void Przygotuj() override;
    void PoOtwarciu(const odbc::Statement& q) override;
    bool Wiersz(const odbc::Statement& q) override;
    bool KoniecPrzebiegu() override;
    TBlad PrzyBledzie() override {
        TBlad b;
        b.Numer = czytaNemro_ ? 1 : 2;
        return b;
    }

    template <typename F> void sortuj(F&& sortowanie);

    bool czytaNemro_ = false;
};

} // namespace zem
