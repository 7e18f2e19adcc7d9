// The warehouse document lines stage: the lines of the documents that the header stage read
// into Nemro through SP_IMPORTUJMAGDETAIL, one group per Optima document type, each group in
// pages that never split a document unless it alone fills a page.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "platform/base/Text.h"
#include "stages/documents/DokumentyMagazynowe.h"

namespace zem {

std::string SqlPozycjiDokMag(int typ, int maxIdDokMag, const std::string& listaMagazynow,
                             bool wDokumencie) {
    const std::vector<std::string> linie = {
        fmt::format("SELECT TOP {}", kStronaDokMag),
        "  CAST(TN.TrN_NumerPelny AS VARCHAR(30)) TrN_NumerPelny,",
        "  CAST(TE.TrE_TwrOpis AS VARCHAR(1024)) TrE_TwrOpis,",
        "  CAST(TE.TrE_Jm AS VARCHAR(20)) TrE_Jm,",
        "  TE.TrE_TrNId,",
        "  TE.TrE_TrEID,",
        "  TrE_ZwrId,",
        "  TE.TrE_Lp,",
        "  TE.TrE_TwrId,",
        "  TE.TrE_Ilosc / (TrE_JMPrzelicznikL /TrE_JMPrzelicznikM) AS Ilosc,",
        "  TE.TrE_WartoscNetto as WartoscNettoPoRabacie,",
        "  TE.TrE_WartoscBrutto as WartoscBruttoPoRabacie,",
        "  CASE WHEN TE.TrE_TypNB = 2 THEN",
        "    2*Round((",
        "      case when (TE.TrE_KursL <> 1 or TE.TrE_KursM <> 1) and  TE.TrE_KursM <> 0 then",
        "        2*Round((TE.TrE_Cena0 * TE.TrE_KursL / TE.TrE_KursM)/2, 0)",
        "      else  TE.TrE_Cena0 end",
        "    / (1 +TE.TrE_Stawka/100))/2, 0)",
        "  ELSE",
        "    case when (TE.TrE_KursL <> 1 or TE.TrE_KursM <> 1) and  TE.TrE_KursM <> 0 then",
        "      2*Round((TE.TrE_Cena0 * TE.TrE_KursL / TE.TrE_KursM)/2, 0)",
        "    else TE.TrE_Cena0 end",
        "  END * TrE_JMPrzelicznikL /TrE_JMPrzelicznikM  AS CenaNetto,",
        "  CASE WHEN TE.TrE_TypNB = 2 THEN",
        "    2*Round((TE.TrE_CenaT / (1 +TE.TrE_Stawka/100))/2, 0)",
        "  ELSE TE.TrE_CenaT",
        "  END AS CenaNettoPoRabacie",
        "from CDN.TraElem TE WITH (nolock)",
        "inner join CDN.TraNag TN WITH (nolock) on (te.TrE_TrNId = tn.TrN_TrNID)",
        "WHERE TN.TrN_Bufor in (-1, 0)",
        wDokumencie ? "  AND (TE.TrE_TrNId > :IdDokumentu OR (TE.TrE_TrNId = :IdDokumentu AND "
                      "TE.TrE_TrEID > :IdPozycji))"
                    : "  AND TE.TrE_TrNId > :IdDokumentu",
        "  AND TN.TrN_TypDokumentu in " + ListaTypowDokMag(),
        fmt::format("  AND TN.TrN_TrNID <= {}", maxIdDokMag),
        "  AND TN.TrN_MagZrdId IN (" + listaMagazynow + ")",
        "  AND TN.TrN_DataWys >= :LastImport",
        fmt::format("  AND TN.TrN_TypDokumentu = {}", typ),
        "ORDER BY TE.TrE_TrNId, TE.TrE_TrEID"};
    std::string tekst;
    for (const auto& l : linie) tekst += l + "\n";
    return tekst;
}

KursorPozycji NastepnyKursorPozycji(size_t wierszy, int pierwszyDok, int ostatniDok,
                                    int ostatniaPoz) {
    return NastepnyKursorPozycji(wierszy, kStronaDokMag, pierwszyDok, ostatniDok, ostatniaPoz);
}

namespace {

constexpr int kRodzajDokMag = 12;
constexpr int kHakMagDetail = 10;
constexpr int kWierszyNaZatwierdzenie = 2000;

// One warehouse document line on its way to Nemro.
struct TMagDetail {
    int IdDokumentyMag = -1;
    std::string IdDokumentyMagZew;
    std::string FakDetailZew;
    int IdFakDetail = 0;
    std::string MagDetailZew;
    std::string MagDetailKorekty;
    int Lp = 0;
    int IdTowaru = -1;
    std::string IdTowaruZew;
    int IdJm = -1;
    std::string Jm;
    double Ilosc = 0;
    double IloscWydano = 0;
    double IloscZarezerwowano = 0;
    double CenaNetto = 0;
    double WartoscNetto = 0;
    double WartoscRabat = 0;
    double WartoscVat = 0;
    std::string Uwagi;
    std::string Dodatkowe;
};

std::vector<Value> ParametryMagDetail(int idSystemu, const TOpcjeGImp& o, const TMagDetail& d) {
    return {idSystemu,
            79,
            79,
            cutChars(d.IdDokumentyMagZew, 100),
            d.IdDokumentyMag,
            "",
            o.WersjaZrodla,
            3,
            3,
            cutChars(d.FakDetailZew, 100),
            d.IdFakDetail,
            80,
            80,
            cutChars(d.MagDetailZew, 100),
            cutChars(d.MagDetailKorekty, 100),
            42,
            42,
            cutChars(d.IdTowaruZew, 100),
            d.Lp,
            d.IdTowaru,
            d.IdJm,
            trim(upperAscii(cutChars(d.Jm, 80))),
            d.Ilosc,
            d.IloscWydano,
            d.IloscZarezerwowano,
            d.CenaNetto,
            d.WartoscNetto,
            d.WartoscRabat,
            d.WartoscVat,
            trim(d.Uwagi),
            trim(d.Dodatkowe),
            0};
}

// Sends one line; the Nemro line goes to idPozycji, the outcome code is the result.
uint8_t WyslijMagDetail(fb::StoredProc& sp, int idSystemu, const TOpcjeGImp& o, int& idPozycji,
                        const TMagDetail& d) {
    auto parametry = ParametryMagDetail(idSystemu, o, d);
    for (size_t i = 0; i < parametry.size(); ++i) sp.setInput(i, std::move(parametry[i]));
    sp.execute();
    idPozycji = sp.output("OIDMAGDETAIL").asInt();
    auto akcja = static_cast<uint8_t>(sp.output("OAKCJA").asInt() & 0xFF);
    sp.close();
    return akcja;
}

long Tempo(long long wierszy, uint32_t milisekund) {
    return std::lround(static_cast<double>(wierszy) * 1000.0 / milisekund);
}

struct Grupa {
    const char* tytul;
    int typ;
};
const Grupa kGrupy[] = {{"    Dokumenty przychodu", 307},
                        {"    Dokumenty rozchodu", 306},
                        {"    Dokumenty międzymagazynowe", 312},
                        {"    Przychód wewnętrzny", 303},
                        {"    Rozchód wewnętrzny", 304}};

struct Liczniki {
    long long przetworzonych = 0;
    int nowych = 0, starych = 0, zaktualizowanych = 0, pominietych = 0, bezNaglowka = 0;

    void dodaj(const Liczniki& s) {
        przetworzonych += s.przetworzonych;
        nowych += s.nowych;
        starych += s.starych;
        zaktualizowanych += s.zaktualizowanych;
        pominietych += s.pominietych;
        bezNaglowka += s.bezNaglowka;
    }
};

} // namespace

void TThOptimaImp::ImportujPozycjeDokMag() {
    if (!opcje.ImportDokMag) return;
    try {
        Loguj("Import pozycji dokumentów magazynowych...");
        if (WykonajBefore(kHakMagDetail).first & 1) return;

        Liczniki razem;
        uint32_t czasRazem = 0;
        const std::string listaMagazynow = Magazyny ? Magazyny->ListaId() : std::string();
        if (!ZapytanieDokMag) ZapytanieDokMag = std::make_unique<odbc::Statement>(dbOptima);
        odbc::Statement& q = *ZapytanieDokMag;
        TMagDetail d;

        try {
            for (const Grupa& grupa : kGrupy) {
                Loguj(grupa.tytul);
                KursorPozycji kursor;
                size_t wierszyStrony = kStronaDokMag;
                while (wierszyStrony == static_cast<size_t>(kStronaDokMag)) {
                    Liczniki s;
                    int odlozonych = 0;
                    wierszyStrony = 0;
                    uint32_t poczatekStrony = GetTickCount();
                    auto podsumowanie = [&] {
                        if (Terminated()) return;
                        Loguj(fmt::format("    Nowych: {}, starych: {}, zaktualizowanych: {}, "
                                          "pominięto: {}, brak nagłówka: {}, przet. w nast. "
                                          "etapie: {}",
                                          s.nowych, s.starych, s.zaktualizowanych, s.pominietych,
                                          s.bezNaglowka, odlozonych));
                        uint32_t czas = GetTickCount() - poczatekStrony;
                        czasRazem += czas;
                        razem.dodaj(s);
                        if (czas != 0)
                            Loguj(
                                fmt::format("    {} dokumentów/s", Tempo(s.przetworzonych, czas)));
                    };

                    try {
                        q.close();
                        KursorPozycji biezacy = kursor;
                        if (listaMagazynow.empty()) {
                            // No warehouse in the run: none of its documents has lines to read.
                            Loguj("    Brak magazynów objętych importem");
                            kursor = {};
                        } else {
                            q.setSql(SqlPozycjiDokMag(grupa.typ, MaxIdDokMag, listaMagazynow,
                                                      biezacy.wDokumencie));
                            q.setParam("IdDokumentu", biezacy.IdDokumentu);
                            if (biezacy.wDokumencie) q.setParam("IdPozycji", biezacy.IdPozycji);
                            q.setParam("LastImport", Value::dateTime(DataOdImportu));
                            OtworzZapytanie(q, "", "    ");
                            kursor = KursorPoStronie(q, kStronaDokMag);
                        }
                        poczatekStrony = GetTickCount();
                        LogujSzczegoly("    Numer dokumentu/Lp (Id w Nemro/ Id w WfMag)");

                        for (; q.isOpen() && !q.eof(); q.next()) {
                            // Stopped: nothing more is logged, and nothing more is committed.
                            if (Terminated()) return;
                            RozpocznijTransakcje(dmZem.Transaction);
                            ++wierszyStrony;
                            const int idDokumentu = q.field("TrE_TrNId").asInt();
                            if (idDokumentu > kursor.IdDokumentu) {
                                // The page ends inside this document: the next page reads it
                                // whole.
                                ++odlozonych;
                            } else {
                                ++s.przetworzonych;
                                Cache.Znajdz(kRodzajDokMag, idDokumentu, d.IdDokumentyMag);
                                d.IdDokumentyMagZew = trim(q.field("TrE_TrNId").asString());
                                d.MagDetailZew = trim(q.field("TrE_TrEID").asString());
                                d.MagDetailKorekty = trim(q.field("TrE_ZwrId").asString());
                                if (d.MagDetailKorekty == d.MagDetailZew)
                                    d.MagDetailKorekty.clear();
                                d.FakDetailZew.clear();
                                d.IdFakDetail = 0;
                                d.IdTowaruZew = q.field("TrE_TwrId").asString();
                                d.IdTowaru = ImportujTowary(q.field("TrE_TwrId").asInt());
                                // A goods item that could not be imported has stopped the run
                                // and rolled back what this stage had not committed.
                                if (Terminated()) return;
                                d.IdJm = -1;
                                d.Lp = q.field("TrE_Lp").asInt();
                                d.Jm = q.field("TrE_Jm").asString();
                                d.Ilosc = q.field("Ilosc").asFloat();
                                d.CenaNetto = q.field("CenaNetto").asFloat();
                                d.WartoscNetto = d.CenaNetto * d.Ilosc;
                                const double nettoPoRabacie =
                                    q.field("WartoscNettoPoRabacie").asFloat();
                                d.WartoscRabat = nettoPoRabacie - d.WartoscNetto;
                                d.WartoscVat =
                                    q.field("WartoscBruttoPoRabacie").asFloat() - nettoPoRabacie;
                                d.IloscWydano = 0;
                                d.IloscZarezerwowano = 0;
                                d.Uwagi = q.field("TrE_TwrOpis").asString();
                                d.Dodatkowe.clear();

                                if (d.IdDokumentyMag < 1) {
                                    ++s.bezNaglowka;
                                } else {
                                    int idNemro = -1;
                                    const uint8_t akcja =
                                        WyslijMagDetail(dmZem.IBSPMD, 2, opcje, idNemro, d);
                                    const char* przedrostek = nullptr;
                                    switch (akcja) {
                                    case 0:
                                        ++s.nowych;
                                        przedrostek = "DOD: ";
                                        break;
                                    case 1:
                                        ++s.starych;
                                        przedrostek = "STA: ";
                                        break;
                                    case 2:
                                        ++s.zaktualizowanych;
                                        przedrostek = "AKT: ";
                                        break;
                                    case 7:
                                        ++s.pominietych;
                                        przedrostek = "POM: ";
                                        break;
                                    default:
                                        break;
                                    }
                                    if (przedrostek)
                                        LogujSzczegoly(
                                            fmt::format("{}{}/{} ({}/{})", przedrostek,
                                                        trim(q.field("TrN_NumerPelny").asString()),
                                                        d.Lp, idNemro, d.MagDetailZew));
                                }
                            }
                            KrokPostepu();
                            if (wierszyStrony % kWierszyNaZatwierdzenie == 0)
                                ZatwierdzTransakcje(dmZem.Transaction);
                        }
                        ZatwierdzTransakcje(dmZem.Transaction);
                        podsumowanie();
                    } catch (...) {
                        podsumowanie();
                        throw;
                    }
                }
            }
        } catch (const std::exception& e) {
            if (dmZem.Transaction.active()) WycofajTransakcje(dmZem.Transaction);
            ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
            Terminate();
            return;
        }

        if (!Terminated()) {
            WykonajAfter(kHakMagDetail);
            Loguj(fmt::format("  Nowych: {}, starych: {}, zaktualizowanych: {}, pominięto: {}, "
                              "brak nagłówka: {}",
                              razem.nowych, razem.starych, razem.zaktualizowanych,
                              razem.pominietych, razem.bezNaglowka));
            if (czasRazem != 0)
                Loguj(fmt::format("  {} dokumentów/s", Tempo(razem.przetworzonych, czasRazem)));
        }
        Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
}

} // namespace zem
