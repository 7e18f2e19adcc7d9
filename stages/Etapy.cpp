// Which stages a run takes, by its mode and options, and in which order.
#include "stages/Etapy.h"

#include "engine/THOptimaImpU.h"

namespace zem {

std::vector<TKrokImportu> TEtapy::Kroki(int tryb) {
    const auto& o = w.opcje;
    std::vector<TKrokImportu> k;
    auto krok = [&](bool jest, uint32_t komunikat, bool mimoPrzerwania, std::function<void()> f) {
        if (jest) k.push_back({komunikat, mimoPrzerwania, std::move(f)});
    };
    switch (tryb) {
    case 502:
        krok(o.ImportTowarow, 0, true, [this] { ImportujTowary(-1); });
        break;
    case 503:
        krok(o.ImportKontrahentow, 0, true, [this] { ImportujKontrahentow(-1); });
        krok(o.ImportKontaktow, 0, true, [this] { ImportujKontakty(); });
        break;
    case 510:
        krok(o.ImportFaktur, 0, true, [this] {
            UsunFakturyUsunietychKontrahentow();
            ImportujNaglowkiFaktur();
        });
        krok(o.ImportFaktur, 0, false, [this] { ImportujPozycjeFaktur(); });
        krok(o.ImportFaktur, 0, false, [this] { ImportujWplatyFaktur(); });
        krok(o.ImportFaktur, 0, false, [this] { KontrolujWplaty(); });
        krok(o.ImportFaktur, 0, false, [this] { UsunSkasowaneFaktury(); });
        break;
    case 550:
        krok(o.ImportTowarow || o.ImportFaktur || o.ImportDokMag || o.ImportStanow ||
                 o.ArchiwizacjaTowarow,
             502, false, [this] { ImportujMagazyny(); });
        krok(o.ImportDokMag, 534, false, [this] { KojarzOperatorow(); });
        krok(o.ArchiwizacjaTowarow, 502, false, [this] { OznaczArchiwalneTowary(); });
        krok(o.ImportTowarow, 502, false, [this] { ImportujTowary(-1); });
        krok(o.ImportZdjec || o.ImportOpisow, 502, false, [this] { ImportujZdjeciaOpisy(); });
        krok(o.ImportStanow, 537, false, [this] { ImportujStanyMagazynowe(); });
        krok(o.ImportKontrahentow, 503, false, [this] { ImportujKontrahentow(-1); });
        krok(o.ArchiwizacjaKontrahentow, 503, false, [this] { OznaczArchiwalnychKontrahentow(); });
        krok(o.ImportKontaktow, 504, false, [this] { ImportujKontakty(); });
        krok(o.ImportFaktur, 516, false, [this] {
            UsunFakturyUsunietychKontrahentow();
            ImportujNaglowkiFaktur();
        });
        krok(o.ImportFaktur, 516, false, [this] { ImportujPozycjeFaktur(); });
        krok(o.ImportFaktur, 517, false, [this] { ImportujWplatyFaktur(); });
        krok(o.ImportFaktur, 530, false, [this] { UsunSkasowaneFaktury(); });
        krok(o.ImportDokMag, 533, false, [this] { UsunUsunietePozycje(); });
        krok(o.ImportDokMag, 532, false, [this] { ImportujNaglowkiDokMag(); });
        krok(o.ImportDokMag, 533, false, [this] { ImportujPozycjeDokMag(); });
        break;
    default:
        break;
    }
    return k;
}

void TEtapy::ZamknijZapytania() {
    Faktury.SumyWplat.reset();
}

} // namespace zem
