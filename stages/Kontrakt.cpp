// Which stages' needs a run of one configuration brings, in the order of a full run.
#include "stages/Kontrakt.h"

#include "engine/ImportCache.h"
#include "nemro/DataModuleZem.h"

namespace zem {

std::vector<TKontraktEtapu> KontraktPrzebiegu(TDMZem& dm, const TOpcjeGImp& o, int wersjaSerwera,
                                              const TMagazyny& magazyny) {
    const std::string lista = magazyny.ListaId();
    // The stock and document stages import the goods and contractors they meet on the spot.
    const bool towary = o.ImportTowarow || o.ImportStanow || o.ImportZdjec || o.ImportOpisow ||
                        o.ImportFaktur || o.ImportDokMag;
    const bool kontrahenci = o.ImportKontrahentow || o.ImportFaktur || o.ImportDokMag;
    std::vector<TKontraktEtapu> k;
    // The start takes the run lock and the close releases it (TDMZem::ZalozBlokade sets these
    // inputs by name and reads these outputs); the whole-run hooks come between.
    k.push_back({"run start and close",
                 {{dm.SP_ZALOZBLOKADE.procName(),
                   {{"ATYPOBIEKTU", 0}, {"AIDOBIEKTU", 0}, {"AIDSESJI", 0}},
                   {"OIDBLOKADY", "OOPERATOR", "ODATACZASBLOKADY", "OOPIS"},
                   true}},
                 {0},
                 {dm.Q_USUNBLOKADE.sql()},
                 {}});
    auto etap = [&](bool jest, auto&& kontrakt) {
        if (jest) k.push_back(kontrakt());
    };
    etap(o.ImportTowarow || o.ImportFaktur || o.ImportDokMag || o.ImportStanow ||
             o.ArchiwizacjaTowarow,
         [&] { return KontraktMagazynow(dm, o); });
    etap(o.ImportDokMag, [&] { return KontraktOperatorow(dm, o); });
    etap(o.ArchiwizacjaTowarow, [&] { return KontraktArchiwizacjiTowarow(dm, o); });
    etap(towary, [&] { return KontraktTowarow(dm, o, lista); });
    etap(o.ImportZdjec || o.ImportOpisow, [&] { return KontraktZdjec(dm, o); });
    etap(o.ImportStanow, [&] { return KontraktStanow(dm, o, lista); });
    etap(kontrahenci, [&] { return KontraktKontrahentow(dm, o); });
    etap(o.ArchiwizacjaKontrahentow, [&] { return KontraktArchiwizacjiKontrahentow(dm, o); });
    etap(o.ImportKontaktow, [&] { return KontraktKontaktow(dm, o); });
    etap(o.ImportFaktur, [&] { return KontraktNaglowkowFaktur(dm, o, magazyny); });
    etap(o.ImportFaktur, [&] { return KontraktPozycjiFaktur(dm, o, magazyny); });
    etap(o.ImportFaktur, [&] { return KontraktWplatFaktur(dm, o, magazyny); });
    etap(o.ImportFaktur, [&] { return KontraktUsuwaniaFaktur(dm, o); });
    etap(o.ImportDokMag, [&] { return KontraktUsuwaniaPozycjiDokMag(dm, o); });
    etap(o.ImportDokMag, [&] { return KontraktNaglowkowDokMag(dm, o, wersjaSerwera, lista); });
    etap(o.ImportDokMag, [&] { return KontraktPozycjiDokMag(dm, o, lista); });
    return k;
}

} // namespace zem
