// The removal of warehouse document lines that Optima no longer has: the lines Nemro holds from
// this source within the import period are compared with Optima's lines of the same period, and
// every Nemro line whose Optima line is gone is removed through SP_USUN_MAGDETAIL.
#include <string>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/ImportCache.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "stages/Etapy.h"
#include "stages/documents/DokumentyMagazynowe.h"

namespace zem {

namespace {

const std::string kEtykieta = "TThImport.UsunUsunietePozycje";
constexpr int kIdSystemu = 2;

} // namespace

void TEtapy::UsunUsunietePozycje() {
    ListaKluczy<int> pozycjeOptima;
    ListaKluczy<int> pozycjeNemro;
    int usunietych = 0;
    try {
        w.Loguj("Analiza usuniętych pozycji dokumentów magazynowych ...");
        w.Loguj("  Pobieranie pozycji Optima ...");
        if (!DokMag.Zapytanie) DokMag.Zapytanie = std::make_unique<odbc::Statement>(w.dbOptima);
        odbc::Statement& q = *DokMag.Zapytanie;
        q.close();
        q.setSql("select TE.TrE_TrEID\n"
                 "from CDN.TraElem TE\n"
                 "inner join CDN.TraNag TN on (te.TrE_TrNId = tn.TrN_TrNID)\n"
                 "WHERE TN.TrN_TypDokumentu in " +
                 ListaTypowDokMag() +
                 "\n"
                 "  AND TN.TrN_DataWys >= :LastImport\n");
        q.setParam("LASTIMPORT", Value::dateTime(w.DataOdImportu));
        w.OtworzZapytanie(q, "", "    ");
        pozycjeOptima.reserve(q.recordCount());
        for (; !q.eof(); q.next()) pozycjeOptima.dodaj(q.field(size_t{0}).asString(), 0);
        pozycjeOptima.sortuj(true);
        q.close();

        fb::Statement& qw = w.dmZem.QueryW;
        try {
            RozpocznijTransakcje(w.dmZem.Transaction, kEtykieta);
            w.Loguj("  Pobieranie pozycji Nemro ...");
            qw.close();
            qw.setSql(" SELECT MD.ID, IE.IDOUT\n"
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
                      ":IDSYSTEMOUT OR IE2.WERSJAZRODLA <> :WERSJAZRODLA) )\n");
            qw.setParam("WERSJAZRODLA", w.opcje.WersjaZrodla);
            qw.setParam("IDSYSTEMOUT", kIdSystemu);
            qw.setParam("LASTIMPORT", Value::dateTime(w.DataOdImportu));
            w.Loguj("    - otwieranie zapytania");
            uint32_t t = GetTickCount();
            qw.open();
            w.Loguj(fmt::format("    {} ms", GetTickCount() - t));
            w.Loguj("    - pobieranie danych");
            t = GetTickCount();
            const size_t n = qw.fetchAll();
            w.Loguj(fmt::format("    {} ms", GetTickCount() - t));
            w.Loguj(fmt::format("    rekordów: {}", n));
            w.UstawPostep(0, static_cast<int>(n));
            w.Loguj("  Przetwarzanie danych ...");
            pozycjeNemro.reserve(n);
            for (qw.first(); !qw.eof(); qw.next())
                pozycjeNemro.dodaj(qw.field("IDOUT").asString(), qw.field("ID").asInt());
            qw.close();
            ZatwierdzTransakcje(w.dmZem.Transaction, kEtykieta);
        } catch (const std::exception& e) {
            WycofajTransakcje(w.dmZem.Transaction, kEtykieta);
            w.ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
            w.Terminate();
            return;
        }

        w.Loguj("  Usuwanie pozycji ...");
        RozpocznijTransakcje(w.dmZem.Transaction, kEtykieta);
        const uint32_t t = GetTickCount();
        fb::StoredProc& sp = w.dmZem.IBSPUMD;
        for (const auto& p : pozycjeNemro.wpisy()) {
            if (pozycjeOptima.znajdz(p.klucz)) continue;
            sp.setInput("ID", p.wartosc);
            sp.execute();
            sp.close();
            w.LogujSzczegoly(fmt::format("UMD: ID={}, IDOUT={}", p.wartosc, p.klucz));
            ++usunietych;
        }
        ZatwierdzTransakcje(w.dmZem.Transaction, kEtykieta);
        w.Loguj(fmt::format("  {} ms", GetTickCount() - t));
        w.Loguj(fmt::format("  Usunięto: {} pozycji", usunietych));
    } catch (const std::exception& e) {
        WycofajTransakcje(w.dmZem.Transaction, kEtykieta);
        w.ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
    }
}

} // namespace zem
