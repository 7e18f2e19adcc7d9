#pragma once

// The table of stages: what each step of a run is, apart from its work. The run's order, the
// hooks it calls, the list in the run header, the description of a configuration in `check`
// and the names the controller shows are all read from here, so that a stage is added by its
// file, its row, its build line, and the reference schema and test data.
//
// Plain data with no database behind it: the controller reads it without linking a database
// client.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/EtapyImportu.h"

namespace zem {

// The steps' keys, in the order of their rows below. A step's own file defines its work and
// its needs under its key: `void Wykonaj<key>(TEtapy&)` and
// `std::optional<TKontraktEtapu> Kontrakt<key>(const TKontekstKontraktu&)` (stages/Etapy.h).
#define ZEM_KROKI(X)                                                                               \
    X(Magazyny)                                                                                    \
    X(Operatorzy)                                                                                  \
    X(ArchiwizacjaTowarow)                                                                         \
    X(Towary)                                                                                      \
    X(ZdjeciaOpisy)                                                                                \
    X(Stany)                                                                                       \
    X(Kontrahenci)                                                                                 \
    X(ArchiwizacjaKontrahentow)                                                                    \
    X(Kontakty)                                                                                    \
    X(NaglowkiFaktur)                                                                              \
    X(PozycjeFaktur)                                                                               \
    X(WplatyFaktur)                                                                                \
    X(KontrolaWplat)                                                                               \
    X(UsuwanieFaktur)                                                                              \
    X(UsuwaniePozycjiDokMag)                                                                       \
    X(NaglowkiDokMag)                                                                              \
    X(PozycjeDokMag)

// The steps, by the key their row, their work and their needs share.
enum class Krok {
#define ZEM_KLUCZ(k) k,
    ZEM_KROKI(ZEM_KLUCZ)
#undef ZEM_KLUCZ
};

// A row: the step's key and what the run knows of it.
struct TWierszEtapu {
    Krok Klucz;
    TOpisEtapu Opis;
};

// The warehouses are read for every stage that works on goods or stock: goods, invoices,
// warehouse documents, stock levels and the archiving of goods.
inline constexpr uint32_t kOpcjeMagazynow = Opcja(1) | Opcja(4) | Opcja(21) | Opcja(22) | Opcja(25);

// clang-format off
inline constexpr TWierszEtapu kEtapy[] = {
    {Krok::Magazyny, {502, kOpcjeMagazynow, kTrybPelny, false,
     "", "Import magazynów...", "warehouses",
     "- magazyny", 10, kOpcjeMagazynow, true, false}},
    {Krok::Operatorzy, {534, Opcja(21), kTrybPelny, false,
     "", "Kojarzenie pracowników i operatorów ...", "operators and employees",
     "- pracownicy", 11, Opcja(21), true, false}},
    {Krok::ArchiwizacjaTowarow, {502, Opcja(25), kTrybPelny, false,
     "", "", "archiving of goods",
     " - archiwizacja towarów", 8, Opcja(25), false, false}},
    {Krok::Towary, {502, Opcja(1), kTrybPelny | kTrybTowary, true,
     "_TOWARY", "Import towarów...", "goods",
     "- towary", 3, Opcja(1), false, false}},
    {Krok::ZdjeciaOpisy, {502, Opcja(29) | Opcja(30), kTrybPelny, false,
     "", "", "goods pictures and descriptions",
     "- zdjęcia towarów", 4, Opcja(29), false, false}},
    {Krok::Stany, {537, Opcja(22), kTrybPelny, false,
     "_STANYMAG", "Stany magazynowe...", "stock levels",
     "- stany magazynowe", 5, Opcja(22), false, false}},
    {Krok::Kontrahenci, {503, Opcja(2), kTrybPelny | kTrybKontrahenci, true,
     "_KONTRAHENT", "Import kontrahentów...", "contractors",
     "- kontrahenci", 1, Opcja(2), false, false}},
    {Krok::ArchiwizacjaKontrahentow, {503, Opcja(26), kTrybPelny, false,
     "", "", "archiving of contractors",
     " - archiwizacja kontrahentów", 9, Opcja(26), false, false}},
    {Krok::Kontakty, {504, Opcja(3), kTrybPelny | kTrybKontrahenci, true,
     "_KONTAKTY", "Rozpoczynam import kontaktów...", "contact persons",
     "- osoby kontaktowe", 2, Opcja(3), false, false}},
    {Krok::NaglowkiFaktur, {516, Opcja(4), kTrybPelny | kTrybFaktury, true,
     "_FAKHEAD", "Rozpoczynam pobieranie informacji o rejestrach sprzedaży...", "invoice headers",
     "- dokumenty handlowe", 6, Opcja(4), false, true}},
    {Krok::PozycjeFaktur, {516, Opcja(4), kTrybPelny | kTrybFaktury, false,
     "_FAKDETAIL", "Rozpoczynam import elementów faktur...", "invoice lines",
     "", 0, 0, false, false}},
    {Krok::WplatyFaktur, {517, Opcja(4), kTrybPelny | kTrybFaktury, false,
     "_FAKWPLATY", "Rozpoczynam import zapisów księgowych do faktur...", "invoice payments",
     "", 0, 0, false, false}},
    {Krok::KontrolaWplat, {0, Opcja(4), kTrybFaktury, false,
     "", "Rozpoczynam kontrolę wpłat do faktur...", "check of invoice payments",
     "", 0, 0, false, false}},
    {Krok::UsuwanieFaktur, {530, Opcja(4), kTrybPelny | kTrybFaktury, false,
     "", "Rozpoczynam usuwanie faktur skasowanych lub zmodyfikowanych ...",
     "removal of deleted invoices",
     "", 0, 0, false, false}},
    {Krok::UsuwaniePozycjiDokMag, {533, Opcja(21), kTrybPelny, false,
     "", "Analiza usuniętych pozycji dokumentów magazynowych ...",
     "removal of deleted warehouse document lines",
     "", 0, 0, false, false}},
    {Krok::NaglowkiDokMag, {532, Opcja(21), kTrybPelny, false,
     "_MAGHEAD", "Import nagłówków dokumentów magazynowych...", "warehouse documents",
     "- dokumenty magazynowe", 7, Opcja(21), false, false}},
    {Krok::PozycjeDokMag, {533, Opcja(21), kTrybPelny, false,
     "_MAGDETAIL", "Import pozycji dokumentów magazynowych...", "warehouse document lines",
     "", 0, 0, false, false}},
};
// clang-format on

// The row of a step.
constexpr const TOpisEtapu& OpisEtapu(Krok k) {
    return kEtapy[static_cast<size_t>(k)].Opis;
}

namespace detail {
#define ZEM_JEDEN(k) +1
inline constexpr size_t kKluczy = 0 ZEM_KROKI(ZEM_JEDEN);
#undef ZEM_JEDEN
constexpr bool kazdyKrokMaWiersz() {
    if (std::size(kEtapy) != kKluczy) return false;
    for (size_t i = 0; i < std::size(kEtapy); ++i)
        if (static_cast<size_t>(kEtapy[i].Klucz) != i) return false;
    return true;
}
} // namespace detail
static_assert(detail::kazdyKrokMaWiersz(), "the rows follow the order of Krok, one row a key");

// The stage messages of a full run with the names the controller shows for them; 0 closes the run.
struct TKomunikatEtapu {
    uint32_t Kod;
    std::string_view Nazwa;
};
inline constexpr TKomunikatEtapu kKomunikatyEtapow[] = {
    {502, "warehouses and goods"},    {503, "contractors"},
    {504, "contact persons"},         {516, "invoices"},
    {517, "invoice payments"},        {530, "removal of deleted invoices"},
    {532, "warehouse documents"},     {533, "warehouse document lines"},
    {534, "operators and employees"}, {537, "stock levels"},
    {0, "end of the import"},
};

// The steps a run of mode `tryb` (550, 502, 503, 510) takes with import options `opcje`, in order.
template <class F> void DlaKrokow(int tryb, uint32_t opcje, F&& f) {
    const uint32_t t = tryb == 550   ? kTrybPelny
                       : tryb == 502 ? kTrybTowary
                       : tryb == 503 ? kTrybKontrahenci
                       : tryb == 510 ? kTrybFaktury
                                     : 0;
    for (const auto& e : kEtapy)
        if ((e.Opis.Tryby & t) && (e.Opis.Opcje & opcje)) f(e);
}

} // namespace zem
