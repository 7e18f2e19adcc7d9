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
    // A step of the table without its part here is an error: check would not prove it.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
    auto kontrakt = [&](Krok krok) -> std::optional<TKontraktEtapu> {
        switch (krok) {
        case Krok::Magazyny:
            return KontraktMagazynow(dm, o);
        case Krok::Operatorzy:
            return KontraktOperatorow(dm, o);
        case Krok::ArchiwizacjaTowarow:
            return KontraktArchiwizacjiTowarow(dm, o);
        case Krok::Towary:
            return KontraktTowarow(dm, o, lista);
        case Krok::ZdjeciaOpisy:
            return KontraktZdjec(dm, o);
        case Krok::Stany:
            return KontraktStanow(dm, o, lista);
        case Krok::Kontrahenci:
            return KontraktKontrahentow(dm, o);
        case Krok::ArchiwizacjaKontrahentow:
            return KontraktArchiwizacjiKontrahentow(dm, o);
        case Krok::Kontakty:
            return KontraktKontaktow(dm, o);
        case Krok::NaglowkiFaktur:
            return KontraktNaglowkowFaktur(dm, o, magazyny);
        case Krok::PozycjeFaktur:
            return KontraktPozycjiFaktur(dm, o, magazyny);
        case Krok::WplatyFaktur:
            return KontraktWplatFaktur(dm, o, magazyny);
        case Krok::KontrolaWplat:
            // Its statement is the payments stage's.
            return std::nullopt;
        case Krok::UsuwanieFaktur:
            return KontraktUsuwaniaFaktur(dm, o);
        case Krok::UsuwaniePozycjiDokMag:
            return KontraktUsuwaniaPozycjiDokMag(dm, o);
        case Krok::NaglowkiDokMag:
            return KontraktNaglowkowDokMag(dm, o, wersjaSerwera, lista);
        case Krok::PozycjeDokMag:
            return KontraktPozycjiDokMag(dm, o, lista);
        }
        return std::nullopt;
    };
#pragma GCC diagnostic pop
    for (const auto& e : kEtapy) {
        const bool jest = e.Klucz == Krok::Towary        ? towary
                          : e.Klucz == Krok::Kontrahenci ? kontrahenci
                                                         : wybrany(e.Klucz);
        if (!jest) continue;
        auto c = kontrakt(e.Klucz);
        if (!c) continue;
        c->SufiksyHakow.clear();
        if (!e.Opis.SufiksHaka.empty()) c->SufiksyHakow.push_back(e.Opis.SufiksHaka);
        k.push_back(std::move(*c));
    }
    return k;
}

} // namespace zem
