// The stock levels stage: the stock of every goods item valid today in every warehouse of the
// run goes to Nemro through SP_IMPORTUJSTANYMAG; goods Nemro does not know yet are imported on
// the spot.
#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"
#include "stages/master/Zapytania.h"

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
    // The row as the detailed log shows it.
    std::string Szczegoly;
};

// The output of SP_IMPORTUJSTANYMAG that carries the Nemro id of the goods item.
constexpr const char* kWyjscieStanu = "OIDTOWAR";

// What the stage reads of the stock statement's rows.
const TKolumny kKolumnyStanow = {
    {"TwI_TwrId", TOdczyt::Liczba},    {"TwI_MagId", TOdczyt::Liczba},
    {"Twr_Kod", TOdczyt::Tekst},       {"Mag_Symbol", TOdczyt::Tekst},
    {"TwI_Ilosc", TOdczyt::Liczba},    {"TwI_Rezerwacje", TOdczyt::Liczba},
    {"Twr_IloscMin", TOdczyt::Liczba}, {"Twr_Nazwa", TOdczyt::Tekst},
};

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

// The inputs of SP_IMPORTUJSTANYMAG, by name in their declared order.
std::vector<TWejscie> WejsciaStanu(int IdSystemu, const TOpcjeGImp& o, const TStanMag& s) {
    return {
        {"AIDSYSTEM", IdSystemu},
        {"AIDODDZIALU", o.IdOddzialu},
        {"AIDTABELITOWARY", kTabelaTowarow},
        {"AIDTABELITOWARYZEW", kTabelaTowarow},
        {"AIDTOWARZEW", cutChars(s.IdTowaruZew, 100)},
        {"ANUMERDOKZEW", upperText(cutChars(s.NumerDokZew, 50))},
        {"AWERSJAZRODLA", o.WersjaZrodla},
        {"ASKROTNAZWY", upperText(cutChars(s.SkrotNazwyTowaru, 30))},
        {"AIDTOWAR", s.IdTowar},
        {"AIDMAGAZYN", s.IdMagazyn},
        {"AILOSC", s.Ilosc},
        {"ASTANMIN", s.StanMin},
        {"ALOKALIZACJA", cutChars(s.Lokalizacja, 100)},
        {"AOPCJE_IMPORTU", o.OpcjeImportu},
        {"AOPCJE_AKTUALIZACJI", o.OpcjeAktualizacji},
    };
}

} // namespace

namespace {

enum LicznikStanow {
    kNowych,
    kStarych,
    kZaktualizowanych,
    kPominietych,
    kOdrzuconych,
    kLicznikowStanow
};

const TWynik<TStanMag> kWynikiStanu[] = {
    {0, kNowych, [](const TStanMag& s, const TOdpowiedz&) { return "DOD: " + s.Szczegoly; },
     nullptr},
    {1, kStarych, [](const TStanMag& s, const TOdpowiedz&) { return "STA: " + s.Szczegoly; },
     nullptr},
    {2, kZaktualizowanych,
     [](const TStanMag& s, const TOdpowiedz&) { return "AKT: " + s.Szczegoly; }, nullptr},
    {6, kPominietych, [](const TStanMag& s, const TOdpowiedz&) { return "POM: " + s.Szczegoly; },
     [](const TStanMag& s, const TOdpowiedz&) { return "POM: " + s.Szczegoly; }},
    {7, kOdrzuconych,
     [](const TStanMag& s, const TOdpowiedz&) {
         return "TW ODR: " + s.NazwaTowaru + " " + s.NumerDokZew;
     },
     [](const TStanMag& s, const TOdpowiedz& o) {
         return fmt::format("Towar \"{}\" z magazynu \"{}\" ma taki sam kod towaru "
                            "\"{}\"jak towar Nemro o id:{} który odpowiada innemu "
                            "towarowi w WfMag",
                            s.NazwaTowaru, s.SymbolMagazynu, s.SkrotNazwyTowaru, o.Id);
     }},
};

// The stock valid today of the goods in the run's warehouses, in one statement.
class TEtapStanow : public TEtapRekordow<TStanMag> {
public:
    explicit TEtapStanow(TEtapy& e)
        : TEtapRekordow(e.w, OpisEtapu(Krok::Stany), e.w.dmZem.IBSPSM, kWyjscieStanu), e_(e),
          bezRezerwacji_((e.w.opcje.OpcjeImportu >> 23) & 1) {
        Wyglad.Wciecie = "  ";
        Wyglad.PodsumowaniePoPominieciu = true;
        Licznikow = kLicznikowStanow;
    }

private:
    void PrzedStronami() override {
        e_.ZapewnijMagazyny();
        lista_ = e_.Towary.Magazyny->ListaId();
    }

    odbc::Statement& Zapytanie() override {
        if (!e_.Towary.ZapytanieMagazynow)
            e_.Towary.ZapytanieMagazynow = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.Towary.ZapytanieMagazynow;
    }

    // Without a warehouse there is no stock to read, and an empty IN list would not be valid
    // SQL.
    bool UstawStrone(odbc::Statement& q) override {
        if (lista_.empty()) {
            w.Loguj("  brak magazynów - brak stanów do importu");
            start_ = GetTickCount();
            return false;
        }
        q.setSql(SqlStanow(lista_));
        return true;
    }

    void PoOtwarciu(const odbc::Statement&) override {
        w.LogujSzczegoly("TwI_TwrId/IdTowar/TwI_MagId/IdMagazyn/Twr_Kod/TwI_Ilosc/Twr_IloscMin");
        start_ = GetTickCount();
    }

    bool Wiersz(const odbc::Statement& q) override {
        const int twrId = q.field("TwI_TwrId").asInt();
        const int magId = q.field("TwI_MagId").asInt();
        // Goods Nemro does not know yet come first: their import sends the calls that wait.
        const int idTowaru = e_.ImportujTowary(twrId);
        // A goods import that failed has rolled the transaction back and stopped the run: this
        // row goes nowhere.
        if (w.Terminated()) return false;
        s_ = TStanMag{};
        TStanMag& s = s_;
        s.IdTowaruZew = std::to_string(twrId);
        s.SkrotNazwyTowaru = trim(q.field("Twr_Kod").asString());
        s.NumerDokZew =
            trim(q.field("Mag_Symbol").asString()) + " " + trim(q.field("Twr_Kod").asString());
        s.IdTowar = idTowaru;
        w.Cache.Znajdz(kRodzajMagazynow, magId, s.IdMagazyn);
        s.Ilosc = bezRezerwacji_
                      ? q.field("TwI_Ilosc").asFloat() - q.field("TwI_Rezerwacje").asFloat()
                      : q.field("TwI_Ilosc").asFloat();
        s.Lokalizacja.clear();
        s.StanMin = q.field("Twr_IloscMin").asFloat();
        s.SymbolMagazynu = trim(q.field("Mag_Symbol").asString());
        s.NazwaTowaru = trim(q.field("Twr_Nazwa").asString());
        s.Szczegoly = fmt::format("{}/{}/{}/{}/{}/{}/{}", twrId, s.IdTowar, magId, s.IdMagazyn,
                                  s.SkrotNazwyTowaru, floatToStr(s.Ilosc), floatToStr(s.StanMin));
        // Skipped in its turn, after the outcomes of the rows before it.
        if (s.IdMagazyn < 1) {
            Wiersze.Zaznacz(kPominietych);
            return true;
        }
        Wiersze.Wyslij(WejsciaStanu(kSystemOptima, w.opcje, s), s_);
        return true;
    }

    void Znak(int licznik) override { ++stat.LicznikiStrony[static_cast<size_t>(licznik)]; }

    // The record's Optima goods id is the row's TwI_TwrId as a number's text.
    void Wynik(const TStanMag& s, const TOdpowiedz* odp) override {
        if (odp->Id > 0 && s.IdTowar == -1 &&
            (odp->Akcja == 0 || odp->Akcja == 1 || odp->Akcja == 2 || odp->Akcja == 6))
            w.Cache.Dodaj(kRodzajTowarow, std::stoi(s.IdTowaruZew), odp->Id);
        ObsluzWynik<TStanMag>(w, kWynikiStanu, stat.LicznikiStrony, s, *odp);
    }

    bool KoniecPrzebiegu() override {
        Zapytanie().close();
        return true;
    }

    // The rate counts from the first row to the summary, the after hook included; a stage
    // skipped by its hook counts from the start of the clock and shows 0.
    void Podsumowanie(const TStatystykaEtapu& st) override {
        const auto& l = st.Liczniki;
        w.Loguj(fmt::format("  Nowych: {}, starych: {}, odrzucono: {}, zaktualizowanych: {}, "
                            "pominięto: {}",
                            l[kNowych], l[kStarych], l[kOdrzuconych], l[kZaktualizowanych],
                            l[kPominietych]));
        const uint32_t ms = GetTickCount() - start_;
        if (ms != 0)
            w.Loguj(
                fmt::format("  {} dokumentów/s", Tempo(st.Wierszy, ms, Zaokraglenie::DoParzystej)));
    }

    TBlad PrzyBledzie(const TStanMag* r) override {
        const TStanMag& s = r ? *r : s_;
        TBlad b;
        b.Wiersz = TBlad::TWierszOptimy{s.IdTowaruZew, s.NumerDokZew};
        return b;
    }

    TEtapy& e_;
    TStanMag s_;
    const bool bezRezerwacji_;
    std::string lista_;
    uint32_t start_ = 0;
};

} // namespace

std::string SqlStanow(const std::string& listaMagazynow) {
    return std::string(kSqlStanow) + listaMagazynow + ")";
}

void TEtapy::ImportujStanyMagazynowe() {
    if (!w.opcje.ImportStanow) return;
    TEtapStanow(*this).Wykonaj();
}

void WykonajStany(TEtapy& e) {
    e.ImportujStanyMagazynowe();
}

std::optional<TKontraktEtapu> KontraktStany(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"stock levels", {}, {}, {}};
    k.Procedury.push_back({c.Dm.IBSPSM.procName(),
                           WejsciaStanu(kSystemOptima, c.O, TStanMag{}),
                           {kWyjscieStanu, "OAKCJA"}});
    // Without a warehouse the stage sends no statement.
    if (!c.Lista.empty()) k.ZapytaniaOptimy.push_back({SqlStanow(c.Lista), {}, kKolumnyStanow});
    return k;
}

} // namespace zem
