// The operators stage: every Optima operator is matched by its code to a Nemro operator, so that
// the warehouse documents can name their Nemro operator. Unmatched operators are remembered too,
// with the number Nemro gave for them.
#include <string>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"

namespace zem {

namespace {

const char* const kSqlOperatorow =
    "SELECT Ope_OpeId, Ope_Kod, CAST(Ope_Nazwisko as VARCHAR(50)) Ope_Nazwisko FROM CDN.Operatorzy";

// What the stage reads of the operators statement's rows.
const TKolumny kKolumnyOperatorow = {
    {"Ope_OpeId", TOdczyt::Liczba},
    {"Ope_Kod", TOdczyt::Tekst},
};

// The operators pass. The lookups only read, so they share the transaction the first of them
// starts, committed once after the page instead of once per operator (two round trips each);
// nothing else is written. A failure still reports how many were matched before it, and under
// "Wyjątek(2)", as this stage always has.
class TEtapOperatorow : public TEtap {
public:
    explicit TEtapOperatorow(TThOptimaImp& watek) : TEtap(watek, OpisEtapu(Krok::Operatorzy)) {
        Transakcja.Rodzaj = TTransakcja::PrzezEtap;
        Strony.PostepWierszy = false;
    }

private:
    odbc::Statement& Zapytanie() override { return *w.ZapytanieOperatorzy; }

    bool UstawStrone(odbc::Statement& q) override {
        q.setSql(kSqlOperatorow);
        return true;
    }

    // The operators open quietly: no opening lines and no progress range of their rows.
    void OtworzStrone(odbc::Statement&, const std::function<void()>& otworz) override { otworz(); }

    void PoOtwarciu(const odbc::Statement&) override {
        w.LogujSzczegoly("Operator:  id wfmag/ IDENTYFIKATOR/ NAZWA/ id Nemro");
    }

    bool Wiersz(const odbc::Statement& q) override {
        id_ = q.field("Ope_OpeId").asString();
        kod_ = q.field("Ope_Kod").asString();
        const int numer = w.dmZem.SzukajOperatora("", kod_, false);
        if (numer > 0) ++polaczonych_;
        w.LogujSzczegoly(fmt::format("Operator: {}/{}/{}/{}", id_, kod_,
                                     q.field("Ope_Nazwisko").asString(), numer));
        w.Cache.Dodaj(kRodzajOperatorow, q.field("Ope_OpeId").asInt(), numer);
        return true;
    }

    void Podsumowanie(const TStatystykaEtapu&) override {
        w.Loguj(fmt::format("Połączono: {}", polaczonych_));
        w.Cache.Sortuj(kRodzajOperatorow, true);
    }

    // The operators matched before the failure are kept, so their count and order are too.
    TBlad PrzyBledzie() override {
        if (!w.Terminated()) Podsumowanie(stat);
        TBlad b;
        b.Numer = 2;
        b.Wiersz = TBlad::TWierszOptimy{id_, kod_};
        return b;
    }

    int polaczonych_ = 0;
    std::string id_, kod_;
};

} // namespace

void TEtapy::KojarzOperatorow() {
    // The operators live in Optima's configuration database, which only a run that names it has.
    if (!w.opcje.JestSciezka || !w.ZapytanieOperatorzy) return;
    TEtapOperatorow(w).Wykonaj();
}

void WykonajOperatorzy(TEtapy& e) {
    e.KojarzOperatorow();
}

std::optional<TKontraktEtapu> KontraktOperatorzy(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"operators", {}, {}, {}};
    if (!c.O.JestSciezka) return k;
    // The data module sets these inputs by name (TDMZem::SzukajOperatora).
    k.Procedury.push_back({c.Dm.ibsp_SzukajOperatora.procName(),
                           {{"AIMIENAZWISKO", ""}, {"AEXXLOGIN", ""}, {"AIDODDZIALU", 1}},
                           {"OID"},
                           true});
    k.ZapytaniaOptimy.push_back({kSqlOperatorow, {}, kKolumnyOperatorow, true});
    return k;
}

} // namespace zem
