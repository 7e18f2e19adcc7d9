// The goods stage: Optima goods with their group, VAT rate, unit, stock quantity and prices go
// to Nemro one by one through SP_IMPORTUJTOWAR. The same method imports one goods item on
// demand for the stages that meet goods Nemro does not know yet.
#include <cmath>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "platform/base/Text.h"

namespace zem {

namespace {

// One goods item as SP_IMPORTUJTOWAR takes it.
struct TTowar {
    std::string IdTowaruZew;
    std::string NumerDokZew;
    std::string Ean;
    std::string SkrotNazwyTowaru;
    std::string NazwaTowaru;
    int Arc = 0;
    int IloscDni = 0;
    int Handlowy = 0;
    int Promocyjny = 0;
    double Cena0 = 0, Cena1 = 0, Cena2 = 0, Cena3 = 0, Cena4 = 0;
    double CenaZakupu = 0;
    int Serwisowy = 0;
    std::string Sww;
    double IloscTowaru = 0;
    double StanMin = 0;
    double MaxRabatProc = 0;
    std::string KodTowaru;
    int Produkcyjny = 0;
    double Masa = 0;
    double Dlugosc = 0, Szerokosc = 0, Wysokosc = 0;
    int IdFormuly = -1;
    double Wspolczynnik = 0;
    int IdFormulyGwar = -1;
    int Produkt = 0;
    int IdGwarancji = 0;
    std::string GrupaTowarowa;
    std::string PodGrupaTowaru;
    std::string Vat;
    std::string Jm;
    std::string MagazynTowaru;
    std::string Modyfikator;
    int IdRodzaju = -1;
};

constexpr int kRozmiarStrony = 10000;
constexpr int kWierszeNaTransakcje = 2000;
constexpr int kTabelaTowarow = 42;
constexpr int kSystemOptima = 2;

int bit(int opcje, int numer) {
    return (opcje >> numer) & 1;
}

void WyczyscTowar(TTowar& t, const TOpcjeGImp& o) {
    t = TTowar{};
    t.Handlowy = bit(o.OpcjeImportu, 15);
    t.Promocyjny = bit(o.OpcjeImportu, 16);
    t.Serwisowy = bit(o.OpcjeImportu, 17);
    t.Produkcyjny = bit(o.OpcjeImportu, 18);
    t.IdRodzaju = -1;
}

// Every CR LF pair, then every other CR or LF, becomes one blank.
std::string bezZlamanWierszy(std::string_view s) {
    std::string w;
    w.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            w += ' ';
        } else {
            w += s[i];
        }
    }
    return w;
}

int znacznikArchiwum(int towarySyncArch, int nieAktywny) {
    switch (towarySyncArch) {
    case 0:
        return -1;
    case 1:
        return nieAktywny == 1 ? 1 : -1;
    case 2:
        return nieAktywny;
    default:
        return 0;
    }
}

void WypelnijTowar(TTowar& t, const odbc::Statement& q, const TOpcjeGImp& o) {
    t.IdTowaruZew = std::to_string(q.field("Twr_TwrID").asInt());
    t.NumerDokZew = q.field("Twr_Kod").asString();
    t.Ean = q.field("Twr_EAN").asString();
    t.SkrotNazwyTowaru = q.field("Twr_Kod").asString();
    t.NazwaTowaru = bezZlamanWierszy(q.field("Twr_Nazwa").asString());
    t.Arc = znacznikArchiwum(o.TowarySyncArch, q.field("Twr_NieAktywny").asInt());
    t.IloscDni = 0;
    t.Cena0 = q.field("CenaDetal").asFloat();
    t.Cena1 = q.field("CenaHurt1").asFloat();
    t.Cena2 = q.field("CenaHurt2").asFloat();
    t.Cena3 = q.field("CenaHurt3").asFloat();
    t.Cena4 = q.field("CenaHurt4").asFloat();
    t.CenaZakupu = q.field("CenaZakup").asFloat();
    t.Sww = q.field("Twr_SWW").asString();
    t.IloscTowaru = q.field("Ilosc").asFloat();
    t.StanMin = q.field("Twr_IloscMin").asFloat();
    t.MaxRabatProc = q.field("Twr_MinCenaMarza").asFloat();
    t.KodTowaru = q.field("Twr_NumerKat").asString();
    t.Masa = q.field("Twr_WagaKG").asFloat();
    t.Produkt = q.field("Twr_Produkt").asInt();
    t.GrupaTowarowa = q.field("TwG_Kod").asString();
    const Value& stawka = q.field("Twr_Stawka");
    t.Vat = (stawka.isNull() ? std::string() : floatToStr(stawka.asFloat())) + " %";
    t.Jm = q.field("Twr_JM").asString();
    if (o.OpisTowaruDo == 0) t.Modyfikator = q.field("Twr_Opis").asString();
}

// Fills SP_IMPORTUJTOWAR by position (its inputs follow its two outputs), runs it and gives
// its outcome code; the Nemro goods identifier goes to idTowaru.
int WyslijTowar(fb::StoredProc& sp, int IdSystemu, const TOpcjeGImp& o, int& idTowaru,
                const TTowar& t) {
    size_t i = 0;
    auto p = [&sp, &i](Value v) { sp.setInput(i++, std::move(v)); };
    p(IdSystemu);                                    // AIDSYSTEM
    p(o.IdOddzialu);                                 // AIDODDZIALU
    p(kTabelaTowarow);                               // AIDTABELITOWARY
    p(kTabelaTowarow);                               // AIDTABELITOWARYZEW
    p(cutChars(t.IdTowaruZew, 100));                 // AIDTOWARZEW
    p(upperText(trim(cutChars(t.NumerDokZew, 50)))); // ANUMERDOKZEW
    p(o.WersjaZrodla);                               // AWERSJAZRODLA
    p(cutChars(t.Ean, 50));                          // AKOD
    p(upperText(cutChars(t.SkrotNazwyTowaru, 30)));  // ASKROTNAZWY
    p(cutChars(t.NazwaTowaru, 250));                 // ANAZWA
    p(o.IdOperatora);                                // AIDOPERATORA
    p(t.IloscDni);                                   // AILOSCDNI
    p(0);                                            // AUSUNIETY
    p(t.Handlowy);                                   // AHANDLOWY
    p(t.Promocyjny);                                 // APROMOCYJNY
    p(t.Cena0);                                      // ACENA0
    p(t.Cena1);                                      // ACENA1
    p(t.Cena2);                                      // ACENA2
    p(t.Cena3);                                      // ACENA3
    p(t.Cena4);                                      // ACENA4
    p(t.Serwisowy);                                  // ASERWISOWY
    p(t.Arc);                                        // AARC
    p(0);                                            // AEDIT
    p(cutChars(t.Sww, 50));                          // ASWW
    p(t.IloscTowaru);                                // AILOSC
    p(cutChars(t.KodTowaru, 50));                    // AKODTOWARU
    p(t.Produkcyjny);                                // APRODUKCYJNY
    p(t.Masa);                                       // AMASA
    p(t.Dlugosc);                                    // ADLUGOSC
    p(t.Szerokosc);                                  // ASZEROKOSC
    p(t.Wysokosc);                                   // AWYSOKOSC
    p(1);                                            // ASYNC
    p(-1);                                           // AEXXID
    p(t.IdFormuly);                                  // AIDFORMULY
    p(t.Wspolczynnik);                               // AWSPOLCZYNNIK
    p(t.IdFormulyGwar);                              // AIDFORMULYGWAR
    p(t.CenaZakupu);                                 // ACENAZAKUPU
    p(t.Produkt);                                    // APRODUKT
    p(t.IdGwarancji);                                // AIDGWARANCJI
    p(cutChars(t.GrupaTowarowa, 80));                // AGRUPATOWAROWA
    p(cutChars(t.PodGrupaTowaru, 80));               // APODGRUPA
    p(cutChars(t.Vat, 80));                          // AVAT
    p(cutChars(t.Jm, 80));                           // AJM
    p(o.TowaryWszystkieDane ? 1 : 0);                // AOPCJE_TOWARYWSZYSTKIEDANE
    p(o.OpcjeAktualizacji);                          // AOPCJE_AKTUALIZACJI
    p(t.StanMin);                                    // ASTANMIN
    p(o.ZestawCen);                                  // ADODATKOWEOPCJE
    p(t.Modyfikator);                                // AMODYFIKATOR
    p(t.MaxRabatProc);                               // AMAXRABATPROC
    p(t.IdRodzaju);                                  // AIDRODZAJ
    sp.execute();
    idTowaru = sp.output("OIDTOWAR").asInt();
    int akcja = sp.output("OAKCJA").asInt();
    sp.close();
    return akcja;
}


// Rows per second, rounded to the nearest integer with halves to the even one.
long long tempo(long long wiersze, uint32_t ms) {
    return std::llrint(static_cast<double>(wiersze) * 1000.0 / ms);
}

} // namespace

std::string KolumnaCeny(std::string_view alias, std::string_view kolumna, int numer) {
    if (numer < 1) return fmt::format("0 as {},\r\n", kolumna);
    return fmt::format(
        "round( case when {0}.TwC_Waluta = 'PLN' then 1 else T.Twr_KursL / case when Twr_KursM "
        "<> 0 then Twr_KursM else 1 end end * case when {0}.TwC_Typ = 1 then {0}.TwC_Wartosc "
        "else 100.0 * {0}.TwC_Wartosc  / case when ISNULL(T.Twr_Stawka, 0) <> -100 then (100 + "
        "ISNULL(T.Twr_Stawka, 0)) else 1 end end, 2) as {1},\r\n",
        alias, kolumna);
}

std::string ZlaczenieCeny(std::string_view alias, int numer) {
    if (numer < 1) return {};
    return fmt::format("LEFT JOIN CDN.TwrCeny {0} ON {0}.TwC_TwrID = T.Twr_TwrID AND "
                       "{0}.TwC_TwCNumer = {1}\r\n",
                       alias, numer);
}

std::string PodzapytanieIlosci(int opcjeImportu, const std::string& listaMagazynow) {
    if (listaMagazynow.empty()) return "   0 as Ilosc\r\n";
    std::string s =
        bit(opcjeImportu, 23)
            ? "   (select SUM(TI.TwI_Ilosc - TI.TwI_Rezerwacje) from CDN.TwrIlosci TI where"
            : "   (select SUM(TI.TwI_Ilosc) from CDN.TwrIlosci TI  where";
    s += "\r\n";
    s += "  TI.TwI_TwIId = CDN.TwrIlosciID (TI.TwI_TwrID, TI.TwI_MagId, GetDate())";
    s += "    AND TI.TwI_TwrId = T.Twr_TwrID and TI.TwI_MagId IN (";
    s += listaMagazynow;
    s += ") ) as Ilosc\r\n";
    return s;
}

std::string TekstZapytaniaTowarow(const TOpcjeGImp& o, const std::string& listaMagazynow,
                                  bool jedenTowar) {
    static const char* const kKolumny[] = {
        "T.Twr_TwrID",
        "T.Twr_Produkt",
        "T.Twr_EAN",
        "T.Twr_WagaKG",
        "T.Twr_NieAktywny",
        "T.Twr_Kod",
        "T.Twr_SWW",
        "T.Twr_Stawka",
        "T.Twr_IloscMin",
        "case when T.Twr_TypMinimum = 2 then -1 * T.Twr_MinCenaMarza else 1 end Twr_MinCenaMarza",
        "TG.TwG_Kod",
        "CAST(T.Twr_Nazwa AS VARCHAR(250)) Twr_Nazwa",
        "CAST(T.Twr_NumerKat AS VARCHAR(40)) Twr_NumerKat",
        "CAST(T.Twr_Opis AS TEXT) Twr_Opis",
        "CAST(T.Twr_JM AS VARCHAR(20)) Twr_JM",
    };
    struct Cena {
        const char* alias;
        const char* kolumna;
        int numer;
    };
    const Cena ceny[] = {
        {"TCZ", "CenaZakup", o.CenaZakup}, {"TC1", "CenaHurt1", o.CenaA},
        {"TC2", "CenaHurt2", o.CenaB},     {"TC3", "CenaHurt3", o.CenaC},
        {"TC4", "CenaHurt4", o.CenaD},     {"TCD", "CenaDetal", o.CenaDetal},
    };
    std::string s = "select TOP 10000\r\n";
    for (const char* k : kKolumny) s += fmt::format("  {}, \r\n", k);
    for (const auto& c : ceny) s += KolumnaCeny(c.alias, c.kolumna, c.numer);
    s += PodzapytanieIlosci(o.OpcjeImportu, listaMagazynow);
    s += "from CDN.Towary T \r\n"
         "left outer join CDN.TwrGrupy TG ON (Twr_TwGGIDNumer = TwG_GIDNumer AND TwG_GIDTyp = "
         "-16) \r\n";
    for (const auto& c : ceny) s += ZlaczenieCeny(c.alias, c.numer);
    if (jedenTowar)
        s += "WHERE T.Twr_TwrID  = :AID_ARTYKULU \r\n";
    else
        s += " WHERE T.Twr_TwrID  > :AID_ARTYKULU \r\n order by Twr_TwrID ";
    return s;
}

int TThOptimaImp::ImportujTowary(int idTowaru) {
    int wynik = -1;
    const bool pelny = idTowaru == -1;
    if (pelny && !opcje.ImportTowarow) return wynik;
    if (!pelny) {
        int id;
        if (Cache.Znajdz(0, idTowaru, id)) return id;
    }

    TTowar t;
    // The run totals of the full pass.
    long long nowych = 0, starych = 0, odrzuconych = 0, zaktualizowanych = 0, wierszy = 0;
    long long czas = 0;
    try {
        bool pominiety = false, doKonca = false;
        try {
            doKonca = [&] {
                if (pelny) {
                    if (WykonajBefore(1).first & 1) {
                        pominiety = true;
                        return false;
                    }
                    Loguj("Import towarów...");
                }
                ZapewnijMagazyny();
                if (!ZapytanieTowarow)
                    ZapytanieTowarow = std::make_unique<odbc::Statement>(dbOptima);
                auto& q = *ZapytanieTowarow;
                auto& tr = dmZem.Transaction;
                const std::string sql = TekstZapytaniaTowarow(opcje, Magazyny->ListaId(), !pelny);
                int ostatni = 0;
                size_t wStronie = 0;
                do {
                    q.close();
                    int dod = 0, sta = 0, akt = 0, odr = 0;
                    q.setSql(sql);
                    q.setParam("AID_ARTYKULU", pelny ? ostatni : idTowaru);
                    if (pelny)
                        OtworzZapytanie(q, "", "    ");
                    else
                        q.open();
                    uint32_t start = GetTickCount();
                    wStronie = q.recordCount();
                    int wiersz = 0;
                    for (; !q.eof(); q.next()) {
                        WyczyscTowar(t, opcje);
                        if (Terminated()) return false;
                        if (!tr.active()) RozpocznijTransakcje(tr);
                        WypelnijTowar(t, q, opcje);
                        int oid = -1;
                        int akcja = WyslijTowar(dmZem.IBSPTW, kSystemOptima, opcje, oid, t);
                        const char* znacznik = nullptr;
                        switch (akcja) {
                        case 0:
                            ++dod;
                            znacznik = "DOD: ";
                            break;
                        case 1:
                            ++sta;
                            znacznik = "STA: ";
                            break;
                        case 2:
                            ++akt;
                            znacznik = "AKT: ";
                            break;
                        case 3:
                            ++odr;
                            LogujSzczegoly("TW ODR: " + t.NazwaTowaru + " " + t.NumerDokZew);
                            LogujOdrzut(fmt::format(
                                "Towar \"{}\" z magazynu \"{}\" ma taki sam indeks katalogowy "
                                "\"{}\"jak towar Nemro o id:{} który odpowiada innemu towarowi "
                                "w Optimie",
                                t.NazwaTowaru, t.MagazynTowaru, t.SkrotNazwyTowaru, oid));
                            break;
                        default:
                            break;
                        }
                        if (znacznik) {
                            Cache.DodajTekst(0, t.IdTowaruZew, oid);
                            LogujSzczegoly(znacznik + t.NazwaTowaru + " " + t.NumerDokZew);
                        }
                        if (!pelny) wynik = oid;
                        ostatni = q.field("Twr_TwrID").asInt();
                        if (pelny) {
                            KrokPostepu();
                            if (++wiersz % kWierszeNaTransakcje == 0 && tr.active())
                                ZatwierdzTransakcje(tr);
                        }
                    }
                    if (pelny) {
                        if (tr.active()) ZatwierdzTransakcje(tr);
                        if (!Terminated()) {
                            uint32_t ms = GetTickCount() - start;
                            Loguj(fmt::format("    Nowych: {}, starych: {}, odrzutow: {}, "
                                              "zaktualizowanych: {}",
                                              dod, sta, odr, akt));
                            nowych += dod;
                            starych += sta;
                            odrzuconych += odr;
                            zaktualizowanych += akt;
                            wierszy += static_cast<long long>(wStronie);
                            czas += ms;
                            if (ms != 0)
                                Loguj(fmt::format("    {} towarów/s",
                                                  tempo(static_cast<long long>(wStronie), ms)));
                        }
                    }
                } while (pelny && wStronie == kRozmiarStrony);
                q.close();
                return true;
            }();
        } catch (const std::exception& e) {
            if (dmZem.Transaction.active()) WycofajTransakcje(dmZem.Transaction);
            ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
            LogujSzczegoly(t.NumerDokZew);
            Terminate();
        }
        if (pominiety) return wynik;

        if (pelny && !Terminated()) {
            WykonajAfter(1);
            Loguj(fmt::format("  Nowych łącznie: {}, starych łącznie: {}, odrzutow łącznie: {}, "
                              "zaktualizowanych łącznie: {}",
                              nowych, starych, odrzuconych, zaktualizowanych));
            if (czas != 0)
                Loguj(fmt::format("  {} dokumentów/s",
                                  std::llrint(static_cast<double>(wierszy) * 1000.0 /
                                              static_cast<double>(czas))));
            Cache.Sortuj(0, true);
        }
        if (pelny && doKonca) Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
    return wynik;
}

} // namespace zem
