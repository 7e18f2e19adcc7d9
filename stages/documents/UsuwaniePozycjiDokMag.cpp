// The removal of warehouse document lines that Optima no longer has: the lines Nemro holds from
// this source within the import period are compared with Optima's lines of the same period, and
// every Nemro line whose Optima line is gone is removed through SP_USUN_MAGDETAIL.
#include <string>

#include <fmt/format.h>

#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/firebird/Firebird.h"
#include "platform/odbc/Odbc.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/Porownanie.h"
#include "stages/TabelaEtapow.h"
#include "stages/documents/DokumentyMagazynowe.h"

namespace zem {

namespace {

// The warehouse document lines of Optima dated from the import-since date.
std::string SqlPozycjiOptimy() {
    // The date bound is inclusive, as it is on Nemro's MAGHEAD.DATA. The two periods have to
    // match: a line that only the Nemro side selected would look as if it had vanished from Optima
    // and would be removed.
    return "select TE.TrE_TrEID\n"
           "from CDN.TraElem TE\n"
           "inner join CDN.TraNag TN on (te.TrE_TrNId = tn.TrN_TrNID)\n"
           "WHERE TN.TrN_TypDokumentu in " +
           ListaTypowDokMag() +
           "\n"
           "  AND TN.TrN_DataWys >= :LastImport\n";
}

// Their Nemro counterparts of this source.
const char* const kSqlPozycjiNemro =
    " SELECT MD.ID, IE.IDOUT\n"
    " FROM MAGDETAIL MD \n"
    " LEFT JOIN MAGHEAD MH ON MH.ID=MD.IDHEAD \n"
    " INNER JOIN IMPEKSP IE ON (MD.ID = IE.IDLICZ) \n"
    " WHERE IE.IDTABELI = 80 AND IE.IDTABELIOUT = 80\n"
    "   AND IE.IDSYSTEMOUT = :IDSYSTEMOUT \n"
    "   AND IE.WERSJAZRODLA = :WERSJAZRODLA \n"
    "   AND MD.USUNIETY = 0 AND MH.USUNIETY = 0 \n"
    "   AND MH.DATA >= :LASTIMPORT \n"
    "   AND NOT EXISTS (SELECT * FROM IMPEKSP IE2 WHERE MD.ID = IE2.IDLICZ AND "
    "IE2.IDTABELI = 80 AND IE2.IDTABELIOUT = 80 AND (IE2.IDSYSTEMOUT <> "
    ":IDSYSTEMOUT OR IE2.WERSJAZRODLA <> :WERSJAZRODLA) )\n";

class TEtapUsuwaniaPozycji : public TEtapPorownania {
public:
    explicit TEtapUsuwaniaPozycji(TEtapy& e)
        : TEtapPorownania(e.w, OpisEtapu(Krok::UsuwaniePozycjiDokMag)), e_(e) {
        Transakcja.Etykieta = "TThImport.UsunUsunietePozycje";
        PobieranieOptima = "  Pobieranie pozycji Optima ...";
        PobieranieNemro = "  Pobieranie pozycji Nemro ...";
    }

private:
    odbc::Statement& Zapytanie() override {
        // The statement is created on the first call and kept in the shared DokMag state, so it
        // outlives this stage object and a later call reuses it.
        if (!e_.DokMag.Zapytanie)
            e_.DokMag.Zapytanie = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.DokMag.Zapytanie;
    }

    bool UstawStrone(odbc::Statement& q) override {
        q.setSql(SqlPozycjiOptimy());
        q.setParam("LASTIMPORT", w.DataOdDlaOptimy());
        return true;
    }

    void UstawNemro(fb::Statement& qw) override {
        qw.setSql(kSqlPozycjiNemro);
        qw.setParam("WERSJAZRODLA", w.opcje.WersjaZrodla);
        qw.setParam("IDSYSTEMOUT", kSystemOptima);
        qw.setParam("LASTIMPORT", Value::dateTime(w.DataOdImportu));
    }

    void Porownaj() override {
        w.Loguj("  Usuwanie pozycji ...");
        // One transaction spans the whole pass. An exception from the procedure leaves this method
        // before the commit below, so the removals are not committed one by one.
        RozpocznijTransakcje(tr, Transakcja.Etykieta);
        const uint32_t start = GetTickCount();
        fb::StoredProc& sp = w.dmZem.IBSPUMD;
        int usunietych = 0;
        ListaNemro.przejdz([&](std::string_view klucz, int id) {
            // A key found in Optima's list means that the line still exists and is skipped. With
            // Nemro keys 10, 11 and 12 and Optima keys 10 and 12, only the line with key 11 goes
            // to the procedure; with an empty Optima list all three would.
            if (ListaOptima.znajdz(klucz)) return;
            sp.setInput("ID", id);
            sp.execute();
            sp.close();
            w.LogujSzczegoly(fmt::format("UMD: ID={}, IDOUT={}", id, klucz));
            ++usunietych;
        });
        ZatwierdzTransakcje(tr, Transakcja.Etykieta);
        // Unsigned subtraction keeps the duration right when the tick counter wraps: a start of
        // 4294967290 and an end of 10 give 16 ms.
        w.Loguj(fmt::format("  {} ms", GetTickCount() - start));
        w.Loguj(fmt::format("  Usunięto: {} pozycji", usunietych));
    }

    TEtapy& e_;
};

} // namespace

void TEtapy::UsunUsunietePozycje() {
    TEtapUsuwaniaPozycji(*this).Wykonaj();
}

void WykonajUsuwaniePozycjiDokMag(TEtapy& e) {
    e.UsunUsunietePozycje();
}

std::optional<TKontraktEtapu> KontraktUsuwaniePozycjiDokMag(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"removal of warehouse document lines", {}, {kSqlPozycjiNemro}, {}};
    k.Procedury.push_back({c.Dm.IBSPUMD.procName(), {{"ID", 0}}, {}, true});
    // The text comes from the same builder as the run's, so a change to the statement reaches the
    // contract by itself. The parameter and column names are written out here and must be kept in
    // step with it.
    k.ZapytaniaOptimy.push_back({SqlPozycjiOptimy(),
                                 {{"LastImport", Value::dateTime(0)}},
                                 {{"TrE_TrEID", TOdczyt::Liczba}}});
    return k;
}

} // namespace zem
