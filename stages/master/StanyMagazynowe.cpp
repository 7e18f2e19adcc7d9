// The stock levels stage: the stock of every goods item valid today in every warehouse of the
// run goes to Nemro through SP_IMPORTUJSTANYMAG; goods Nemro does not know yet are imported on
// the spot.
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

// The stock of one goods item in one warehouse as SP_IMPORTUJSTANYMAG takes it.
struct TStanMag {
    std::string SkrotNazwyTowaru;
    std::string NumerDokZew;
    std::string IdTowaruZew;
    int IdTowar = -1;
    int IdMagazyn = -1;
    std::string Lokalizacja;
    double Ilosc = 0;
    double StanMin = 0;
    std::string SymbolMagazynu;
    std::string NazwaTowaru;
};

constexpr int kWierszeNaTransakcje = 2000;
constexpr int kTabelaTowarow = 42;
constexpr int kSystemOptima = 2;

const char* const kSqlStanow = "select\r\n"
                               "  T.Twr_Kod\r\n"
                               "  ,T.Twr_IloscMin\r\n"
                               "  ,CAST(T.Twr_Nazwa AS VARCHAR(255)) Twr_Nazwa\r\n"
                               "  ,TI.TwI_TwrId\r\n"
                               "  ,TI.TwI_MagId\r\n"
                               "  ,TI.TwI_Ilosc\r\n"
                               "  ,TI.TwI_Rezerwacje\r\n"
                               "  ,M.Mag_Symbol\r\n"
                               "from CDN.TwrIlosci TI\r\n"
                               "join CDN.Towary T on TI.TwI_TwrId = T.Twr_TwrId\r\n"
                               "join CDN.Magazyny M on TI.TwI_MagId = M.Mag_MagId\r\n"
                               "where TI.TwI_TwIId = CDN.TwrIlosciID (TI.TwI_TwrID, TI.TwI_MagId, "
                               "GetDate())\r\n"
                               "  AND TI.TwI_MagId IN (";


// Fills SP_IMPORTUJSTANYMAG by position (its inputs follow its two outputs), runs it and gives
// its outcome code; the Nemro goods identifier it names goes to idTowaru.
int WyslijStan(fb::StoredProc& sp, int IdSystemu, const TOpcjeGImp& o, int& idTowaru,
               const TStanMag& s) {
    size_t i = 0;
    auto p = [&sp, &i](Value v) { sp.setInput(i++, std::move(v)); };
    p(IdSystemu);                                   // AIDSYSTEM
    p(o.IdOddzialu);                                // AIDODDZIALU
    p(kTabelaTowarow);                              // AIDTABELITOWARY
    p(kTabelaTowarow);                              // AIDTABELITOWARYZEW
    p(cutChars(s.IdTowaruZew, 100));                // AIDTOWARZEW
    p(upperText(cutChars(s.NumerDokZew, 50)));      // ANUMERDOKZEW
    p(o.WersjaZrodla);                              // AWERSJAZRODLA
    p(upperText(cutChars(s.SkrotNazwyTowaru, 30))); // ASKROTNAZWY
    p(s.IdTowar);                                   // AIDTOWAR
    p(s.IdMagazyn);                                 // AIDMAGAZYN
    p(s.Ilosc);                                     // AILOSC
    p(s.StanMin);                                   // ASTANMIN
    p(cutChars(s.Lokalizacja, 100));                // ALOKALIZACJA
    p(o.OpcjeImportu);                              // AOPCJE_IMPORTU
    p(o.OpcjeAktualizacji);                         // AOPCJE_AKTUALIZACJI
    sp.execute();
    int akcja = sp.output("OAKCJA").asInt();
    idTowaru = sp.output("OIDTOWAR").asInt();
    sp.close();
    return akcja;
}

} // namespace

void TThOptimaImp::ImportujStanyMagazynowe() {
    if (!opcje.ImportStanow) return;
    int nowych = 0, starych = 0, zaktualizowanych = 0, pominietych = 0, odrzuconych = 0;
    long long wierszy = 0;
    uint32_t start = 0;
    try {
        bool doKonca = false;
        if (!(WykonajBefore(2).first & 1)) {
            try {
                doKonca = [&] {
                    Loguj("Stany magazynowe...");
                    ZapewnijMagazyny();
                    const std::string lista = Magazyny->ListaId();
                    if (!ZapytanieMagazynow)
                        ZapytanieMagazynow = std::make_unique<odbc::Statement>(dbOptima);
                    auto& q = *ZapytanieMagazynow;
                    q.close();
                    // Without a warehouse there is no stock to read, and an empty IN list would
                    // not be valid SQL.
                    if (lista.empty()) {
                        Loguj("  brak magazynów - brak stanów do importu");
                        start = GetTickCount();
                        return true;
                    }
                    q.setSql(std::string(kSqlStanow) + lista + ")");
                    OtworzZapytanie(q, "", "  ");
                    LogujSzczegoly("TwI_TwrId/IdTowar/TwI_MagId/IdMagazyn/Twr_Kod/TwI_Ilosc/"
                                   "Twr_IloscMin");
                    start = GetTickCount();
                    auto& tr = dmZem.Transaction;
                    const bool bezRezerwacji = (opcje.OpcjeImportu >> 23) & 1;
                    for (; !q.eof();) {
                        if (Terminated()) return false;
                        ++wierszy;
                        if (!tr.active()) RozpocznijTransakcje(tr);
                        TStanMag s;
                        const int twrId = q.field("TwI_TwrId").asInt();
                        const int magId = q.field("TwI_MagId").asInt();
                        s.SkrotNazwyTowaru = trim(q.field("Twr_Kod").asString());
                        s.NumerDokZew = trim(q.field("Mag_Symbol").asString()) + " " +
                                        trim(q.field("Twr_Kod").asString());
                        s.IdTowar = ImportujTowary(twrId);
                        // A goods import that failed has rolled the transaction back and stopped
                        // the run: this row goes nowhere.
                        if (Terminated()) return false;
                        s.IdTowaruZew = std::to_string(twrId);
                        Cache.Znajdz(5, magId, s.IdMagazyn);
                        s.Ilosc = bezRezerwacji ? q.field("TwI_Ilosc").asFloat() -
                                                      q.field("TwI_Rezerwacje").asFloat()
                                                : q.field("TwI_Ilosc").asFloat();
                        s.Lokalizacja.clear();
                        s.StanMin = q.field("Twr_IloscMin").asFloat();
                        s.SymbolMagazynu = trim(q.field("Mag_Symbol").asString());
                        s.NazwaTowaru = trim(q.field("Twr_Nazwa").asString());
                        std::string szczegoly = fmt::format(
                            "{}/{}/{}/{}/{}/{}/{}", twrId, s.IdTowar, magId, s.IdMagazyn,
                            s.SkrotNazwyTowaru, floatToStr(s.Ilosc), floatToStr(s.StanMin));
                        if (s.IdMagazyn < 1) {
                            ++pominietych;
                        } else {
                            int oid = -1;
                            int akcja = WyslijStan(dmZem.IBSPSM, kSystemOptima, opcje, oid, s);
                            if (oid > 0 && s.IdTowar == -1 &&
                                (akcja == 0 || akcja == 1 || akcja == 2 || akcja == 6))
                                Cache.Dodaj(0, twrId, oid);
                            switch (akcja) {
                            case 0:
                                ++nowych;
                                LogujSzczegoly("DOD: " + szczegoly);
                                break;
                            case 1:
                                ++starych;
                                LogujSzczegoly("STA: " + szczegoly);
                                break;
                            case 2:
                                ++zaktualizowanych;
                                LogujSzczegoly("AKT: " + szczegoly);
                                break;
                            case 6:
                                ++pominietych;
                                LogujSzczegoly("POM: " + szczegoly);
                                LogujOdrzut("POM: " + szczegoly);
                                break;
                            case 7:
                                ++odrzuconych;
                                LogujSzczegoly("TW ODR: " + s.NazwaTowaru + " " + s.NumerDokZew);
                                LogujOdrzut(fmt::format(
                                    "Towar \"{}\" z magazynu \"{}\" ma taki sam kod towaru "
                                    "\"{}\"jak towar Nemro o id:{} który odpowiada innemu "
                                    "towarowi w WfMag",
                                    s.NazwaTowaru, s.SymbolMagazynu, s.SkrotNazwyTowaru, oid));
                                break;
                            default:
                                break;
                            }
                        }
                        q.next();
                        KrokPostepu();
                        if (wierszy % kWierszeNaTransakcje == 0 && tr.active())
                            ZatwierdzTransakcje(tr);
                    }
                    if (tr.active()) ZatwierdzTransakcje(tr);
                    q.close();
                    return true;
                }();
            } catch (const std::exception& e) {
                if (dmZem.Transaction.active()) WycofajTransakcje(dmZem.Transaction);
                ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
                Terminate();
            }
        }

        if (!Terminated()) {
            WykonajAfter(2);
            Loguj(fmt::format("  Nowych: {}, starych: {}, odrzucono: {}, zaktualizowanych: {}, "
                              "pominięto: {}",
                              nowych, starych, odrzuconych, zaktualizowanych, pominietych));
            uint32_t ms = GetTickCount() - start;
            if (ms != 0)
                Loguj(fmt::format("  {} dokumentów/s",
                                  std::llrint(static_cast<double>(wierszy) * 1000.0 / ms)));
        }
        if (doKonca) Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
}

} // namespace zem
