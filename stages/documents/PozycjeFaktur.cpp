// The invoice lines stage: the lines of the documents whose headers the header stage brought
// into Nemro, through SP_IMPORTUJFAKDETAIL, in pages that never split a document's lines.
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
#include "stages/documents/StronyPozycji.h"

namespace zem {

CenyPozycji PoliczCenyPozycji(int rodzajDokumentu, double ilosc, double wartoscNetto,
                              double iloscJMKW, double cenaNetto, double cenaNettoPods) {
    CenyPozycji c;
    switch (rodzajDokumentu) {
    case 302200:
    case 302202:
        c.Ilosc = ilosc != 0 ? ilosc : 1;
        c.CenaNetto = wartoscNetto / c.Ilosc;
        c.RabatNetto = 0;
        break;
    case 302002:
    case 302007:
    case 301002:
    case 301006:
        c.Ilosc = ilosc;
        c.RabatNetto = 0;
        c.CenaNetto = iloscJMKW * (cenaNetto - cenaNettoPods);
        break;
    case 302011:
        break;
    default:
        c.Ilosc = ilosc;
        c.RabatNetto = cenaNettoPods - cenaNetto;
        c.CenaNetto = cenaNettoPods;
        break;
    }
    return c;
}

namespace {

constexpr int kRodzajFaktur = 2;
constexpr int kRodzajMagazynow = 5;
constexpr int kHakPozycji = 7;
constexpr int kSystemOptima = 2;
constexpr size_t kWierszyNaStrone = 10000;
constexpr int kWierszyNaZatwierdzenie = 2000;

// One document line on its way to Nemro.
struct TFakDetail {
    std::string IdFakturyZew;
    std::string IdTowaruZew;
    std::string NumerDokZew;
    std::string NumerPelny;
    int IdMagazynu = -1;
    int IdHead = -1;
    int IdTowaru = -1;
    int Lp = -1;
    std::string Nazwa;
    std::string VatNazwa;
    std::string Sww;
    std::string Jm;
    double CenaNetto = 0;
    double WlasnaNetto = 0;
    double RabatNetto = 0;
    double ZakupNetto = 0;
    double Ilosc = 0;
    int Vat = 0;
    int IdEtapu = -1;
    int IdGrupy1 = -1;
    int IdGrupy2 = -1;
    int IdGrupy3 = -1;
    int IdGrupy4 = -1;
    int IdGrupy5 = -1;
    int Arc = 0;
    int ExxId = -1;
    int Sync = 1;
    int Usuniety = 0;
    std::string Opis;
};

void WyczyscPozycjeFaktury(TFakDetail& p) {
    p = TFakDetail{};
}

uint8_t WyslijPozycjeFaktury(fb::StoredProc& sp, int IdSystemu, const TOpcjeGImp& o, int& id,
                             const TFakDetail& p) {
    const Value wartosci[] = {
        IdSystemu,
        o.IdOddzialu,
        4,
        4,
        cutChars(p.IdFakturyZew, 100),
        cutChars(p.NumerDokZew, 50),
        42,
        42,
        cutChars(p.IdTowaruZew, 100),
        o.WersjaZrodla,
        o.IdOperatora,
        p.IdHead,
        p.Lp,
        cutChars(p.Nazwa, 250),
        p.Vat,
        cutChars(p.VatNazwa, 80),
        cutChars(p.Sww, 50),
        p.CenaNetto,
        p.WlasnaNetto,
        p.RabatNetto,
        p.ZakupNetto,
        p.IdEtapu,
        p.IdGrupy1,
        p.IdGrupy2,
        p.IdGrupy3,
        p.IdGrupy4,
        p.IdGrupy5,
        p.Arc,
        p.Ilosc,
        p.ExxId,
        p.Sync,
        p.Usuniety,
        cutChars(upperAscii(p.Jm), 80),
        p.IdTowaru,
        p.Opis,
        cutChars(p.Opis, 500),
        0,
        p.IdMagazynu,
    };
    for (size_t i = 0; i < std::size(wartosci); ++i) sp.setInput(i, wartosci[i]);
    sp.execute();
    id = sp.output("OID").asInt();
    return static_cast<uint8_t>(sp.output("OAKCJA").asInt());
}

// The start price of a line in the home currency: the three lines the statement repeats.
const char* const kCenaWPln[] = {
    "    case when TE.TrE_Waluta <> 'PLN' then ",
    "      case when TrE_KursM <> 0.0 then Round(TrE_Cena0 * TrE_KursL/TrE_KursM, 4) else "
    "TrE_Cena0 end",
    "    else TrE_Cena0 end ",
};

// The lines statement. Normally a page continues after the boundary document; a document too
// long for one page is read on its own, continuing after its last line read.
std::string SqlPozycji(const std::string& typy, bool bufor,
                       const std::optional<std::string>& magazyny, int maxIdFaktury,
                       bool wDokumencie) {
    std::vector<std::string> linie = {
        "select TOP " + std::to_string(kWierszyNaStrone),
        "  CAST(TE.TrE_TwrNazwa AS VARCHAR(255)) TrE_TwrNazwa,",
        "  CAST(TE.TrE_TwrOpis AS VARCHAR(1024)) TrE_TwrOpis,",
        "  CAST(TE.TrE_Jm AS VARCHAR(20)) TrE_Jm,",
        "  CAST(TG.TrN_NumerPelny AS VARCHAR(30)) TrN_NumerPelny,",
        "  TE.TrE_Lp, ",
        "  TE.TrE_TrNId, ",
        "  TE.TrE_TrEID, ",
        "  TE.TrE_DataDok, ",
        "  TE.TrE_TwrId, ",
        "  TE.TrE_TwrSWW, ",
        "  TE.TrE_Stawka, ",
        "  TE.TrE_IloscJMKW, ",
        "  case when TE.TrE_Ilosc <> 0.0 then TE.TrE_Ilosc / (TrE_JMPrzelicznikL "
        "/TrE_JMPrzelicznikM) "
        "else 0.0 end as Ilosc, ",
        "  case when TE.TrE_TYPNB = 1 then ",
    };
    for (const char* l : kCenaWPln) linie.push_back(l);
    linie.push_back("  else ");
    linie.push_back("    ROUND( ");
    for (const char* l : kCenaWPln) linie.push_back(l);
    for (const char* l : {
             "    / (1+TrE_Stawka/100.0), 4) ",
             "  end as CenaNettoPods, ",
             "  case when TE.TrE_TYPNB = 1 then ",
             "    TrE_CenaT",
             "  else ",
             "    ROUND( ",
             "    TrE_CenaT",
             "    / (1+TrE_Stawka/100.0), 4) ",
             "  end as CenaNetto, ",
             "  TE.TrE_WartoscNetto, ",
             "  case when TE.TrE_Ilosc <> 0.0 then TE.TrE_WartoscZakupu / (TE.TrE_Ilosc / "
             "(TrE_JMPrzelicznikL /TrE_JMPrzelicznikM)) else 0.0 end AS CenaZakupu, ",
             "  TG.TrN_Rodzaj, TrN_MagZrdId ",
             "from CDN.TraElem TE WITH (nolock)",
             "inner join CDN.TraNag TG WITH (nolock) ON (TE.TrE_TrNId = TG.TrN_TrNID) ",
             "where ",
         })
        linie.push_back(l);
    linie.push_back("  TE.TrE_TypDokumentu in " + typy);
    if (wDokumencie) {
        linie.push_back("  AND TE.TrE_TrNId = :IdDokumentu");
        linie.push_back("  AND TE.TrE_TrEID > :IdPozycji");
    } else {
        linie.push_back("  AND TE.TrE_TrNId > :IdDokumentu");
    }
    linie.push_back("  AND ((TG.TrN_TypDokumentu in " + ListaTypowFaktur() +
                    ") OR (TG.TrN_FaId IS NULL)) ");
    linie.push_back("  AND TG.TrN_DataDok > :LastImport");
    if (!bufor) linie.push_back("  AND TG.TrN_Bufor in (-1, 0) ");
    if (magazyny) linie.push_back("  AND TG.TrN_MagZrdId IN (" + *magazyny + ") ");
    if (maxIdFaktury > 0) linie.push_back("  AND TE.TrE_TrNId <= " + std::to_string(maxIdFaktury));
    linie.push_back("ORDER BY TE.TrE_TrNId, TE.TrE_TrEID");
    std::string sql;
    for (const auto& l : linie) sql += l + "\n";
    return sql;
}

long Tempo(long long wierszy, uint32_t milisekund) {
    return std::lround(static_cast<double>(wierszy) * 1000.0 / milisekund);
}

struct Liczniki {
    int nowych = 0, zaktualizowanych = 0, starych = 0, brakNaglowka = 0, brakTowaru = 0;
    long long przetworzonych = 0;
    uint32_t milisekund = 0;
};

} // namespace

void TThOptimaImp::ImportujPozycjeFaktur() {
    if (!opcje.ImportFaktur) return;
    try {
        const bool pominiety = (WykonajBefore(kHakPozycji).first & 1) != 0;
        Liczniki razem;
        bool doKonca = false;
        std::string szczegoly;

        if (!pominiety) {
            Loguj("Rozpoczynam import elementów faktur...");
            try {
                ZapewnijMagazyny();
                if (!ZapytanieFaktur) ZapytanieFaktur = std::make_unique<odbc::Statement>(dbOptima);
                odbc::Statement& q = *ZapytanieFaktur;
                const std::string typy =
                    ListaTypowDokumentow(IdKontrahentaParagonow > 0, opcje.OpcjeImportu);
                const auto magazyny = FiltrMagazynow(Magazyny.get());
                TFakDetail p;
                bool przerwany = false;

                // One page: the rows of documents up to the boundary are sent, the rest wait for
                // the next page. Gives the number of rows read.
                auto strona = [&](int granica) -> size_t {
                    Liczniki s;
                    int nastepnyEtap = 0;
                    size_t wczytanych = 0;
                    const uint32_t poczatek = GetTickCount();
                    for (q.first(); !q.eof(); q.next()) {
                        if (Terminated()) {
                            przerwany = true;
                            return wczytanych;
                        }
                        ++wczytanych;
                        const int idDokumentu = q.field("TrE_TrNId").asInt();
                        if (idDokumentu > granica) {
                            ++nastepnyEtap;
                        } else {
                            WyczyscPozycjeFaktury(p);
                            ++s.przetworzonych;
                            szczegoly =
                                "TrN_NumerPelny: " + q.field("TrN_NumerPelny").asString() +
                                "\r\nTrE_Lp: " + q.field("TrE_Lp").asString() +
                                "\r\nTrE_TwrNazwa: " + q.field("TrE_TwrNazwa").asString() +
                                "\r\nIlosc: " + q.field("Ilosc").asString() +
                                "\r\nTrE_WartoscNetto:" + q.field("TrE_WartoscNetto").asString();
                            p.IdHead = -1;
                            p.IdFakturyZew.clear();
                            if (!Cache.Znajdz(kRodzajFaktur, idDokumentu, p.IdHead)) {
                                ++s.brakNaglowka;
                            } else {
                                p.NumerDokZew = q.field("TrE_TrEID").asString();
                                p.NumerPelny = q.field("TrN_NumerPelny").asString();
                                p.IdTowaruZew = q.field("TrE_TwrId").asString();
                                p.IdTowaru = ImportujTowary(q.field("TrE_TwrId").asInt());
                                p.Lp = q.field("TrE_Lp").asInt();
                                p.Nazwa = q.field("TrE_TwrNazwa").asString();
                                const double stawka = q.field("TrE_Stawka").asFloat();
                                p.VatNazwa = floatToStr(stawka) + " %";
                                p.Sww = q.field("TrE_TwrSWW").asString();
                                p.Jm = q.field("TrE_Jm").asString();
                                const CenyPozycji c = PoliczCenyPozycji(
                                    q.field("TrN_Rodzaj").asInt(), q.field("Ilosc").asFloat(),
                                    q.field("TrE_WartoscNetto").asFloat(),
                                    q.field("TrE_IloscJMKW").asFloat(),
                                    q.field("CenaNetto").asFloat(),
                                    q.field("CenaNettoPods").asFloat());
                                p.Ilosc = c.Ilosc;
                                p.CenaNetto = c.CenaNetto;
                                p.RabatNetto = c.RabatNetto;
                                Cache.Znajdz(kRodzajMagazynow, q.field("TrN_MagZrdId").asInt(),
                                             p.IdMagazynu);
                                p.Opis = q.field("TrE_TwrOpis").asString();
                                p.WlasnaNetto = 0;
                                p.ZakupNetto = q.field("CenaZakupu").asFloat();
                                p.Vat = static_cast<int>(std::lround(stawka));
                                p.ExxId = q.field("TrE_TrEID").asInt();

                                // A single-goods import that failed has rolled the transaction
                                // back; the procedure call needs one.
                                if (!dmZem.Transaction.active())
                                    RozpocznijTransakcje(dmZem.Transaction);
                                int idNemro = -1;
                                const uint8_t akcja = WyslijPozycjeFaktury(
                                    dmZem.IBSPFD, kSystemOptima, opcje, idNemro, p);
                                const std::string opis =
                                    fmt::format("{} , pozycja: {}", p.NumerPelny, p.Lp);
                                switch (akcja) {
                                case 0:
                                    ++s.nowych;
                                    LogujSzczegoly("DOD: " + opis);
                                    break;
                                case 1:
                                    ++s.starych;
                                    LogujSzczegoly("STA: " + opis);
                                    break;
                                case 2:
                                    ++s.zaktualizowanych;
                                    LogujSzczegoly("AKT: " + opis);
                                    break;
                                case 6:
                                    ++s.brakNaglowka;
                                    LogujSzczegoly("BRK: " + opis);
                                    LogujOdrzut("fak poz BRK: " + opis);
                                    break;
                                case 7:
                                    ++s.brakTowaru;
                                    LogujSzczegoly("BRT: " + opis);
                                    LogujOdrzut("fak poz BRT: " + opis);
                                    break;
                                default:
                                    break;
                                }
                            }
                        }
                        KrokPostepu();
                        if (s.przetworzonych % kWierszyNaZatwierdzenie == 0)
                            ZatwierdzTransakcje(dmZem.Transaction);
                    }
                    ZatwierdzTransakcje(dmZem.Transaction);
                    if (!Terminated()) {
                        Loguj(
                            fmt::format("    Nowych: {}, zaktualizowanych: {}, starych :{}, brak "
                                        "nagłówka: {}, brak towaru: {}, przet. w nast. etapie: {}",
                                        s.nowych, s.zaktualizowanych, s.starych, s.brakNaglowka,
                                        s.brakTowaru, nastepnyEtap));
                        s.milisekund = GetTickCount() - poczatek;
                        if (s.milisekund != 0)
                            Loguj(fmt::format("    {} dokumentów/s",
                                              Tempo(s.przetworzonych, s.milisekund)));
                        razem.milisekund += s.milisekund;
                        razem.przetworzonych += s.przetworzonych;
                        razem.nowych += s.nowych;
                        razem.zaktualizowanych += s.zaktualizowanych;
                        razem.starych += s.starych;
                        razem.brakNaglowka += s.brakNaglowka;
                        razem.brakTowaru += s.brakTowaru;
                    }
                    return wczytanych;
                };

                auto otworz = [&](bool wDokumencie, int idDokumentu, int idPozycji) {
                    q.close();
                    const std::string tekst =
                        SqlPozycji(typy, opcje.FakturyBufor, magazyny, MaxIdFaktury, wDokumencie);
                    if (trim(q.sql()) != trim(tekst)) q.setSql(tekst);
                    q.setParam("LastImport", Value::dateTime(DataOdImportu));
                    q.setParam("IdDokumentu", idDokumentu);
                    if (wDokumencie) q.setParam("IdPozycji", idPozycji);
                    OtworzZapytanie(q, "", "  ");
                };

                int granica = 0;
                for (;;) {
                    otworz(false, granica, 0);
                    // A full page holding the lines of one document only would be left whole
                    // for the next page, which would read the same lines again: such a document
                    // is sent as it comes, and its further lines are read on their own.
                    const KursorPozycji kursor = KursorPoStronie(q, kWierszyNaStrone);
                    granica = kursor.IdDokumentu;
                    const size_t wczytanych = strona(granica);
                    if (przerwany) break;
                    if (kursor.wDokumencie) {
                        KursorPozycji wDokumencie = kursor;
                        for (;;) {
                            otworz(true, granica, wDokumencie.IdPozycji);
                            wDokumencie = KursorPoStronie(q, kWierszyNaStrone);
                            strona(granica);
                            if (przerwany || !wDokumencie.wDokumencie) break;
                        }
                        if (przerwany) break;
                    }
                    if (wczytanych != kWierszyNaStrone) break;
                }
                doKonca = !przerwany;
            } catch (const std::exception& e) {
                if (dmZem.Transaction.active()) WycofajTransakcje(dmZem.Transaction);
                ZglosBlad(szczegoly);
                ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
                Terminate();
            }
        }

        if (!Terminated()) {
            WykonajAfter(kHakPozycji);
            Loguj(fmt::format("  Nowych: {}, zaktualizowanych: {}, starych :{}, brak nagłówka: {}, "
                              "brak towaru: {}",
                              razem.nowych, razem.zaktualizowanych, razem.starych,
                              razem.brakNaglowka, razem.brakTowaru));
            if (razem.milisekund != 0)
                Loguj(fmt::format("  {} dokumentów/s",
                                  Tempo(razem.przetworzonych, razem.milisekund)));
        }
        if (doKonca) Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
}

} // namespace zem
