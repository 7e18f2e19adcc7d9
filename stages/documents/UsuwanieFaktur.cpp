// Removal of Nemro invoices that no longer match Optima: those of deleted contractors (all the
// work inside Nemro), and, month by month over the analysis period, those whose Optima document
// the invoice stages would no longer read (deleted, moved to another month, put back into the
// buffer, or a receipt turned into an invoice).
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/ImportCache.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/documents/Faktury.h"

namespace zem {

namespace {

// The Optima identifiers of one month (the value is unused); letter case does not count. A month
// of a large company holds hundreds of thousands: the plain numbers take their 4 bytes and a value.
using IdentyfikatoryMiesiaca = MapaKluczy<int>;

} // namespace

std::string SqlZakresu(const std::string& typy, bool bufor) {
    std::string sql =
        " SELECT min(TrN_DataDok) AS MINTrN_DataDok, max(TrN_DataDok) as MAXTrN_DataDok\n"
        " FROM CDN.TraNag TN WITH (nolock)\n"
        " WHERE TrN_TypDokumentu in " +
        typy + "\n   AND ((TrN_TypDokumentu in " + ListaTypowFaktur() +
        ") OR (TrN_FaId IS NULL)) \n";
    if (!bufor) sql += "   AND TrN_Bufor in (-1, 0) \n";
    return sql;
}

std::string SqlMiesiaca(const std::string& typy, bool bufor, int rok, int miesiac) {
    std::string sql = " SELECT TrN_TrNID \n FROM CDN.TraNag TN\n WHERE TrN_TypDokumentu in " +
                      typy + "\n   AND ((TrN_TypDokumentu in " + ListaTypowFaktur() +
                      ") OR (TrN_FaId IS NULL)) \n";
    if (!bufor) sql += "   AND TrN_Bufor in (-1, 0) \n";
    sql += fmt::format("   AND MONTH(TrN_DataDok) = {} \n   AND YEAR(TrN_DataDok) = {} \n", miesiac,
                       rok);
    return sql;
}

namespace {

constexpr const char* kProceduraUsuwania = "USUNFAKTURE";
constexpr const char* kProceduraUsunietychKontrahentow = "SP_USUNFAKTURYUSUNIETYCHKONTR";

const char* const kFakturyMiesiaca =
    " SELECT FH.ID, IE.IDOUT, IE.NUMERDOK \n"
    " FROM FAKHEAD FH \n"
    " INNER JOIN IMPEKSP IE ON (FH.ID = IE.IDLICZ AND IE.IDTABELI = 4 AND IE.WERSJAZRODLA = "
    ":WERSJAZRODLA AND IE.IDSYSTEMOUT = :IDSYSTEMOUT) \n"
    " WHERE IDODDZIALU=:IDODDZIALU \n"
    "   AND EXTRACT(YEAR FROM DATADOKUMENTU)=:YEAR \n"
    "   AND EXTRACT(MONTH FROM DATADOKUMENTU)=:MONTH \n";

// One month: the Optima identifiers the invoice stages would read in it, then the removal of
// every Nemro invoice of the month, mapped to this source, that is not among them.
void AnalizujMiesiac(TEtapy& etapy, int rok, int miesiac, IdentyfikatoryMiesiaca& lista,
                     int& usunietych) {
    TThOptimaImp& w = etapy.w;
    lista = {};
    const std::string okres = fmt::format("{}.{:02}", rok, miesiac);
    try {
        odbc::Statement& q = *etapy.Faktury.ZapytanieFaktur;
        q.close();
        q.setSql(SqlMiesiaca(ListaTypowDokumentow(true, w.opcje.OpcjeImportu), w.opcje.FakturyBufor,
                             rok, miesiac));
        q.open();
        w.DodajDoLogu(fmt::format("Rekordów do analizy za {}: {}", okres, q.recordCount()));
        lista.reserve(q.recordCount());
        for (; !q.eof(); q.next()) {
            lista.dodaj(q.field("TrN_TrNID").asString(), 0);
            // Stopped in the middle of the list: nothing of this month may go.
            if (w.Terminated()) return;
        }
        q.close();
        lista.sortuj(true);
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(1) {} : {} - {}", okres, KontekstPomocy(e), e.what()));
        w.Terminate();
        return;
    }

    auto& tr = w.dmZem.Transaction;
    auto& qw = w.dmZem.QueryW;
    auto& sp = w.dmZem.IBSP;
    try {
        sp.setProcName(kProceduraUsuwania);
        sp.clearInputs();
        if (!tr.active()) RozpocznijTransakcje(tr);
        qw.close();
        qw.clearParams();
        qw.setSql(kFakturyMiesiaca);
        qw.setParam("WERSJAZRODLA", w.opcje.WersjaZrodla);
        qw.setParam("IDSYSTEMOUT", kSystemOptima);
        qw.setParam("IDODDZIALU", w.opcje.IdOddzialu);
        qw.setParam("YEAR", rok);
        qw.setParam("MONTH", miesiac);
        qw.prepare();
        qw.open();
        // The month is read to its end before the first removal, as Nemro's invoices must not
        // change under the rows still to come; only the invoices to remove are kept, since a
        // large company's month held whole took a hundred megabytes to remove nothing.
        std::vector<std::pair<int, std::string>> doUsuniecia;
        for (; !qw.eof(); qw.next())
            if (!lista.znajdz(qw.field("IDOUT").asString()))
                doUsuniecia.emplace_back(qw.field("ID").asInt(), qw.field("NUMERDOK").asString());
        sp.prepare();
        for (const auto& [id, numer] : doUsuniecia) {
            if (!tr.active()) RozpocznijTransakcje(tr);
            sp.close();
            sp.setInput("ID", id);
            sp.execute();
            ++usunietych;
            w.LogujSzczegoly(fmt::format("DEL:  {}/{}/{}", okres, id, numer));
        }
        sp.unprepare();
        qw.close();
        qw.unprepare();
        if (tr.active()) ZatwierdzTransakcje(tr);
    } catch (const std::exception& e) {
        if (tr.active()) WycofajTransakcje(tr);
        qw.close();
        qw.unprepare();
        w.ZglosBlad(fmt::format("Wyjątek(2) {}: {} - {}", okres, KontekstPomocy(e), e.what()));
        w.Terminate();
    }
}

} // namespace

void TEtapy::UsunFakturyUsunietychKontrahentow() {
    try {
        w.Loguj("Rozpoczynam usuwanie faktur dla usuniętych kontrahentów");
        auto& sp = w.dmZem.IBSP;
        sp.setProcName(kProceduraUsunietychKontrahentow);
        sp.clearInputs();
        if (!w.dmZem.Transaction.active()) RozpocznijTransakcje(w.dmZem.Transaction);
        sp.execute();
        w.Loguj(
            fmt::format("Usuwanie zakończone, usunięto: {} faktur", sp.output("OILOSC").asInt()));
    } catch (const std::exception& e) {
        w.ZglosBlad("Wystąpił błąd w czasie usuwania faktur usuniętych kontrahentów!");
        w.ZglosBlad(fmt::format("Wyjątek: {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
    }
}

void TEtapy::UsunSkasowaneFaktury() {
    IdentyfikatoryMiesiaca lista;
    int rokOd = 0, miesiacOd = 0, rokDo = 0, miesiacDo = 0;
    int usunietych = 0;
    try {
        w.Loguj("Rozpoczynam usuwanie faktur skasowanych lub zmodyfikowanych ...");
        if (!Faktury.ZapytanieFaktur)
            Faktury.ZapytanieFaktur = std::make_unique<odbc::Statement>(w.dbOptima);
        try {
            odbc::Statement& q = *Faktury.ZapytanieFaktur;
            q.close();
            q.setSql(
                SqlZakresu(ListaTypowDokumentow(true, w.opcje.OpcjeImportu), w.opcje.FakturyBufor));
            q.open();
            const DateParts od = decodeDateTime(w.DataOd(w.opcje.OkresAnalizy));
            rokOd = od.year;
            miesiacOd = od.month;
            // No document at all reads as day 0 of the date scale.
            const DateParts doDaty = decodeDateTime(q.field("MAXTrN_DataDok").asDateTime());
            q.close();
            rokDo = doDaty.year;
            miesiacDo = doDaty.month;
            if (rokOd > rokDo) {
                rokOd = rokDo;
                miesiacOd = miesiacDo;
            }
            if (miesiacOd > miesiacDo) {
                const DateParts teraz = decodeDateTime(w.zegar());
                rokDo = teraz.year;
                miesiacDo = teraz.month;
            }
            usunietych = 0;
        } catch (const std::exception& e) {
            w.ZglosBlad(fmt::format("Wyjątek(0): {} - {}", KontekstPomocy(e), e.what()));
            w.Terminate();
            return;
        }

        if (rokOd < 1) {
            // The month loop needs a year of at least 1; without it no invoice can be compared
            // with Optima, so none is removed.
            w.Loguj(
                fmt::format("Okres analizy zaczyna się przed rokiem 1 ({}.{:02}) - faktury nie są "
                            "usuwane",
                            rokOd, miesiacOd));
        } else {
            w.Loguj(
                fmt::format("Okres od: {}.{:02} do: {}.{:02}", rokOd, miesiacOd, rokDo, miesiacDo));
            w.UstawPostep(0, (rokDo - rokOd) * 12 + miesiacDo - miesiacOd + 1);
            // A terminated run stops at the month it is in: a range reaching far ahead (one
            // document dated 9999 makes it about 96 000 months) would otherwise keep a stopped
            // run working for hours. The months left are compared by the next run.
            for (int rok = rokOd; rok <= rokDo && !w.Terminated(); ++rok) {
                const int pierwszy = rok == rokOd ? miesiacOd : 1;
                const int ostatni = rok == rokDo ? miesiacDo : 12;
                for (int miesiac = pierwszy; miesiac <= ostatni && !w.Terminated(); ++miesiac) {
                    AnalizujMiesiac(*this, rok, miesiac, lista, usunietych);
                    w.KrokPostepu();
                }
            }
        }
    } catch (const std::exception& e) {
        w.ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
    }
    if (!w.Terminated()) w.Loguj(fmt::format("Usunięto: {}", usunietych));
}

void WykonajUsuwanieFaktur(TEtapy& e) {
    e.UsunSkasowaneFaktury();
}

std::optional<TKontraktEtapu> KontraktUsuwanieFaktur(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"removal of invoices", {}, {kFakturyMiesiaca}, {}};
    k.Procedury.push_back({kProceduraUsuwania, {{"ID", 0}}, {}, true});
    k.Procedury.push_back({kProceduraUsunietychKontrahentow, {}, {"OILOSC"}, true});
    const std::string typy = ListaTypowDokumentow(true, c.O.OpcjeImportu);
    k.ZapytaniaOptimy.push_back(
        {SqlZakresu(typy, c.O.FakturyBufor), {}, {{"MAXTrN_DataDok", TOdczyt::Data}}});
    k.ZapytaniaOptimy.push_back(
        {SqlMiesiaca(typy, c.O.FakturyBufor, 2000, 1), {}, {{"TrN_TrNID", TOdczyt::Tekst}}});
    return k;
}

} // namespace zem
