// The removal of warehouse document lines that Optima no longer has: the lines Nemro holds from
// this source within the import period are compared with Optima's lines of the same period, and
// every Nemro line whose Optima line is gone is removed through SP_USUN_MAGDETAIL.
#include <string>

#include <fmt/format.h>

#include "engine/ImportCache.h"
#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "stages/documents/DokumentyMagazynowe.h"

namespace zem {

namespace {

const std::string kEtykieta = "TThImport.UsunUsunietePozycje";
constexpr int kIdSystemu = 2;


} // namespace

void TThOptimaImp::UsunUsunietePozycje() {
    ListaKluczy<int> pozycjeOptima;
    ListaKluczy<int> pozycjeNemro;
    int usunietych = 0;
    try {
        Loguj("Analiza usuniętych pozycji dokumentów magazynowych ...");
        Loguj("  Pobieranie pozycji Optima ...");
        if (!ZapytanieDokMag) ZapytanieDokMag = std::make_unique<odbc::Statement>(dbOptima);
        odbc::Statement& q = *ZapytanieDokMag;
        q.close();
        q.setSql("select TE.TrE_TrEID\n"
                 "from CDN.TraElem TE\n"
                 "inner join CDN.TraNag TN on (te.TrE_TrNId = tn.TrN_TrNID)\n"
                 "WHERE TN.TrN_TypDokumentu in " +
                 ListaTypowDokMag() +
                 "\n"
                 "  AND TN.TrN_DataWys >= :LastImport\n");
        q.setParam("LASTIMPORT", Value::dateTime(DataOdImportu));
        OtworzZapytanie(q, "", "    ");
        pozycjeOptima.reserve(q.recordCount());
        for (; !q.eof(); q.next()) pozycjeOptima.dodaj(q.field(size_t{0}).asString(), 0);
        pozycjeOptima.sortuj(true);
        q.close();

        fb::Statement& w = dmZem.QueryW;
        try {
            RozpocznijTransakcje(dmZem.Transaction, kEtykieta);
            Loguj("  Pobieranie pozycji Nemro ...");
            w.close();
            w.setSql(" SELECT MD.ID, IE.IDOUT\n"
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
            w.setParam("WERSJAZRODLA", opcje.WersjaZrodla);
            w.setParam("IDSYSTEMOUT", kIdSystemu);
            w.setParam("LASTIMPORT", Value::dateTime(DataOdImportu));
            Loguj("    - otwieranie zapytania");
            uint32_t t = GetTickCount();
            w.open();
            Loguj(fmt::format("    {} ms", GetTickCount() - t));
            Loguj("    - pobieranie danych");
            t = GetTickCount();
            const size_t n = w.fetchAll();
            Loguj(fmt::format("    {} ms", GetTickCount() - t));
            Loguj(fmt::format("    rekordów: {}", n));
            UstawPostep(0, static_cast<int>(n));
            Loguj("  Przetwarzanie danych ...");
            pozycjeNemro.reserve(n);
            for (w.first(); !w.eof(); w.next())
                pozycjeNemro.dodaj(w.field("IDOUT").asString(), w.field("ID").asInt());
            w.close();
            ZatwierdzTransakcje(dmZem.Transaction, kEtykieta);
        } catch (const std::exception& e) {
            WycofajTransakcje(dmZem.Transaction, kEtykieta);
            ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
            Terminate();
            return;
        }

        Loguj("  Usuwanie pozycji ...");
        RozpocznijTransakcje(dmZem.Transaction, kEtykieta);
        const uint32_t t = GetTickCount();
        fb::StoredProc& sp = dmZem.IBSPUMD;
        for (const auto& p : pozycjeNemro.wpisy()) {
            if (pozycjeOptima.znajdz(p.klucz)) continue;
            sp.setInput("ID", p.wartosc);
            sp.execute();
            sp.close();
            LogujSzczegoly(fmt::format("UMD: ID={}, IDOUT={}", p.wartosc, p.klucz));
            ++usunietych;
        }
        ZatwierdzTransakcje(dmZem.Transaction, kEtykieta);
        Loguj(fmt::format("  {} ms", GetTickCount() - t));
        Loguj(fmt::format("  Usunięto: {} pozycji", usunietych));
    } catch (const std::exception& e) {
        WycofajTransakcje(dmZem.Transaction, kEtykieta);
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
}

} // namespace zem
