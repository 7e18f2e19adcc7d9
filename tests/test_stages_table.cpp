// The steps a run takes, read from the table of stages: the same steps, stage messages and
// behaviour after a termination as the run has always taken, in every mode and for every
// combination of the options that select stages. No database is touched.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "stages/Etapy.h"
#include "stages/TabelaEtapow.h"

using namespace zem;

namespace {

class BezSterownika : public KanalSterownika {
public:
    bool wyslij(uint32_t, uint32_t, int64_t, int64_t, const std::string*) override { return true; }
    bool poczta(uint32_t, uint32_t, int64_t, int64_t) override { return true; }
};

struct TOczekiwany {
    Krok krok;
    uint32_t komunikat;
    bool mimoPrzerwania;
    bool operator==(const TOczekiwany&) const = default;
};

// The steps as the run chose them before the table existed, by mode and options.
std::vector<TOczekiwany> dawneKroki(int tryb, const TOpcjeGImp& o) {
    std::vector<TOczekiwany> k;
    auto krok = [&](bool jest, uint32_t komunikat, bool mimo, Krok kr) {
        if (jest) k.push_back({kr, komunikat, mimo});
    };
    switch (tryb) {
    case 502:
        krok(o.ImportTowarow, 0, true, Krok::Towary);
        break;
    case 503:
        krok(o.ImportKontrahentow, 0, true, Krok::Kontrahenci);
        krok(o.ImportKontaktow, 0, true, Krok::Kontakty);
        break;
    case 510:
        krok(o.ImportFaktur, 0, true, Krok::NaglowkiFaktur);
        krok(o.ImportFaktur, 0, false, Krok::PozycjeFaktur);
        krok(o.ImportFaktur, 0, false, Krok::WplatyFaktur);
        krok(o.ImportFaktur, 0, false, Krok::KontrolaWplat);
        krok(o.ImportFaktur, 0, false, Krok::UsuwanieFaktur);
        break;
    case 550:
        krok(o.ImportTowarow || o.ImportFaktur || o.ImportDokMag || o.ImportStanow ||
                 o.ArchiwizacjaTowarow,
             502, false, Krok::Magazyny);
        krok(o.ImportDokMag, 534, false, Krok::Operatorzy);
        krok(o.ArchiwizacjaTowarow, 502, false, Krok::ArchiwizacjaTowarow);
        krok(o.ImportTowarow, 502, false, Krok::Towary);
        krok(o.ImportZdjec || o.ImportOpisow, 502, false, Krok::ZdjeciaOpisy);
        krok(o.ImportStanow, 537, false, Krok::Stany);
        krok(o.ImportKontrahentow, 503, false, Krok::Kontrahenci);
        krok(o.ArchiwizacjaKontrahentow, 503, false, Krok::ArchiwizacjaKontrahentow);
        krok(o.ImportKontaktow, 504, false, Krok::Kontakty);
        krok(o.ImportFaktur, 516, false, Krok::NaglowkiFaktur);
        krok(o.ImportFaktur, 516, false, Krok::PozycjeFaktur);
        krok(o.ImportFaktur, 517, false, Krok::WplatyFaktur);
        krok(o.ImportFaktur, 530, false, Krok::UsuwanieFaktur);
        krok(o.ImportDokMag, 533, false, Krok::UsuwaniePozycjiDokMag);
        krok(o.ImportDokMag, 532, false, Krok::NaglowkiDokMag);
        krok(o.ImportDokMag, 533, false, Krok::PozycjeDokMag);
        break;
    default:
        break;
    }
    return k;
}

} // namespace

TEST(StagesTable, EveryModeAndCombinationOfOptionsTakesTheStepsItAlwaysTook) {
    TDMZem dm(false);
    odbc::Database optima("dbOptima"), konfiguracja("dbOptimaKonf");
    auto watek = std::make_shared<TThOptimaImp>(550, 0, std::make_shared<BezSterownika>(), dm,
                                                optima, konfiguracja);
    TEtapy etapy(*watek);
    bool TOpcjeGImp::*const flagi[] = {
        &TOpcjeGImp::ImportTowarow,       &TOpcjeGImp::ImportKontrahentow,
        &TOpcjeGImp::ImportKontaktow,     &TOpcjeGImp::ImportFaktur,
        &TOpcjeGImp::ImportDokMag,        &TOpcjeGImp::ImportStanow,
        &TOpcjeGImp::ArchiwizacjaTowarow, &TOpcjeGImp::ArchiwizacjaKontrahentow,
        &TOpcjeGImp::ImportZdjec,         &TOpcjeGImp::ImportOpisow,
    };
    for (unsigned wybor = 0; wybor < (1u << std::size(flagi)); ++wybor) {
        TOpcjeGImp o;
        for (size_t i = 0; i < std::size(flagi); ++i) o.*flagi[i] = (wybor >> i) & 1;
        watek->opcje = o;
        for (int tryb : {550, 502, 503, 510, 0}) {
            SCOPED_TRACE(testing::Message() << "mode " << tryb << ", options " << wybor);
            std::vector<TOczekiwany> sa;
            for (const auto& k : etapy.Kroki(tryb)) {
                ASSERT_NE(k.Opis, nullptr);
                EXPECT_TRUE(k.Praca);
                auto wiersz = std::find_if(std::begin(kEtapy), std::end(kEtapy),
                                           [&](const auto& e) { return &e.Opis == k.Opis; });
                ASSERT_NE(wiersz, std::end(kEtapy));
                sa.push_back({wiersz->Klucz, k.Komunikat, k.MimoPrzerwania});
            }
            EXPECT_EQ(sa, dawneKroki(tryb, o));
        }
    }
}

TEST(StagesTable, TheOptionsOfTheStepsAreTheFlagsNotTheStoredBits) {
    // The option text turns descriptions off when they have nowhere to go; the steps follow
    // the flags, whatever OPCJEIMPORTU held.
    TOpcjeGImp o;
    o.OpcjeImportu = static_cast<int>(Opcja(1) | Opcja(30) | Opcja(8));
    o.ImportTowarow = true;
    EXPECT_EQ(OpcjeEtapow(o), Opcja(1));
    o.ImportOpisow = true;
    o.ArchiwizacjaKontrahentow = true;
    EXPECT_EQ(OpcjeEtapow(o), Opcja(1) | Opcja(26) | Opcja(30));
}
