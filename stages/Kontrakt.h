#pragma once

// What the stages of a run need of the two databases, as the stages themselves send and read it:
// the Nemro procedures with the inputs in the order a stage fills them (values of an empty
// record) and the outputs it reads by name, the hooks it calls, the Nemro statements it sends
// directly, and the Optima statements in the forms the options and the server choose, with the
// columns each stage reads by name and what it reads them as. `zemoptima -ADMIN=check` proves
// it against a customer's databases before a first run; nothing here runs anything.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Etap.h"
#include "engine/OpcjeImportu.h"
#include "platform/base/Value.h"
#include "stages/TabelaEtapow.h"

namespace zem {

class TDMZem;
class TMagazyny;

// What a stage asks of a column of its Optima rows.
enum class TOdczyt {
    Liczba,  // a number (asInt, asFloat)
    Tekst,   // a text (asString)
    Data,    // a date and time (asDateTime)
    Dane,    // binary data (asBytes)
    Dowolny, // only whether it is NULL, or a value of either kind
};

struct TKolumna {
    const char* Nazwa;
    TOdczyt Odczyt;
};
using TKolumny = std::vector<TKolumna>;

// An Optima statement as the run sends it: its text, values of the kinds the run binds, and the
// columns read by name. `Konfiguracyjna`: sent to the configuration database (SCIEZKA).
struct TZapytanieOptimy {
    std::string Sql;
    std::vector<std::pair<std::string, Value>> Parametry;
    TKolumny Kolumny;
    bool Konfiguracyjna = false;
};

// A Nemro procedure as a stage calls it. `PoNazwie`: the inputs are set by name, so their order
// does not matter (and an input left out gets NULL); otherwise they go by position.
struct TProceduraNemro {
    std::string Nazwa;
    std::vector<TWejscie> Wejscia;
    std::vector<std::string> Wyjscia;
    bool PoNazwie = false;
};

struct TKontraktEtapu {
    std::string Etap; // as the findings name it
    std::vector<TProceduraNemro> Procedury;
    std::vector<std::string> ZapytaniaNemro;
    std::vector<TZapytanieOptimy> ZapytaniaOptimy;
    // The suffixes of its hooks, each a before and an after procedure: its row's in the table of
    // stages, "" for the run's own; KontraktPrzebiegu sets them.
    std::vector<std::string_view> SufiksyHakow = {};
};

// The stages a run of these options takes in any mode, in the order of a full run, with the
// run's own start (its hooks and the operators of the configuration database) first.
// `wersjaSerwera` is the run's server version (1: paged statements); `magazyny` the
// run's warehouses as the configuration selects them.
std::vector<TKontraktEtapu> KontraktPrzebiegu(TDMZem& dm, const TOpcjeGImp& o, int wersjaSerwera,
                                              const TMagazyny& magazyny);

// What a stage's needs may depend on: the configuration, the run's server version (1: paged
// statements) and its warehouses, also as the list of their ids.
struct TKontekstKontraktu {
    TDMZem& Dm;
    const TOpcjeGImp& O;
    int WersjaSerwera;
    const TMagazyny& Magazyny;
    std::string Lista;
};

// Each step's needs, from its own file; none for a step whose needs another step's bring.
#define ZEM_KONTRAKT(k) std::optional<TKontraktEtapu> Kontrakt##k(const TKontekstKontraktu& c);
ZEM_KROKI(ZEM_KONTRAKT)
#undef ZEM_KONTRAKT

} // namespace zem
