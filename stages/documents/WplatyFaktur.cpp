// The invoice payments stage: Optima's settlements of trade documents into Nemro through
// SP_IMPORTUJFAKWPLATY; and the payment check that asks Nemro for the invoices whose payments
// do not add up.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Text.h"
#include "stages/documents/Faktury.h"

namespace zem {

double KwotaWplaty(const Value& kierunek, double kwota, int typDokumentu) {
    if (kierunek.isNull()) return kwota;
    return kwota * static_cast<double>(kierunek.asInt()) * (typDokumentu == 301 ? -1 : 1);
}

int FormaWplaty(const Value& typZapisu, int typLewy, int typPrawy) {
    if (typZapisu.isNull()) return typLewy == typPrawy ? 7 : -1;
    switch (typZapisu.asInt()) {
    case 1:
        return 1;
    case 2:
        return 3;
    case 3:
        return 6;
    default:
        return -1;
    }
}

namespace {

constexpr int kRodzajFaktur = 2;
constexpr int kHakWplat = 8;
constexpr int kSystemOptima = 2;
constexpr int kWierszyNaZatwierdzenie = 2000;

// One settlement on its way to Nemro.
struct TFakWplaty {
    std::string IdFakturyZew;
    std::string IdFakturyWplatyZew;
    std::string NumerDokZew;
    int IdTabeliFakturyWplatyZew = 0;
    int IdHead = -1;
    int ExxId = -1;
    double Kwota = 0;
    int Forma = 0;
    int Numer = 0;
    std::string Sufix;
    std::string Opis;
    int Sync = 1;
    int Usuniety = 0;
    int Arc = 0;
    int IdTypu = 0;
    DateTime DataDokumentu = 0;
    DateTime DataWpisu = 0;
    DateTime DataWplaty = 0;
    std::string Operator;
    std::string NumerStr;
    std::string NumerDokFakturyZew;
    double Wplata = 0;
    int AktualizujWplate = 0;
    int Opcje = 0;
};

void WyczyscWplate(TFakWplaty& w, DateTime teraz) {
    w = TFakWplaty{};
    w.DataDokumentu = w.DataWpisu = w.DataWplaty = teraz;
}

uint8_t WyslijWplate(fb::StoredProc& sp, int IdSystemu, const TOpcjeGImp& o, int& id,
                     const TFakWplaty& w) {
    const Value wartosci[] = {
        IdSystemu,
        o.IdOddzialu,
        4,
        4,
        cutChars(w.IdFakturyZew, 100),
        5,
        w.IdTabeliFakturyWplatyZew,
        cutChars(w.IdFakturyWplatyZew, 100),
        cutChars(w.NumerDokZew, 50),
        o.WersjaZrodla,
        w.IdHead,
        Value::dateTime(w.DataDokumentu),
        w.ExxId,
        w.Kwota,
        w.Forma,
        w.Numer,
        cutChars(w.Sufix, 10),
        cutChars(w.Opis, 250),
        w.Sync,
        Value::dateTime(w.DataWpisu),
        w.Usuniety,
        w.Arc,
        w.IdTypu,
        Value::dateTime(w.DataWplaty),
        cutChars(w.Operator, 121),
        cutChars(w.NumerStr, 30),
        cutChars(w.NumerDokFakturyZew, 50),
        w.Wplata,
        w.AktualizujWplate,
        w.Opcje,
    };
    for (size_t i = 0; i < std::size(wartosci); ++i) sp.setInput(i, wartosci[i]);
    sp.execute();
    id = sp.output("OID").asInt();
    return static_cast<uint8_t>(sp.output("OAKCJA").asInt());
}

// One half of the settlements: the bank event of the document on the given side (L or P) of the
// settlement, the bank record (when there is one) on the other.
std::vector<std::string> SqlPolowyWplat(char strona, char druga, int flaga) {
    return {
        "   SELECT ",
        "     ISNULL((SELECT TN1.TrN_FaId FROM CDN.TraNag TN1 WHERE TN1.TrN_TypDokumentu = " +
            std::string("305") +
            " AND TN1.TrN_TrNID = BZd_DokumentID ), BZ.BZd_DokumentID) AS BZd_DokumentID, ",
        "     BZp.BZp_Typ, ",
        "     BZp.BZp_NumerNr, ",
        "     CAST(",
        "     CASE WHEN BZp.BZp_BZpID IS NULL THEN",
        "       (SELECT TOP 1 TN1.TrN_NumerPelny",
        "        FROM CDN.BnkZdarzenia BZ1",
        "        JOIN CDN.TraNag TN1 ON (BZ1.BZd_DokumentID = TN1.TrN_TrNID)",
        fmt::format("        WHERE BZ1.BZd_BZdID = BRK.BRK_{0}DokID AND BZ1.BZd_TypDokumentuKB = "
                    "BRK.BRK_{0}DokTyp",
                    druga),
        "     ) ELSE BZp.BZp_NumerPelny END AS VARCHAR(30)) BZp_NumerPelny,",
        "     CAST(BZp.BZp_Opis AS VARCHAR(254)) BZp_Opis, ",
        "     BZ.BZd_Kierunek, ",
        fmt::format("     BRK.BRK_KwotaSys{} as Kwota, ", strona),
        "     BRK.BRK_LDokTyp, ",
        "     BRK.BRK_PDokTyp, ",
        flaga == 0
            ? "     case when BZp.BZp_BZpID is not null then cast(BRK.BRK_BRKID as varchar) else "
              "cast(BRK.BRK_BRKID as varchar) +'_0' end as BRK_BRKID, "
            : "     case when BZp.BZp_BZpID is not null then cast(BRK.BRK_BRKID as varchar) else "
              "cast (BRK.BRK_BRKID as varchar)  +'_1' end as BRK_BRKID, ",
        flaga == 0 ? "     isnull(BZp.BZp_DataRoz, BRK.BRK_DATADOK) AS BZp_DataRoz, "
                   : "     isnull(isnull(BZ.BZd_DataRoz, BZp.BZp_DataRoz), BRK.BRK_DATADOK) AS "
                     "BZp_DataRoz, ",
        fmt::format("     {} AS Flaga ", flaga),
        "   FROM CDN.BnkZdarzenia BZ ",
        fmt::format("   INNER JOIN CDN.BnkRozKwoty BRK ON (BZ.BZd_BZdID = BRK.BRK_{0}DokID AND "
                    "BZ.BZd_TypDokumentuKB = BRK.BRK_{0}DokTyp) ",
                    strona),
        fmt::format("   LEFT JOIN CDN.BnkZapisy BZp ON (BRK.BRK_{0}DokID = BZp.BZp_BZpID AND "
                    "BRK.BRK_{0}DokTyp = BZp.BZp_TypDokumentuKB) ",
                    druga),
        "   WHERE BZd_DokumentTyp = 1",
    };
}

std::string SqlWplat(const std::string& typy, bool bufor,
                     const std::optional<std::string>& magazyny, int maxIdFaktury) {
    std::vector<std::string> linie = {
        " SELECT ",
        "   TN.TrN_TrNID, ",
        "   TN.TrN_TypDokumentu, ",
        "   A.BZd_Kierunek,",
        "   A.Kwota,",
        "   A.BRK_BRKID, ",
        "   A.BZp_DataRoz, ",
        "   A.BZp_Typ, ",
        "   A.BZp_NumerNr, ",
        "   A.BZp_NumerPelny, ",
        "   A.BZp_Opis, ",
        "   A.BRK_LDokTyp, ",
        "   A.BRK_PDokTyp, ",
        "   A.Flaga ",
        " FROM CDN.TraNag TN ",
        " INNER JOIN ( ",
    };
    for (auto& l : SqlPolowyWplat('L', 'P', 0)) linie.push_back(std::move(l));
    linie.push_back(" ");
    linie.push_back("   UNION ALL ");
    linie.push_back(" ");
    for (auto& l : SqlPolowyWplat('P', 'L', 1)) linie.push_back(std::move(l));
    linie.push_back("   ) A ON (A.BZd_DokumentID = TN.TrN_TrNID ) ");
    linie.push_back(" WHERE TrN_TypDokumentu in " + typy);
    linie.push_back("   AND BZp_DataRoz > :LastImport");
    if (!bufor) linie.push_back("   AND TrN_Bufor in (-1, 0) ");
    if (magazyny)
        linie.push_back("   AND (TN.TrN_MagZrdId IN (" + *magazyny + ") or TN.TrN_MagDocId IN (" +
                        *magazyny + ")) ");
    if (maxIdFaktury > 0) linie.push_back("  AND TN.TrN_TrNID <= " + std::to_string(maxIdFaktury));
    linie.push_back(" ORDER BY TrN_TrNID");
    std::string sql;
    for (const auto& l : linie) sql += l + "\n";
    return sql;
}

} // namespace

void TThOptimaImp::ImportujWplatyFaktur() {
    if (!opcje.ImportFaktur) return;
    int nowych = 0, zaktualizowanych = 0, starych = 0, bezNaglowka = 0;
    long long wierszy = 0;
    uint32_t milisekund = 0;
    try {
        const bool pominiety = (WykonajBefore(kHakWplat).first & 1) != 0;
        bool doKonca = false;
        if (!pominiety) {
            Loguj("Rozpoczynam import zapisów księgowych do faktur...");
            try {
                // Without the header stage's totals (its hook skipped it) they are read here, so
                // that an invoice not brought in this run still gets its paid amount.
                if (!SumyWplat) WczytajSumyWplat(*this);
                ZapewnijMagazyny();
                if (!ZapytanieFaktur) ZapytanieFaktur = std::make_unique<odbc::Statement>(dbOptima);
                odbc::Statement& q = *ZapytanieFaktur;
                q.close();
                q.setSql(
                    SqlWplat(ListaTypowDokumentow(IdKontrahentaParagonow > 0, opcje.OpcjeImportu),
                             opcje.FakturyBufor, FiltrMagazynow(Magazyny.get()), MaxIdFaktury));
                q.setParam("LastImport", Value::dateTime(DataOdImportu));
                OtworzZapytanie(q, "", "  ");
                const uint32_t poczatek = GetTickCount();
                TFakWplaty w;
                bool przerwany = false;
                for (q.first(); !q.eof(); q.next()) {
                    if (Terminated()) {
                        przerwany = true;
                        break;
                    }
                    ++wierszy;
                    WyczyscWplate(w, zegar());
                    const int typ = q.field("TrN_TypDokumentu").asInt();
                    w.IdTypu = typ == 301 ? 1 : (typ == 302 || typ == 305) ? 2 : -1;
                    w.IdFakturyZew = q.field("TrN_TrNID").asString();
                    w.IdFakturyWplatyZew = q.field("BRK_BRKID").asString();
                    w.NumerDokZew = q.field("BZp_NumerNr").asString();
                    w.IdHead = -1;
                    Cache.ZnajdzTekst(kRodzajFaktur, w.IdFakturyZew, w.IdHead);
                    w.IdTabeliFakturyWplatyZew = 5;
                    w.ExxId = -1;
                    w.Kwota = KwotaWplaty(q.field("BZd_Kierunek"), q.field("Kwota").asFloat(), typ);
                    w.Forma = FormaWplaty(q.field("BZp_Typ"), q.field("BRK_LDokTyp").asInt(),
                                          q.field("BRK_PDokTyp").asInt());
                    w.Numer = q.field("BZp_NumerNr").asInt();
                    w.Opis = q.field("BZp_Opis").asString();
                    w.DataWpisu = zegar();
                    w.DataWplaty = w.DataDokumentu = q.field("BZp_DataRoz").asDateTime();
                    w.NumerStr = q.field("BZp_NumerPelny").asString();
                    w.AktualizujWplate = 0;
                    if (w.IdHead == -1) {
                        w.Wplata = SumyWplat->Wartosc(w.IdFakturyZew);
                        w.AktualizujWplate = w.Wplata != 0 ? 1 : 0;
                    }

                    if (!dmZem.Transaction.active()) RozpocznijTransakcje(dmZem.Transaction);
                    int idNemro = -1;
                    const uint8_t akcja =
                        WyslijWplate(dmZem.IBSPFW, kSystemOptima, opcje, idNemro, w);
                    const std::string opis = w.NumerStr + "/wpłata: " + FormatKwoty(w.Kwota);
                    switch (akcja) {
                    case 0:
                        ++nowych;
                        LogujSzczegoly("DOD: " + opis);
                        break;
                    case 1:
                        ++starych;
                        LogujSzczegoly("STA: " + opis);
                        break;
                    case 2:
                        ++zaktualizowanych;
                        LogujSzczegoly("AKT: " + opis);
                        break;
                    case 6:
                        ++bezNaglowka;
                        LogujSzczegoly("fak wpl BRK: " + opis);
                        LogujOdrzut("Brak faktury: " + opis);
                        break;
                    default:
                        break;
                    }
                    KrokPostepu();
                    if (wierszy % kWierszyNaZatwierdzenie == 0 && dmZem.Transaction.active())
                        ZatwierdzTransakcje(dmZem.Transaction);
                }
                if (!przerwany) {
                    if (dmZem.Transaction.active()) ZatwierdzTransakcje(dmZem.Transaction);
                    milisekund = GetTickCount() - poczatek;
                    doKonca = true;
                }
            } catch (const std::exception& e) {
                if (dmZem.Transaction.active()) WycofajTransakcje(dmZem.Transaction);
                ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
                Terminate();
            }
        }
        if (!Terminated()) {
            WykonajAfter(kHakWplat);
            Loguj(fmt::format("Nowych: {}, zaktualizowanych: {}, starych :{}, bez nagłówka: {}",
                              nowych, zaktualizowanych, starych, bezNaglowka));
            if (milisekund != 0)
                Loguj(fmt::format(" {} wpłat/s",
                                  std::lround(static_cast<double>(wierszy) * 1000.0 / milisekund)));
        }
        if (doKonca) Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
}

void TThOptimaImp::KontrolujWplaty() {
    try {
        Loguj("Rozpoczynam kontrolę wpłat do faktur...");
        auto& q = dmZem.Query;
        q.close();
        q.setSql("SELECT * FROM SP_WYDAJFAKTURYZLASUMAWPLAT");
        const bool wlasna = RozpocznijTransakcje(dmZem.Transaction);
        q.open();
        if (q.eof()) Loguj("Wszystkie faktury i wpłaty są zgodne");
        for (; !q.eof(); q.next())
            Loguj("Niezgodność sumy wpłat do faktury: " + q.field("ONUMER_STR").asString());
        q.close();
        if (wlasna) ZatwierdzTransakcje(dmZem.Transaction);
        Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
}

} // namespace zem
