// The invoice payments stage: Optima's settlements of trade documents into Nemro through
// SP_IMPORTUJFAKWPLATY; and the payment check that asks Nemro for the invoices whose payments
// do not add up.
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
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"
#include "stages/documents/Faktury.h"

namespace zem {

// The direction acts as a multiplier and document type 301 turns the sign once more. An amount of
// 100 with direction 1 gives 100 for other types and -100 for type 301; direction -1 with type 301
// gives 100 again. A null direction returns the amount as it came, even for type 301.
double KwotaWplaty(const Value& kierunek, double kwota, int typDokumentu) {
    if (kierunek.isNull()) return kwota;
    return kwota * static_cast<double>(kierunek.asInt()) * (typDokumentu == 301 ? -1 : 1);
}

// A null record type means that the settlement has no bank record, since the statement joins the
// records with a LEFT JOIN. The document types of the two sides then decide: equal types give 7,
// different ones -1. With a record, types 1, 2 and 3 become 1, 3 and 6, and other values give -1.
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

// One settlement on its way to Nemro.
struct TFakWplaty {
    std::string IdFakturyZew;
    // Holds the settlement's identifier as text, because the statement may append _0 or _1 to the
    // number.
    std::string IdFakturyWplatyZew;
    std::string NumerDokZew;
    int IdTabeliFakturyWplatyZew = 0;
    // The Nemro header found in the import cache, or -1 when the invoice is not there; -1 also
    // makes the stage fill in Wplata.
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
    // The invoice's total from SumyWplat, not the amount of this settlement, which is in Kwota. It
    // stays 0 when the header was found in the cache.
    double Wplata = 0;
    int AktualizujWplate = 0;
    int Opcje = 0;
};

constexpr const char* kWyjscieWplaty = "OID";
const char* const kSqlKontroliWplat = "SELECT * FROM SP_WYDAJFAKTURYZLASUMAWPLAT";

// What the stage reads of the payments statement's rows.
const TKolumny kKolumnyWplat = {
    {"TrN_TrNID", TOdczyt::Liczba},     {"TrN_TypDokumentu", TOdczyt::Liczba},
    {"Kwota", TOdczyt::Liczba},         {"BRK_BRKID", TOdczyt::Tekst},
    {"BRK_LDokTyp", TOdczyt::Liczba},   {"BRK_PDokTyp", TOdczyt::Liczba},
    {"BZd_Kierunek", TOdczyt::Dowolny}, {"BZp_Typ", TOdczyt::Dowolny},
    {"BZp_DataRoz", TOdczyt::Data},     {"BZp_NumerNr", TOdczyt::Liczba},
    {"BZp_NumerPelny", TOdczyt::Tekst}, {"BZp_Opis", TOdczyt::Tekst},
};

// The whole record is replaced by its defaults, so that nothing from the previous row survives in
// a field the next row does not set. The three dates have no usable default and take the given
// moment.
void WyczyscWplate(TFakWplaty& w, DateTime teraz) {
    w = TFakWplaty{};
    w.DataDokumentu = w.DataWpisu = w.DataWplaty = teraz;
}

// The inputs of SP_IMPORTUJFAKWPLATY, by name in their declared order.
std::vector<TWejscie> WejsciaWplaty(int IdSystemu, const TOpcjeGImp& o, const TFakWplaty& w) {
    // Texts are cut to a fixed length for each input, so longer ones are shortened here. The
    // statement delivers up to 254 characters of BZp_Opis, for example, and AOPIS takes the first
    // 250. Both the run and the contract build their inputs here, which keeps the names and the
    // order the same in both.
    return {
        {"AIDSYSTEM", IdSystemu},
        {"AIDODDZIALU", o.IdOddzialu},
        {"AIDTABELIFAKTURY", kTabelaFaktur},
        {"AIDTABELIFAKTURYZEW", kTabelaFaktur},
        {"AIDFAKTURYZEW", cutChars(w.IdFakturyZew, 100)},
        {"AIDTABELIFAKTURYWPLATY", kTabelaWplat},
        {"AIDTABELIFAKTURYWPLATYZEW", w.IdTabeliFakturyWplatyZew},
        {"AIDFAKTURYWPLATYZEW", cutChars(w.IdFakturyWplatyZew, 100)},
        {"ANUMERDOKZEW", cutChars(w.NumerDokZew, 50)},
        {"AWERSJAZRODLA", o.WersjaZrodla},
        {"AIDHEAD", w.IdHead},
        {"ADATADOKUMENTU", Value::dateTime(w.DataDokumentu)},
        {"AEXXID", w.ExxId},
        {"AKWOTA", w.Kwota},
        {"AFORMA", w.Forma},
        {"ANUMER", w.Numer},
        {"ASUFIX", cutChars(w.Sufix, 10)},
        {"AOPIS", cutChars(w.Opis, 250)},
        {"ASYNC", w.Sync},
        {"ADATAWPISU", Value::dateTime(w.DataWpisu)},
        {"AUSUNIETY", w.Usuniety},
        {"AARC", w.Arc},
        {"AIDTYPU", w.IdTypu},
        {"ADATAWPLATY", Value::dateTime(w.DataWplaty)},
        {"AOPERATOR", cutChars(w.Operator, 121)},
        {"ANUMER_STR", cutChars(w.NumerStr, 30)},
        {"ANUMERDOKFAKTURYZEW", cutChars(w.NumerDokFakturyZew, 50)},
        {"AWPLATA", w.Wplata},
        {"AAKTUALIZUJWPLATE", w.AktualizujWplate},
        {"AOPCJE", w.Opcje},
    };
}

// One half of the settlements: the bank event of the document on the given side (L or P) of the
// settlement, the bank record (when there is one) on the other.
std::vector<std::string> SqlPolowyWplat(char strona, char druga, int flaga) {
    // A type 305 document is replaced by its TrN_FaId, so its settlement joins the invoice it
    // points to; without one its own identifier stays. When both sides of settlement 512 are bank
    // events, each half returns it, and the suffixes make the keys 512_0 and 512_1 differ. With a
    // bank record the key is plain 512. Lacking a record, the number is taken from a document on
    // the other side. The date falls back to BRK_DATADOK, but half 1 tries the event's own date
    // before the record's.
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

} // namespace

// The type list, the warehouses and the highest identifier are written into the text, while the
// date stays a parameter. The type list must arrive complete with its brackets, as it follows "in"
// directly. An absent warehouse filter or a maximum of 0 or less drops its condition altogether.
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
    // The first half takes the bank event from the left side and looks for the record on the
    // right; the second swaps them. Both are needed because a document's event can stand on either
    // side of a settlement.
    for (auto& l : SqlPolowyWplat('L', 'P', 0)) linie.push_back(std::move(l));
    linie.push_back(" ");
    linie.push_back("   UNION ALL ");
    linie.push_back(" ");
    // UNION ALL matches columns by position, so both halves come from the same function and differ
    // only in side letters, key suffix, date rule and flag.
    for (auto& l : SqlPolowyWplat('P', 'L', 1)) linie.push_back(std::move(l));
    linie.push_back("   ) A ON (A.BZd_DokumentID = TN.TrN_TrNID ) ");
    linie.push_back(" WHERE TrN_TypDokumentu in " + typy);
    // The comparison is strict: a settlement dated exactly at LastImport is not selected.
    linie.push_back("   AND BZp_DataRoz > :LastImport");
    // Without the buffer option only documents with TrN_Bufor -1 or 0 pass; with it the column is
    // not tested.
    if (!bufor) linie.push_back("   AND TrN_Bufor in (-1, 0) ");
    // One match is enough: a document passes when either its source or its document warehouse is
    // on the list.
    if (magazyny)
        linie.push_back("   AND (TN.TrN_MagZrdId IN (" + *magazyny + ") or TN.TrN_MagDocId IN (" +
                        *magazyny + ")) ");
    // Settlements of documents numbered above the limit are left out. With a limit of 5000,
    // document 5000 still passes and 5001 does not.
    if (maxIdFaktury > 0) linie.push_back("  AND TN.TrN_TrNID <= " + std::to_string(maxIdFaktury));
    linie.push_back(" ORDER BY TrN_TrNID");
    std::string sql;
    for (const auto& l : linie) sql += l + "\n";
    return sql;
}

namespace {

// The values index the stage's counters, and kLicznikowWplat must stay last because its value, 4,
// is their number.
enum LicznikWplat { kNowych, kZaktualizowanych, kStarych, kBezNaglowka, kLicznikowWplat };

std::string OpisWplaty(const TFakWplaty& w) {
    return w.NumerStr + "/wpłata: " + FormatKwoty(w.Kwota);
}

// Ties the result code to its counter and its log texts. Only code 6, a settlement whose invoice
// is missing, has a second text; the other rows leave that place null.
const TWynik<TFakWplaty> kWynikiWplaty[] = {
    {0, kNowych, [](const TFakWplaty& w, const TOdpowiedz&) { return "DOD: " + OpisWplaty(w); },
     nullptr},
    {1, kStarych, [](const TFakWplaty& w, const TOdpowiedz&) { return "STA: " + OpisWplaty(w); },
     nullptr},
    {2, kZaktualizowanych,
     [](const TFakWplaty& w, const TOdpowiedz&) { return "AKT: " + OpisWplaty(w); }, nullptr},
    {6, kBezNaglowka,
     [](const TFakWplaty& w, const TOdpowiedz&) { return "fak wpl BRK: " + OpisWplaty(w); },
     [](const TFakWplaty& w, const TOdpowiedz&) { return "Brak faktury: " + OpisWplaty(w); }},
};

// The settlements of the run's invoices, in one statement. A stage skipped by its hook still
// gives its summary.
class TEtapWplat : public TEtapRekordow<TFakWplaty> {
public:
    explicit TEtapWplat(TEtapy& e)
        : TEtapRekordow(e.w, OpisEtapu(Krok::WplatyFaktur), e.w.dmZem.IBSPFW, kWyjscieWplaty,
                        "OAKCJA", true),
          e_(e) {
        Wyglad.Wciecie = "  ";
        Wyglad.PodsumowaniePoPominieciu = true;
        Licznikow = kLicznikowWplat;
    }

private:
    void PrzedStronami() override {
        // Without the header stage's totals (its hook skipped it) they are read here, so that an
        // invoice not brought in this run still gets its paid amount.
        if (!e_.Faktury.SumyWplat) WczytajSumyWplat(w, e_.Faktury);
        // UstawStrone builds its warehouse filter from this list, so it has to be ready before the
        // statement is composed.
        e_.ZapewnijMagazyny();
    }

    odbc::Statement& Zapytanie() override {
        // The statement object lives in the shared invoice state and may already exist from
        // earlier use. UstawStrone gives it new text and a new parameter either way.
        if (!e_.Faktury.ZapytanieFaktur)
            e_.Faktury.ZapytanieFaktur = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.Faktury.ZapytanieFaktur;
    }

    bool UstawStrone(odbc::Statement& q) override {
        // Receipts join the document types only when a contractor for them is set, that is when
        // its identifier is above 0. MaxIdFaktury limits the settlements to documents up to that
        // identifier.
        q.setSql(SqlWplat(
            ListaTypowDokumentow(e_.Faktury.IdKontrahentaParagonow > 0, w.opcje.OpcjeImportu),
            w.opcje.FakturyBufor, FiltrMagazynow(e_.Towary.Magazyny.get()),
            e_.Faktury.MaxIdFaktury));
        q.setParam("LastImport", w.DataOdDlaOptimy());
        return true;
    }

    bool Wiersz(const odbc::Statement& q) override {
        TFakWplaty& p = p_;
        // The row is built in the member and not in a local, so that PrzyBledzie can still name it
        // when reading or sending fails halfway.
        WyczyscWplate(p, w.zegar());
        const int typ = q.field("TrN_TypDokumentu").asInt();
        // Type 301 gives 1, types 302 and 305 give 2, and other documents give -1.
        p.IdTypu = typ == 301 ? 1 : (typ == 302 || typ == 305) ? 2 : -1;
        p.IdFakturyZew = q.field("TrN_TrNID").asString();
        p.IdFakturyWplatyZew = q.field("BRK_BRKID").asString();
        p.NumerDokZew = q.field("BZp_NumerNr").asString();
        p.IdHead = -1;
        // The lookup's own result is not used; the -1 set just before is what the test further
        // down takes as "not found".
        w.Cache.ZnajdzTekst(kRodzajFaktur, p.IdFakturyZew, p.IdHead);
        p.IdTabeliFakturyWplatyZew = kTabelaWplat;
        p.ExxId = -1;
        p.Kwota = KwotaWplaty(q.field("BZd_Kierunek"), q.field("Kwota").asFloat(), typ);
        p.Forma = FormaWplaty(q.field("BZp_Typ"), q.field("BRK_LDokTyp").asInt(),
                              q.field("BRK_PDokTyp").asInt());
        p.Numer = q.field("BZp_NumerNr").asInt();
        p.Opis = q.field("BZp_Opis").asString();
        p.DataWpisu = w.zegar();
        // The settlement date replaces the current time that WyczyscWplate put in both fields;
        // DataWpisu keeps the time of the import.
        p.DataWplaty = p.DataDokumentu = q.field("BZp_DataRoz").asDateTime();
        p.NumerStr = q.field("BZp_NumerPelny").asString();
        p.AktualizujWplate = 0;
        // The total is sent only for an invoice absent from the cache, and the update flag only
        // when that total is not zero: 250 sends 250 with flag 1, while 0 sends 0 with flag 0.
        // SumyWplat can be dereferenced here because PrzedStronami loads it when it is missing.
        if (p.IdHead == -1) {
            p.Wplata = e_.Faktury.SumyWplat->Wartosc(p.IdFakturyZew);
            p.AktualizujWplate = p.Wplata != 0 ? 1 : 0;
        }
        // The record goes along with its inputs because Wynik needs its number and amount for the
        // log text.
        Wiersze.Wyslij(WejsciaWplaty(kSystemOptima, w.opcje, p), p_);
        return true;
    }

    void Wynik(const TFakWplaty& p, const TOdpowiedz* odp) override {
        ObsluzWynik<TFakWplaty>(w, kWynikiWplaty, stat.LicznikiStrony, p, *odp);
    }

    TBlad PrzyBledzie(const TFakWplaty* r) override {
        // A failure tied to a sent row names that row. Without one, the row being built in the
        // member is reported.
        const TFakWplaty& p = r ? *r : p_;
        TBlad b;
        b.Wiersz = TBlad::TWierszOptimy{trim(p.IdFakturyWplatyZew), trim(p.NumerStr)};
        return b;
    }

    void Podsumowanie(const TStatystykaEtapu& st) override {
        const auto& l = st.Liczniki;
        w.Loguj(fmt::format("Nowych: {}, zaktualizowanych: {}, starych :{}, bez nagłówka: {}",
                            l[kNowych], l[kZaktualizowanych], l[kStarych], l[kBezNaglowka]));
        // The rate counts from the first row to the commit after the last.
        if (st.CzasZZatwierdzeniem != 0)
            w.Loguj(fmt::format(" {} wpłat/s",
                                Tempo(st.Wierszy, st.CzasZZatwierdzeniem, Zaokraglenie::OdZera)));
    }

    TEtapy& e_;
    TFakWplaty p_;
};

} // namespace

void TEtapy::ImportujWplatyFaktur() {
    // With invoice import switched off the stage does not start, so neither the totals nor the
    // warehouses are loaded for it.
    if (!w.opcje.ImportFaktur) return;
    TEtapWplat(*this).Wykonaj();
    // No later stage reads the totals: a company's worth of them would stay in memory for the
    // rest of the run. A run that comes back to this stage reads them again.
    Faktury.SumyWplat.reset();
}

void TEtapy::KontrolujWplaty() {
    try {
        w.Loguj("Rozpoczynam kontrolę wpłat do faktur...");
        auto& q = w.dmZem.Query;
        // The data module's query is shared, so a result left open by earlier use is closed before
        // the text changes.
        q.close();
        q.setSql(kSqlKontroliWplat);
        // The flag tells whether this call opened the transaction. Only then is it committed
        // below; one that was already running is left to whoever started it.
        const bool wlasna = RozpocznijTransakcje(w.dmZem.Transaction);
        q.open();
        // The procedure returns only the invoices that do not add up, so an empty result is the
        // good outcome and gets its own message.
        if (q.eof()) w.Loguj("Wszystkie faktury i wpłaty są zgodne");
        for (; !q.eof(); q.next())
            w.Loguj("Niezgodność sumy wpłat do faktury: " + q.field("ONUMER_STR").asString());
        q.close();
        if (wlasna) ZatwierdzTransakcje(w.dmZem.Transaction);
        w.Loguj("");
    } catch (const std::exception& e) {
        // The exception goes no further: it is reported and the run is told to terminate, so the
        // caller sees an ordinary return.
        w.ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        w.Terminate();
    }
}

void WykonajWplatyFaktur(TEtapy& e) {
    e.ImportujWplatyFaktur();
}

std::optional<TKontraktEtapu> KontraktWplatyFaktur(const TKontekstKontraktu& c) {
    TFakWplaty p;
    // A zero date keeps the contract's inputs independent of the clock.
    WyczyscWplate(p, 0);
    TKontraktEtapu k{"invoice payments", {}, {kSqlKontroliWplat}, {}};
    k.Procedury.push_back(
        {c.Dm.IBSPFW.procName(), WejsciaWplaty(kSystemOptima, c.O, p), {kWyjscieWplaty, "OAKCJA"}});
    // The payment check (mode 510) reads this output of the procedure by name.
    k.Procedury.push_back({"SP_WYDAJFAKTURYZLASUMAWPLAT", {}, {"ONUMER_STR"}, true});
    // The run chooses one of two type lists, depending on the receipts contractor, so both
    // statements are listed. The maximum of 0 leaves out the identifier limit.
    for (bool paragony : {false, true})
        k.ZapytaniaOptimy.push_back({SqlWplat(ListaTypowDokumentow(paragony, c.O.OpcjeImportu),
                                              c.O.FakturyBufor, FiltrMagazynow(&c.Magazyny), 0),
                                     {{"LastImport", Value::dateTime(0)}},
                                     kKolumnyWplat});
    return k;
}

void WykonajKontrolaWplat(TEtapy& e) {
    e.KontrolujWplaty();
}

// Its statement and procedure are proved with the payments stage's.
std::optional<TKontraktEtapu> KontraktKontrolaWplat(const TKontekstKontraktu&) {
    return std::nullopt;
}

} // namespace zem
