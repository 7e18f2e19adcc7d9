// The warehouses stage: the active Optima warehouses get their entries in the Nemro dictionary
// of warehouses, and the run learns which warehouses it works with.
#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"
#include "stages/master/WyborMagazynow.h"
#include "stages/master/Zapytania.h"

namespace zem {

namespace {

// One Optima warehouse.
struct TMagazyn {
    int Id = 0;
    std::string Symbol;
    std::string Nazwa;
};

constexpr int kSlownikMagazynow = 18;

// The output of the dictionary procedure with the entry's id.
constexpr const char* kWyjscieSlownika = "AID";

const char* const kSqlSymbolu = "UPDATE SLOWNIK\nSET INFOSTRING = :INFOSTRING\nWHERE ID = :ID\n"
                                "AND INFOSTRING <> :INFOSTRING";

// What the stage reads of the warehouses statement's rows.
const TKolumny kKolumnyMagazynow = {
    {"Mag_MagId", TOdczyt::Liczba},
    {"Mag_Symbol", TOdczyt::Tekst},
    {"Mag_Nazwa", TOdczyt::Tekst},
};

// The inputs of the dictionary procedure for one warehouse.
std::vector<TWejscie> WejsciaSlownika(const TOpcjeGImp& o, const std::string& nazwa) {
    return {{"AIDTYPU", kSlownikMagazynow},
            {"ANAZWA", cutChars(upperText(nazwa), 80)},
            {"AIDODDZIALU", o.IdOddzialu},
            {"AIDOPERATORA", o.IdOperatora}};
}

const char* const kSqlMagazynow =
    "select Mag_MagId,  Mag_Symbol,  CAST(Mag_Nazwa as VARCHAR(50)) Mag_Nazwa\r\n"
    "from CDN.Magazyny WHERE Mag_NieAktywny = 0 order by Mag_MagId";

TMagazyn wiersz(const odbc::Statement& q) {
    TMagazyn m;
    m.Id = q.field("Mag_MagId").asInt();
    m.Symbol = trim(q.field("Mag_Symbol").asString());
    m.Nazwa = trim(q.field("Mag_Nazwa").asString());
    return m;
}

bool wybrany(const std::vector<std::string>& wybrane, const std::string& symbol) {
    std::string s = upperText(symbol);
    for (const auto& w : wybrane)
        if (upperText(w) == s) return true;
    return false;
}

} // namespace

std::string SqlMagazynow() {
    return kSqlMagazynow;
}

void TEtapy::ZapewnijMagazyny() {
    if (Towary.Magazyny) return;
    auto wybrane = WybraneMagazyny(w.opcje.MagazynDef);
    auto magazyny = std::make_unique<TMagazyny>();
    odbc::Statement q(w.dbOptima);
    q.setSql(SqlMagazynow());
    for (q.open(); !q.eof(); q.next()) {
        TMagazyn m = wiersz(q);
        if (wybrane.empty() || wybrany(wybrane, m.Symbol)) magazyny->Dodaj(m.Id, m.Nazwa);
    }
    Towary.Magazyny = std::move(magazyny);
}

namespace {

// The warehouses pass: every active Optima warehouse that the run selects gets its dictionary
// entry; the run's warehouse list holds those that have one.
class TEtapMagazynow : public TEtap {
public:
    explicit TEtapMagazynow(TEtapy& e)
        : TEtap(e.w, OpisEtapu(Krok::Magazyny)), e_(e),
          wybrane_(WybraneMagazyny(e.w.opcje.MagazynDef)),
          slownik_(e.w, e.w.dmZem.IBSPSL, kWyjscieSlownika, "") {
        Wyglad.Wciecie = "  ";
        Procedura = &slownik_;
    }

private:
    void Przygotuj() override { e_.Towary.Magazyny = std::make_unique<TMagazyny>(); }

    odbc::Statement& Zapytanie() override {
        if (!e_.Towary.ZapytanieMagazynow)
            e_.Towary.ZapytanieMagazynow = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.Towary.ZapytanieMagazynow;
    }

    bool UstawStrone(odbc::Statement& q) override {
        q.setSql(SqlMagazynow());
        return true;
    }

    bool Wiersz(const odbc::Statement& q) override {
        mag_ = wiersz(q);
        const bool wybranyMag = wybrane_.empty() || wybrany(wybrane_, mag_.Symbol);
        int idSlownika = -1;
        if (wybranyMag && !w.Cache.Znajdz(kRodzajMagazynow, mag_.Id, idSlownika)) {
            idSlownika = slownik_.Wyslij(WejsciaSlownika(w.opcje, mag_.Nazwa)).Id;
            auto& u = w.dmZem.UpdateSlownik;
            u.setSql(kSqlSymbolu);
            u.setParam("ID", idSlownika);
            u.setParam("INFOSTRING", cutChars(upperText(mag_.Symbol), 80));
            u.execute();
            w.Cache.Dodaj(kRodzajMagazynow, mag_.Id, idSlownika);
        }
        if (wybrane_.empty() || (idSlownika > 0 && wybranyMag))
            e_.Towary.Magazyny->Dodaj(mag_.Id, mag_.Nazwa);
        return true;
    }

    // A selected warehouse that is not active cannot be imported, and a run without it would
    // import its documents' stock wrongly: the run stops.
    bool KoniecPrzebiegu() override {
        if (!wybrane_.empty() &&
            static_cast<int>(wybrane_.size()) != e_.Towary.Magazyny->Liczba()) {
            w.Loguj("Nie odnaleziono wszystkich wybranych magazynów");
            w.Loguj("Być może jeden z podanych magazynów jest nieaktywny - taki magazyn "
                    "należy wyłączyć z importu");
            w.Terminate();
            return false;
        }
        return true;
    }

    void Podsumowanie(const TStatystykaEtapu&) override {
        w.Loguj(fmt::format("Stany: {} : {}", e_.Towary.Magazyny->Liczba(),
                            e_.Towary.Magazyny->ListaNazw()));
        w.Cache.Sortuj(kRodzajMagazynow, true);
    }

    TBlad PrzyBledzie() override {
        TBlad b;
        b.Opis = mag_.Nazwa;
        b.Wiersz = TBlad::TWierszOptimy{std::to_string(mag_.Id), mag_.Symbol};
        return b;
    }

    TEtapy& e_;
    std::vector<std::string> wybrane_;
    TProcedura slownik_;
    TMagazyn mag_;
};

} // namespace

void TEtapy::ImportujMagazyny() {
    TEtapMagazynow(*this).Wykonaj();
}

void WykonajMagazyny(TEtapy& e) {
    e.ImportujMagazyny();
}

std::optional<TKontraktEtapu> KontraktMagazyny(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"warehouses", {}, {kSqlSymbolu}, {}};
    k.Procedury.push_back({c.Dm.IBSPSL.procName(), WejsciaSlownika(c.O, {}), {kWyjscieSlownika}});
    k.ZapytaniaOptimy.push_back({SqlMagazynow(), {}, kKolumnyMagazynow});
    return k;
}

} // namespace zem
