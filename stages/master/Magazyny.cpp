// The warehouses stage: the active Optima warehouses get their entries in the Nemro dictionary
// of warehouses, and the run learns which warehouses it works with.
#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "platform/base/Text.h"
#include "stages/master/WyborMagazynow.h"

namespace zem {

namespace {

// One Optima warehouse.
struct TMagazyn {
    int Id = 0;
    std::string Symbol;
    std::string Nazwa;
};

constexpr int kSlownikMagazynow = 18;

const char* const kSqlMagazynow =
    "select Mag_MagId,  Mag_Symbol,  CAST(Mag_Nazwa as VARCHAR(50)) Mag_Nazwa\r\n"
    "from CDN.Magazyny WHERE Mag_NieAktywny = 0 order by Mag_MagId";

int kontekst(const std::exception& e) {
    auto* z = dynamic_cast<const Error*>(&e);
    return z ? z->helpContext() : 0;
}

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

void TThOptimaImp::ZapewnijMagazyny() {
    if (Magazyny) return;
    auto wybrane = WybraneMagazyny(opcje.MagazynDef);
    auto magazyny = std::make_unique<TMagazyny>();
    odbc::Statement q(dbOptima);
    q.setSql(kSqlMagazynow);
    for (q.open(); !q.eof(); q.next()) {
        TMagazyn m = wiersz(q);
        if (wybrane.empty() || wybrany(wybrane, m.Symbol)) magazyny->Dodaj(m.Id, m.Nazwa);
    }
    Magazyny = std::move(magazyny);
}

void TThOptimaImp::ImportujMagazyny() {
    TMagazyn mag;
    try {
        auto wybrane = WybraneMagazyny(opcje.MagazynDef);
        Magazyny = std::make_unique<TMagazyny>();
        Loguj("Import magazynów...");

        bool doKonca = false;
        try {
            if (!ZapytanieMagazynow)
                ZapytanieMagazynow = std::make_unique<odbc::Statement>(dbOptima);
            auto& q = *ZapytanieMagazynow;
            q.close();
            q.setSql(kSqlMagazynow);
            OtworzZapytanie(q, "", "  ");
            auto& tr = dmZem.Transaction;
            int wiersze = 0;
            bool przerwano = false;
            while (!q.eof()) {
                if (Terminated()) {
                    przerwano = true;
                    break;
                }
                if (!tr.active()) RozpocznijTransakcje(tr);
                mag = wiersz(q);
                bool wybranyMag = wybrane.empty() || wybrany(wybrane, mag.Symbol);
                int idSlownika = -1;
                if (wybranyMag && !Cache.Znajdz(5, mag.Id, idSlownika)) {
                    auto& sp = dmZem.IBSPSL;
                    sp.setInput(size_t{0}, kSlownikMagazynow);          // AIDTYPU
                    sp.setInput(1, cutChars(upperText(mag.Nazwa), 80)); // ANAZWA
                    sp.setInput(2, opcje.IdOddzialu);                   // AIDODDZIALU
                    sp.setInput(3, opcje.IdOperatora);                  // AIDOPERATORA
                    sp.execute();
                    idSlownika = sp.output("AID").asInt();
                    sp.close();
                    auto& u = dmZem.UpdateSlownik;
                    u.setSql("UPDATE SLOWNIK\nSET INFOSTRING = :INFOSTRING\nWHERE ID = :ID\n"
                             "AND INFOSTRING <> :INFOSTRING");
                    u.setParam("ID", idSlownika);
                    u.setParam("INFOSTRING", cutChars(upperText(mag.Symbol), 80));
                    u.execute();
                    Cache.Dodaj(5, mag.Id, idSlownika);
                }
                if (wybrane.empty() || (idSlownika > 0 && wybranyMag))
                    Magazyny->Dodaj(mag.Id, mag.Nazwa);
                q.next();
                KrokPostepu();
                if (++wiersze % 2000 == 0 && tr.active()) ZatwierdzTransakcje(tr);
            }
            if (!przerwano) {
                if (tr.active()) ZatwierdzTransakcje(tr);
                if (!wybrane.empty() && static_cast<int>(wybrane.size()) != Magazyny->Liczba()) {
                    Loguj("Nie odnaleziono wszystkich wybranych magazynów");
                    Loguj("Być może jeden z podanych magazynów jest nieaktywny - taki magazyn "
                          "należy wyłączyć z importu");
                    Terminate();
                } else {
                    doKonca = true;
                }
            }
        } catch (const std::exception& e) {
            if (dmZem.Transaction.active()) WycofajTransakcje(dmZem.Transaction);
            ZglosBlad(fmt::format("Wyjątek(1): {} - {}", kontekst(e), e.what()));
            LogujSzczegoly(mag.Nazwa);
            Terminate();
        }

        if (!Terminated()) {
            Loguj(fmt::format("Stany: {} : {}", Magazyny->Liczba(), Magazyny->ListaNazw()));
            Cache.Sortuj(5, true);
        }
        if (doKonca) Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", kontekst(e), e.what()));
        Terminate();
    }
}

} // namespace zem
