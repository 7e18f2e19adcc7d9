#include "stages/Porownanie.h"

#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/odbc/Odbc.h"

namespace zem {

TEtapPorownania::TEtapPorownania(TThOptimaImp& watek, const TOpisEtapu& opis) : TEtap(watek, opis) {
    // The lines before the pages fail as the pass does.
    Transakcja = {TTransakcja::PrzezEtapWycofywanaBezPytania, "", true};
    Wyglad.Wciecie = "    ";
    Wyglad.PustaLiniaNaKoncu = false;
    Strony.PostepWierszy = false;
}

void TEtapPorownania::Przygotuj() {
    w.Loguj(PobieranieOptima);
}

void TEtapPorownania::PoOtwarciu(const odbc::Statement& q) {
    ListaOptima.reserve(q.recordCount());
}

bool TEtapPorownania::Wiersz(const odbc::Statement& q) {
    ListaOptima.dodaj(q.field(size_t{0}).asString(), 0);
    return true;
}

template <typename F> void TEtapPorownania::sortuj(F&& sortowanie) {
    if (!SortowanieWLogu) {
        sortowanie();
        return;
    }
    w.Loguj("  Sortowanie wyników");
    const uint32_t start = GetTickCount();
    sortowanie();
    w.Loguj(fmt::format("  {} ms", GetTickCount() - start));
}

bool TEtapPorownania::KoniecPrzebiegu() {
    // The statement's rows go before the sort takes its room.
    Zapytanie().close();
    sortuj([this] { ListaOptima.sortuj(true); });

    czytaNemro_ = true;
    RozpocznijTransakcje(tr, Transakcja.Etykieta);
    w.Loguj(PobieranieNemro);
    fb::Statement& qw = w.dmZem.QueryW;
    qw.close();
    UstawNemro(qw);
    w.Loguj("    - otwieranie zapytania");
    uint32_t start = GetTickCount();
    qw.open();
    w.Loguj(fmt::format("    {} ms", GetTickCount() - start));
    w.Loguj("    - pobieranie danych");
    start = GetTickCount();
    // Each row goes into the list as it is fetched: the fetched rows held whole took ten times
    // what their entries take, with a million Nemro objects a few hundred megabytes.
    size_t n = 0;
    for (; !qw.eof(); qw.next(), ++n)
        ListaNemro.dodaj(qw.field("IDOUT").asString(), qw.field("ID").asInt());
    w.Loguj(fmt::format("    {} ms", GetTickCount() - start));
    w.Loguj(fmt::format("    rekordów: {}", n));
    w.UstawPostep(0, static_cast<int>(n));
    w.Loguj("  Przetwarzanie danych ...");
    if (SortowanieWLogu) sortuj([this] { ListaNemro.sortuj(); });
    qw.close();
    ZatwierdzTransakcje(tr, Transakcja.Etykieta);
    czytaNemro_ = false;

    Porownaj();
    return true;
}

} // namespace zem
