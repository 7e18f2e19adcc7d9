// The operators stage: every Optima operator is matched by its code to a Nemro operator, so that
// the warehouse documents can name their Nemro operator. Unmatched operators are remembered too,
// with the number Nemro gave for them.
#include <string>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "stages/Etapy.h"

namespace zem {

namespace {

constexpr int kRodzajOperatorow = 8;

} // namespace

void TEtapy::KojarzOperatorow() {
    // The operators live in Optima's configuration database, which only a run that names it has.
    if (!w.opcje.JestSciezka || !w.ZapytanieOperatorzy) return;
    w.Loguj("Kojarzenie pracowników i operatorów ...");
    int polaczonych = 0;
    auto koniec = [&] {
        if (w.Terminated()) return;
        w.Loguj(fmt::format("Połączono: {}", polaczonych));
        w.Cache.Sortuj(kRodzajOperatorow, true);
    };

    try {
        try {
            odbc::Statement& q = *w.ZapytanieOperatorzy;
            q.close();
            q.setSql("SELECT Ope_OpeId, Ope_Kod, CAST(Ope_Nazwisko as VARCHAR(50)) Ope_Nazwisko "
                     "FROM CDN.Operatorzy");
            q.open();
            w.LogujSzczegoly("Operator:  id wfmag/ IDENTYFIKATOR/ NAZWA/ id Nemro");
            // The lookups only read, so one commit after the last does what one after each did,
            // without two round trips per operator.
            for (; !q.eof(); q.next()) {
                std::string kod = q.field("Ope_Kod").asString();
                int numer = w.dmZem.SzukajOperatora("", kod, false);
                if (numer > 0) ++polaczonych;
                w.LogujSzczegoly(fmt::format("Operator: {}/{}/{}/{}",
                                             q.field("Ope_OpeId").asString(), kod,
                                             q.field("Ope_Nazwisko").asString(), numer));
                w.Cache.Dodaj(kRodzajOperatorow, q.field("Ope_OpeId").asInt(), numer);
            }
            // As a lookup's own commit was, a failed commit of the lookups is no error.
            try {
                ZatwierdzTransakcje(w.dmZem.Transaction);
            } catch (...) {
                try {
                    WycofajTransakcje(w.dmZem.Transaction);
                } catch (...) {
                }
            }
        } catch (...) {
            try {
                WycofajTransakcje(w.dmZem.Transaction);
            } catch (...) {
            }
            koniec();
            throw;
        }
        koniec();
        w.Loguj("");
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
    }
}

} // namespace zem
