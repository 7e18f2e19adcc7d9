// Which stages' needs a run of one configuration brings, in the order of a full run.
#include "stages/Kontrakt.h"

#include <optional>

#include "engine/ImportCache.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "stages/TabelaEtapow.h"

namespace zem {

std::vector<TKontraktEtapu> KontraktPrzebiegu(TDMZem& dm, const TOpcjeGImp& o, int wersjaSerwera,
                                              const TMagazyny& magazyny) {
    const std::string lista = magazyny.ListaId();
    const uint32_t opcje = OpcjeEtapow(o);
    auto wybrany = [&](Krok k) { return (OpisEtapu(k).Opcje & opcje) != 0; };
    // The stock, picture and document stages import the goods and contractors they meet on the
    // spot.
    const bool towary = wybrany(Krok::Towary) || wybrany(Krok::Stany) ||
                        wybrany(Krok::ZdjeciaOpisy) || wybrany(Krok::NaglowkiFaktur) ||
                        wybrany(Krok::NaglowkiDokMag);
    const bool kontrahenci = wybrany(Krok::Kontrahenci) || wybrany(Krok::NaglowkiFaktur) ||
                             wybrany(Krok::NaglowkiDokMag);
    std::vector<TKontraktEtapu> k;
    // The start takes the run lock and the close releases it (TDMZem::ZalozBlokade sets these
    // inputs by name and reads these outputs); the whole-run hooks come between.
    k.push_back({"run start and close",
                 {{dm.SP_ZALOZBLOKADE.procName(),
                   {{"ATYPOBIEKTU", 0}, {"AIDOBIEKTU", 0}, {"AIDSESJI", 0}},
                   {"OIDBLOKADY", "OOPERATOR", "ODATACZASBLOKADY", "OOPIS"},
                   true}},
                 {dm.Q_USUNBLOKADE.sql()},
                 {},
                 {""}});
    // One entry a key, in the keys' order, so that a step's needs are found by its key.
#define ZEM_KONTRAKT(k) &Kontrakt##k,
    static constexpr std::optional<TKontraktEtapu> (*kKontrakty[])(const TKontekstKontraktu&) = {
        ZEM_KROKI(ZEM_KONTRAKT)};
#undef ZEM_KONTRAKT
    const TKontekstKontraktu kontekst{dm, o, wersjaSerwera, magazyny, lista};
    for (const auto& e : kEtapy) {
        const bool jest = e.Klucz == Krok::Towary        ? towary
                          : e.Klucz == Krok::Kontrahenci ? kontrahenci
                                                         : wybrany(e.Klucz);
        if (!jest) continue;
        auto c = kKontrakty[static_cast<size_t>(e.Klucz)](kontekst);
        if (!c) continue;
        c->SufiksyHakow.clear();
        if (!e.Opis.SufiksHaka.empty()) c->SufiksyHakow.push_back(e.Opis.SufiksHaka);
        k.push_back(std::move(*c));
    }
    return k;
}

} // namespace zem
