// The selection of warehouses, apart from the stage so that it can be tried on any text alone.
#include "stages/master/WyborMagazynow.h"

#include "engine/ImportCache.h"
#include "platform/base/CommaText.h"
#include "platform/base/Text.h"

namespace zem {

std::vector<std::string> WybraneMagazyny(std::string_view magazynDef) {
    std::string def = trim(magazynDef);
    if (def == ",") def.clear();
    // A sorted list that ignores letter case and keeps the first of equal symbols.
    ListaKluczy<int> lista;
    lista.sortuj(true);
    for (const auto& symbol : ElementyListy(def)) lista.dodaj(symbol, 0);
    std::vector<std::string> wynik;
    for (const auto& w : lista.wpisy()) wynik.push_back(w.klucz);
    return wynik;
}

} // namespace zem
