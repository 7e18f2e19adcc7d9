#include "OptimaBuilder.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/base/DateTime.h"

using zem::Value;

namespace zemtest {

namespace {

bool isIdentifier(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'))
            return false;
    return true;
}

} // namespace

Value OptimaBuilder::today() {
    return Value::dateTime(std::floor(zem::nowLocal()));
}

int OptimaBuilder::insert(const std::string &table, const std::string &key, Row defaults,
                          const Row &r) {
    for (const auto &[k, v] : r)
        defaults[k] = v;
    int &next = nextKey_[zem::upperAscii(table)];
    if (next == 0) {
        zem::odbc::Statement q(db_);
        q.setSql(fmt::format("SELECT coalesce(max({}), 0) + 1 AS N FROM {}", key, table));
        q.open();
        next = q.field("N").asInt();
    }
    auto given = defaults.find(key);
    if (given == defaults.end() || given->second.isNull())
        defaults[key] = next;
    int id = defaults[key].asInt();
    next = std::max(next, id + 1);

    // Column names come from the test's code and are checked; every value is bound.
    std::string cols, marks;
    int i = 0;
    for (const auto &[k, v] : defaults) {
        if (!isIdentifier(k))
            throw std::invalid_argument("not a column name: " + k);
        cols += (i ? ", " : "") + k;
        marks += fmt::format("{}:C{}", i ? ", " : "", i);
        ++i;
    }
    zem::odbc::Statement q(db_);
    q.setSql(fmt::format("INSERT INTO {} ({}) VALUES ({})", table, cols, marks));
    i = 0;
    for (const auto &[k, v] : defaults)
        q.setParam(fmt::format("C{}", i++), v);
    q.execute();
    return id;
}

int OptimaBuilder::magazyn(const Row &r) {
    int n = nextKey_["CDN.MAGAZYNY"] ? nextKey_["CDN.MAGAZYNY"] : 1;
    return insert("CDN.Magazyny", "Mag_MagId",
                  {{"Mag_Symbol", fmt::format("MAG{}", n)},
                   {"Mag_Nazwa", fmt::format("Magazyn {}", n)},
                   {"Mag_NieAktywny", 0}},
                  r);
}

int OptimaBuilder::grupa(const Row &r) {
    return insert(
        "CDN.TwrGrupy", "TwG_TwGID",
        {{"TwG_GIDTyp", -16}, {"TwG_GIDNumer", 1}, {"TwG_Kod", "GRUPA"}, {"TwG_Nazwa", "Grupa"}},
        r);
}

int OptimaBuilder::towar(const Row &r) {
    int n = nextKey_["CDN.TOWARY"] ? nextKey_["CDN.TOWARY"] : 1;
    return insert("CDN.Towary", "Twr_TwrID",
                  {{"Twr_Kod", fmt::format("TW{}", n)},
                   {"Twr_Nazwa", fmt::format("Towar {}", n)},
                   {"Twr_EAN", ""},
                   {"Twr_SWW", ""},
                   {"Twr_NumerKat", ""},
                   {"Twr_Opis", ""},
                   {"Twr_JM", "szt."},
                   {"Twr_Produkt", 0},
                   {"Twr_NieAktywny", 0},
                   {"Twr_WagaKG", 0.0},
                   {"Twr_Stawka", 23.0},
                   {"Twr_IloscMin", 0.0},
                   {"Twr_TypMinimum", 0},
                   {"Twr_MinCenaMarza", 0.0},
                   {"Twr_KursL", 1.0},
                   {"Twr_KursM", 1},
                   {"Twr_TwGGIDNumer", nullptr}},
                  r);
}

int OptimaBuilder::cena(int twrId, int numer, double wartosc, const Row &r) {
    return insert("CDN.TwrCeny", "TwC_TwCID",
                  {{"TwC_TwrID", twrId},
                   {"TwC_TwCNumer", numer},
                   {"TwC_Typ", 1},
                   {"TwC_Waluta", "PLN"},
                   {"TwC_Wartosc", wartosc}},
                  r);
}

int OptimaBuilder::ilosc(int twrId, int magId, double ilosc, const Row &r) {
    return insert("CDN.TwrIlosci", "TwI_TwIId",
                  {{"TwI_TwrId", twrId},
                   {"TwI_MagId", magId},
                   {"TwI_Data", Value::dateTime(today().asDateTime() - 1)},
                   {"TwI_Ilosc", ilosc},
                   {"TwI_Rezerwacje", 0.0}},
                  r);
}

int OptimaBuilder::zdjecie(int twrId, const std::string &bytes, const Row &r) {
    Row dane = r;
    std::string kod = "ZDJECIE";
    if (auto it = dane.find("DeA_Kod"); it != dane.end()) {
        kod = it->second.asString();
        dane.erase(it);
    }
    int atrybut = 0;
    if (kod == "ZDJECIE" && atrybutZdjecia_) {
        atrybut = atrybutZdjecia_;
    } else {
        atrybut = insert("CDN.DefAtrybuty", "DeA_DeAId",
                         {{"DeA_Kod", kod}, {"DeA_Nazwa", "Zdjęcie"}, {"DeA_Typ", 1}}, {});
        if (kod == "ZDJECIE")
            atrybutZdjecia_ = atrybut;
    }
    int dab = insert("CDN.DaneBinarne", "DAB_DABID",
                     {{"DAB_Nazwa", fmt::format("Zdjęcie {}", twrId)},
                      {"DAB_NazwaPliku", fmt::format("zdjecie{}.jpg", twrId)},
                      {"DAB_Rozmiar", 0},
                      {"DAB_RozmiarWartosci", static_cast<int>(bytes.size())},
                      {"DAB_Wartosc", Value::bytes(bytes)}},
                     dane);
    insert("CDN.TwrAtrybuty", "TwA_TwAId",
           {{"TwA_TwrId", twrId}, {"TwA_DeAId", atrybut}, {"TwA_DABID", dab}}, {});
    return dab;
}

int OptimaBuilder::formaPlatnosci(const Row &r) {
    return insert("CDN.FormyPlatnosci", "FPl_FPlId", {{"FPl_Nazwa", "gotówka"}, {"FPl_Typ", 1}}, r);
}

int OptimaBuilder::kontrahent(const Row &r) {
    int n = nextKey_["CDN.KONTRAHENCI"] ? nextKey_["CDN.KONTRAHENCI"] : 1;
    Row d = {{"Knt_Kod", fmt::format("K{}", n)},
             {"Knt_Grupa", ""},
             {"Knt_Nazwa1", fmt::format("Kontrahent {}", n)},
             {"Knt_Nazwa2", ""},
             {"Knt_Nazwa3", ""},
             {"Knt_NipKraj", ""},
             {"Knt_NipE", ""},
             {"Knt_Nip", ""},
             {"Knt_Opis", ""},
             {"Knt_Nieaktywny", 0},
             {"Knt_OpiekunTyp", 0},
             {"Knt_OpiekunId", 0},
             {"Knt_LimitKredytu", 0.0},
             {"Knt_Ceny", 0},
             {"Knt_Termin", 0},
             {"Knt_TS_Zal", today()},
             {"Knt_TS_Mod", today()}};
    for (const char *c :
         {"Knt_Ulica",          "Knt_NrDomu",      "Knt_NrLokalu",  "Knt_Miasto",
          "Knt_Poczta",         "Knt_KodPocztowy", "Knt_Kraj",      "Knt_Wojewodztwo",
          "Knt_Powiat",         "Knt_Gmina",       "Knt_Adres2",    "Knt_KorUlica",
          "Knt_KorNrDomu",      "Knt_KorNrLokalu", "Knt_KorMiasto", "Knt_KorPoczta",
          "Knt_KorKodPocztowy", "Knt_KorKraj",     "Knt_Regon",     "Knt_Pesel",
          "Knt_KrajISO",        "Knt_Telefon1",    "Knt_Telefon2",  "Knt_Fax",
          "Knt_Email",          "Knt_URL"})
        d[c] = "";
    for (const char *c : {"Knt_Rodzaj_Dostawca", "Knt_Rodzaj_Odbiorca", "Knt_Rodzaj_Konkurencja",
                          "Knt_Rodzaj_Partner", "Knt_Rodzaj_Potencjalny"})
        d[c] = 0;
    return insert("CDN.Kontrahenci", "Knt_KntId", std::move(d), r);
}

int OptimaBuilder::osoba(int kntId, const Row &r) {
    int n = nextKey_["CDN.KNTOSOBY"] ? nextKey_["CDN.KNTOSOBY"] : 1;
    Row d = {{"KnO_KntId", kntId}, {"KnO_Nazwisko", fmt::format("Osoba {}", n)}, {"KnO_Plec", 1}};
    for (const char *c : {"KnO_Tytul", "KnO_Kraj", "KnO_Wojewodztwo", "KnO_Powiat", "KnO_Gmina",
                          "KnO_Ulica", "KnO_NrDomu", "KnO_NrLokalu", "KnO_Miasto", "KnO_Poczta",
                          "KnO_Adres2", "KnO_KodPocztowy", "KnO_Telefon", "KnO_GSM", "KnO_Email"})
        d[c] = "";
    return insert("CDN.KntOsoby", "KnO_KnOId", std::move(d), r);
}

int OptimaBuilder::operatorOptimy(const Row &r) {
    int n = nextKey_["CDN.OPERATORZY"] ? nextKey_["CDN.OPERATORZY"] : 1;
    return insert(
        "CDN.Operatorzy", "Ope_OpeId",
        {{"Ope_Kod", fmt::format("OP{}", n)}, {"Ope_Nazwisko", fmt::format("Operator {}", n)}}, r);
}

int OptimaBuilder::definicja(const Row &r) {
    return insert("CDN.DokDefinicje", "DDf_DDfID", {{"DDf_Symbol", "PZ"}}, r);
}

int OptimaBuilder::dokument(const Row &r) {
    int n = nextKey_["CDN.TRANAG"] ? nextKey_["CDN.TRANAG"] : 1;
    Row d = {{"TrN_TypDokumentu", 302}, {"TrN_Rodzaj", 302000},
             {"TrN_NumerNr", n},        {"TrN_NumerPelny", fmt::format("FA/{}/2024", n)},
             {"TrN_Bufor", 0},          {"TrN_Anulowany", 0},
             {"TrN_DataDok", today()},  {"TrN_DataWys", today()},
             {"TrN_DataOpe", today()},  {"TrN_Termin", today()},
             {"TrN_PodmiotTyp", 1},     {"TrN_PodNazwa1", "Nabywca"},
             {"TrN_OdbiorcaTyp", 1},    {"TrN_RazemNetto", 0.0},
             {"TrN_RazemVAT", 0.0},     {"TrN_Rabat", 0.0},
             {"TrN_Waluta", ""}};
    for (const char *c :
         {"TrN_NumerObcy",      "TrN_PodNazwa2",   "TrN_PodNazwa3",      "TrN_PodUlica",
          "TrN_PodNrDomu",      "TrN_PodNrLokalu", "TrN_PodMiasto",      "TrN_PodKraj",
          "TrN_PodKodPocztowy", "TrN_PodNipKraj",  "TrN_PodNipE",        "TrN_OdbNazwa1",
          "TrN_OdbNazwa2",      "TrN_OdbNazwa3",   "TrN_OdbUlica",       "TrN_OdbNrDomu",
          "TrN_OdbNrLokalu",    "TrN_OdbMiasto",   "TrN_OdbKodPocztowy", "TrN_Odebral",
          "TrN_Opis",           "TrN_NrKSeF"})
        d[c] = "";
    int id = insert("CDN.TraNag", "TrN_TrNID", std::move(d), r);
    auto typ = r.find("TrN_TypDokumentu");
    typDokumentu_[id] = typ == r.end() ? Value(302) : typ->second;
    return id;
}

int OptimaBuilder::pozycja(int trnId, const Row &r) {
    auto typ = typDokumentu_.find(trnId);
    return insert("CDN.TraElem", "TrE_TrEID",
                  {{"TrE_TrNId", trnId},
                   {"TrE_TypDokumentu", typ == typDokumentu_.end() ? Value(302) : typ->second},
                   {"TrE_Lp", 1},
                   {"TrE_DataDok", today()},
                   {"TrE_TwrNazwa", "Pozycja"},
                   {"TrE_TwrOpis", ""},
                   {"TrE_TwrSWW", ""},
                   {"TrE_Jm", "szt."},
                   {"TrE_Stawka", 23.0},
                   {"TrE_TYPNB", 1},
                   {"TrE_Ilosc", 1.0},
                   {"TrE_IloscJMKW", 1.0},
                   {"TrE_IloscKW", 1.0},
                   {"TrE_JMPrzelicznikL", 1.0},
                   {"TrE_JMPrzelicznikM", 1.0},
                   {"TrE_Waluta", "PLN"},
                   {"TrE_KursL", 1.0},
                   {"TrE_KursM", 1.0},
                   {"TrE_Cena0", 0.0},
                   {"TrE_CenaT", 0.0},
                   {"TrE_WartoscNetto", 0.0},
                   {"TrE_WartoscBrutto", 0.0},
                   {"TrE_WartoscZakupu", 0.0}},
                  r);
}

int OptimaBuilder::wplata(int trnId, double kwota, const Row &zdarzenie, const Row &zapis,
                          const Row &rozliczenie) {
    int bzd = insert("CDN.BnkZdarzenia", "BZd_BZdID",
                     {{"BZd_TypDokumentuKB", 1},
                      {"BZd_DokumentTyp", 1},
                      {"BZd_DokumentID", trnId},
                      {"BZd_Kierunek", nullptr},
                      {"BZd_DataRoz", today()}},
                     zdarzenie);
    int n = nextKey_["CDN.BNKZAPISY"] ? nextKey_["CDN.BNKZAPISY"] : 1;
    int bzp = insert("CDN.BnkZapisy", "BZp_BZpID",
                     {{"BZp_TypDokumentuKB", 2},
                      {"BZp_Typ", 1},
                      {"BZp_NumerNr", n},
                      {"BZp_NumerPelny", fmt::format("KP/{}/2024", n)},
                      {"BZp_Opis", ""},
                      {"BZp_DataRoz", today()}},
                     zapis);
    return insert("CDN.BnkRozKwoty", "BRK_BRKID",
                  {{"BRK_LDokTyp", 1},
                   {"BRK_LDokID", bzd},
                   {"BRK_PDokTyp", 2},
                   {"BRK_PDokID", bzp},
                   {"BRK_KwotaSysL", kwota},
                   {"BRK_KwotaSysP", kwota},
                   {"BRK_DATADOK", today()}},
                  rozliczenie);
}

void OptimaBuilder::serverProperty(const std::string &name, const std::string &value) {
    zem::odbc::Statement q(db_);
    q.setSql("UPDATE cdn.zem_serverproperty SET value = :V WHERE name = lower(:N)");
    q.setParam("V", value);
    q.setParam("N", name);
    q.execute();
    if (q.rowsAffected() == 0) {
        q.setSql("INSERT INTO cdn.zem_serverproperty (name, value) VALUES (lower(:N), :V)");
        q.setParam("V", value);
        q.setParam("N", name);
        q.execute();
    }
}

} // namespace zemtest
