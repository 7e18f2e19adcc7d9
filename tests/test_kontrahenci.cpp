// The contractors, contact persons and operators stages, run inside the test process: an import
// thread that is never started, on an embedded Nemro database and the reference Optima
// database, with a controller that only records what it is told.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "NemroFixture.h"
#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/PassDMUnit.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"

using namespace zemtest;
using zem::Value;
using Row = OptimaBuilder::Row;

namespace {

// Keeps the texts of error and reject messages in the order they come, so that a test can compare
// them with the exact wording it expects. Both calls report success, so the import never sees a
// refused message. Each new import thread gets its own recorder, and so both lists start empty
// with it.
class Nagrywacz : public zem::KanalSterownika {
public:
    bool wyslij(uint32_t, uint32_t k, int64_t, int64_t, const std::string* a) override {
        // A message may come without a text. It is kept as an empty string, so that a check such
        // as bledy.empty() still notices it.
        if (k == zem::msg::BLAD) bledy.push_back(a ? *a : "");
        if (k == zem::msg::ODRZUT) odrzuty.push_back(a ? *a : "");
        return true;
    }
    bool poczta(uint32_t, uint32_t, int64_t, int64_t) override { return true; }
    std::vector<std::string> bledy, odrzuty;
};

// Gives each test an emptied Optima, a fresh Nemro database and a thread that is never started:
// the tests call the stages directly through etapy. There are two ways to start again within a
// test: nowaBazaNemro drops all Nemro data, while nowyWatek keeps it and only forgets what the
// thread remembered, which is what a second import pass needs.
class Etapy : public ::testing::Test {
protected:
    // The connections come first, because nowaBazaNemro ends by building a thread whose statements
    // are made on dbOptima.
    void SetUp() override {
        ZEM_REQUIRE_OPTIMA();
        connectOptima(dbOptima);
        connectOptima(dbKonf);
        emptyOptima(dbOptima);
        nowaBazaNemro();
    }
    void TearDown() override {
        // The thread works on the data module it was given, so it is released before the module.
        // nowaBazaNemro keeps the same order.
        watek.reset();
        dm.reset();
    }

    // A fresh Nemro database and a new import thread on it.
    void nowaBazaNemro() {
        watek.reset();
        dm.reset();
        zem::TPassDM::instance().reset();
        std::string path = freshNemroDatabase();
        auto slash = path.rfind('/');
        // The path is split after its last slash and the directory keeps that slash:
        // "/tmp/a/b.fdb" gives "/tmp/a/" and "b.fdb". Without a slash, npos + 1 wraps to 0, so the
        // directory is empty and the whole path is the file name. This has to be set before the
        // data module is built, as nothing later tells the module which database to use.
        zem::nazwaBazyNemro() = {"", path.substr(0, slash + 1), path.substr(slash + 1)};
        dm = std::make_unique<zem::TDMZem>();
        nowyWatek();
    }

    // A new import thread on the same databases: an empty cache and log, the default options.
    void nowyWatek() {
        // Options set on the previous thread, and its recorder, are gone after this call. A test
        // therefore sets its options, and calls zBazaKonfiguracji if it needs it, after each new
        // thread and not before.
        kanal = std::make_shared<Nagrywacz>();
        watek = std::make_shared<zem::TThOptimaImp>(550, 77, kanal, *dm, dbOptima, dbKonf);
        auto& o = watek->opcje;
        o.ImportKontrahentow = true;
        o.ImportKontaktow = true;
        o.LogSzczegolowy = true;
        o.KatalogLogow = tempDir();
        o.WersjaZrodla = 1;
        for (auto& q : watek->Zapytania) q = std::make_unique<zem::odbc::Statement>(dbOptima);
        // Seven days back is the limit for "changed lately". A test that needs a record outside
        // this window has to give it older timestamps, as the contact persons test does.
        watek->DataOdImportu = OptimaBuilder::today().asDateTime() - 7;
        etapy = std::make_unique<zem::TEtapy>(*watek);
    }

    // The run names Optima's configuration database, where the operators are.
    void zBazaKonfiguracji() {
        // Both settings belong to the current thread, so this must be repeated after nowyWatek or
        // nowaBazaNemro.
        watek->opcje.JestSciezka = true;
        watek->ZapytanieOperatorzy = std::make_unique<zem::odbc::Statement>(dbKonf);
    }

    // Runs one statement in a transaction of its own and commits it, so that the import, which
    // uses another transaction, can see the change. Values are bound by position to the parameter
    // names the statement reports, so there must not be more values than names.
    void sql(const std::string& tekst, const std::vector<Value>& parametry = {}) {
        zem::fb::Transaction t(dm->BazaDanych, "test");
        t.start();
        zem::fb::Statement q(dm->BazaDanych, t);
        q.setSql(tekst);
        for (size_t i = 0; i < parametry.size(); ++i) q.setParam(q.paramNames()[i], parametry[i]);
        q.execute();
        t.commit();
    }

    // The first row of a Nemro query, column by column, as texts.
    std::map<std::string, std::string> wiersz(const std::string& tekst,
                                              const std::vector<Value>& parametry = {}) {
        // The separate transaction sees only what is committed. Data that a stage has written but
        // left uncommitted does not show here until the test commits dm->Transaction.
        zem::fb::Transaction t(dm->BazaDanych, "test");
        t.start();
        zem::fb::Statement q(dm->BazaDanych, t);
        q.setSql(tekst);
        for (size_t i = 0; i < parametry.size(); ++i) q.setParam(q.paramNames()[i], parametry[i]);
        q.open();
        std::map<std::string, std::string> w;
        // No row leaves the map empty, which the tests read as "not imported". Note that w["X"] on
        // the result also gives an empty string for a column the query did not return, so column
        // names in expectations must be exact.
        if (!q.eof())
            for (size_t i = 0; i < q.fieldCount(); ++i) w[q.fieldName(i)] = q.field(i).asString();
        q.close();
        t.commit();
        return w;
    }
    // Meant for queries such as count(*) that always return a row: there has to be a first column
    // to read and it has to hold a number. Ask for one column only, since the map orders columns
    // by name and not by their place in the query.
    int liczba(const std::string& tekst) { return std::stoi(wiersz(tekst).begin()->second); }

    // The Nemro contractor imported from the Optima contractor, or an empty row.
    std::map<std::string, std::string> kontrahent(int idOptima) {
        // The way from an Optima id to a Nemro row goes through the link table IMPEKSP: IDOUT
        // holds the Optima id and IDLICZ the Nemro one. A contractor entered in Nemro by hand has
        // no link and is found here only after an import has joined it to an Optima contractor.
        return wiersz("select K.* from KONTRAHENT K join IMPEKSP IE on IE.IDLICZ = "
                      "K.IDKONTRAHENTA where IE.IDTABELI = 25 and IE.IDSYSTEMOUT = 2 and "
                      "IE.IDOUT = :ID",
                      {std::to_string(idOptima)});
    }
    std::map<std::string, std::string> kontakt(int idOptima) {
        return wiersz("select K.* from KONTAKTY K join IMPEKSP IE on IE.IDLICZ = K.IDKONTAKTU "
                      "where IE.IDTABELI = 24 and IE.IDSYSTEMOUT = 2 and IE.IDOUT = :ID",
                      {std::to_string(idOptima)});
    }

    // Compares whole lines, so a summary matches only when all of its counts are right.
    bool wLogu(const std::string& linia) const {
        for (const auto& l : watek->ListaLogu)
            if (l == linia) return true;
        return false;
    }
    std::string log() const {
        std::string s;
        for (const auto& l : watek->ListaLogu) s += l + "\n";
        return s;
    }

    // Optima contractors 1..n with codes K1..Kn, put in by the server itself.
    void wieluKontrahentow(int n) {
        // A single INSERT over generate_series avoids thousands of round trips. The current
        // timestamps put the rows inside the seven-day window. The paging test looks up the last
        // contractor by the id n, so the table must be empty and its numbering restarted
        // beforehand.
        zem::odbc::Statement q(dbOptima);
        q.setSql("INSERT INTO cdn.kontrahenci (knt_kod, knt_nazwa1, knt_nieaktywny, knt_ceny, "
                 "knt_termin, knt_ts_zal, knt_ts_mod) SELECT 'K' || g, 'Kontrahent ' || g, 0, 0, "
                 "0, localtimestamp, localtimestamp FROM generate_series(1, :N) g");
        q.setParam("N", n);
        q.execute();
    }

    // Members are destroyed in reverse order, so the connections, declared first, outlive the
    // thread and the statements it holds on them.
    zem::odbc::Database dbOptima{"dbOptima"};
    zem::odbc::Database dbKonf{"dbOptimaKonf"};
    std::unique_ptr<zem::TDMZem> dm;
    std::shared_ptr<Nagrywacz> kanal;
    std::shared_ptr<zem::TThOptimaImp> watek;
    std::unique_ptr<zem::TEtapy> etapy;
};

// The counts are, in order: new, unchanged, updated, refused because several Nemro records match,
// and refused because another contractor has the same short name. As this is a string object and
// not a literal, it has to go through fmt::runtime.
const std::string kPodsumowanie = "Nowych: {}, starych: {}, zaktualizowanych: {}, błędnych, za "
                                  "dużo rekordów odpowiadających: {}, błędnych, inny kontrahent "
                                  "ma ten sam skrót: {}";

} // namespace

TEST_F(Etapy, ContractorRowsArriveWithTheirAddressesNotesKeysAndGuardians) {
    OptimaBuilder b(dbOptima);
    zBazaKonfiguracji();
    // The login JKOW is what ties this Nemro operator to the Optima operator with the same code
    // below. That is where the expected IDMANAGERA of 41 comes from.
    sql("insert into OPERATOR (IDOPERATORA, IMIENAZWISKO, EXXLOGIN) values (41, 'Jan', 'JKOW')");
    int pracownik = b.insert("CDN.PracKod", "PRA_PraId", {{"PRA_Kod", "PRAC7"}}, {});
    int operatorJan = b.operatorOptimy({{"Ope_Kod", "JKOW"}});
    int przelew = b.formaPlatnosci({{"FPl_Typ", 2}});
    // 200 + 1 + 99 = 300 characters, the length of the two name parts joined by a space. The cut
    // to 250 leaves the 200 n's, the space and 49 m's.
    std::string dlugaNazwa = std::string(200, 'n') + " " + std::string(99, 'm');

    // Only the columns listed in nemro are compared, so a case names just those its rule decides.
    struct Przypadek {
        const char* opis;
        Row optima;
        std::vector<std::pair<const char*, std::string>> nemro;
    };
    // The address cases show that the postal code decides: with Knt_KorKodPocztowy filled, the
    // correspondence address is used as a whole, and its missing province stays empty. Without it
    // the main address is copied, even if a correspondence street is given. The correspondence
    // town is the post office, or the town when the post office is blank: " " with "gdańsk" gives
    // "GDAŃSK".
    const std::vector<Przypadek> przypadki = {
        {"correspondence address of its own",
         {{"Knt_Ulica", "Długa"},
          {"Knt_Wojewodztwo", "pomorskie"},
          {"Knt_KorUlica", "Polna"},
          {"Knt_KorNrDomu", "5"},
          {"Knt_KorNrLokalu", "2"},
          {"Knt_KorKodPocztowy", "11-111"},
          {"Knt_KorPoczta", " "},
          {"Knt_KorMiasto", "gdańsk"},
          {"Knt_KorKraj", "Niemcy"}},
         {{"ADRES", "Długa"},
          {"ADRESKOR", "Polna"},
          {"ADRESDOMKOR", "5"},
          {"ADRESMIESZKANIEKOR", "2"},
          {"KODPOCZTOWYKOR", "11-111"},
          {"MIASTOKOR", "GDAŃSK"},
          {"KRAJKOR", "Niemcy"},
          {"WOJEWODZTWOKOR", ""},
          {"WOJEWODZTWO", "pomorskie"}}},
        {"a correspondence street without a postal code takes the main address",
         {{"Knt_Ulica", "Długa"},
          {"Knt_NrDomu", "1"},
          {"Knt_NrLokalu", "3"},
          {"Knt_KodPocztowy", "80-001"},
          {"Knt_Miasto", "Gdynia"},
          {"Knt_Poczta", "Gdańsk"},
          {"Knt_Kraj", "Polska"},
          {"Knt_Wojewodztwo", "pomorskie"},
          {"Knt_KorUlica", "Inna"},
          {"Knt_KorNrDomu", "9"}},
         {{"ADRESKOR", "Długa"},
          {"ADRESDOMKOR", "1"},
          {"ADRESMIESZKANIEKOR", "3"},
          {"KODPOCZTOWYKOR", "80-001"},
          {"MIASTO", "GDYNIA"},
          {"MIASTOKOR", "GDAŃSK"},
          {"KRAJKOR", "Polska"},
          {"WOJEWODZTWOKOR", "pomorskie"}}},
        {"no post office: the town is the correspondence town",
         {{"Knt_Miasto", "łódź"}, {"Knt_Poczta", "  "}},
         {{"MIASTO", "ŁÓDŹ"}, {"MIASTOKOR", "ŁÓDŹ"}}},
        {"supplier and partner without a description",
         {{"Knt_Rodzaj_Dostawca", 1}, {"Knt_Rodzaj_Partner", 1}, {"Knt_Rodzaj_Odbiorca", 1}},
         {{"UWAGI", "dostawca, partner"}}},
        {"supplier and partner with a description",
         {{"Knt_Opis", "abc"}, {"Knt_Rodzaj_Dostawca", 1}, {"Knt_Rodzaj_Partner", 1}},
         {{"UWAGI", "abc\r\ndostawca, partner"}}},
        {"competitor and prospect",
         {{"Knt_Opis", "abc"}, {"Knt_Rodzaj_Konkurencja", 1}, {"Knt_Rodzaj_Potencjalny", 1}},
         {{"UWAGI", "abc, konkurencja, potencjalny"}}},
        {"a numeric code is the invoice key", {{"Knt_Kod", "00123"}}, {{"FAKTKLUCZ", "123"}}},
        {"any other code is no key", {{"Knt_Kod", "A12"}}, {{"FAKTKLUCZ", "-1"}, {"SKROT", "A12"}}},
        {"nor is a hexadecimal one", {{"Knt_Kod", "0x1F"}}, {{"FAKTKLUCZ", "-1"}}},
        {"the tax number with its country",
         {{"Knt_NipKraj", "PL"}, {"Knt_NipE", "123-456"}, {"Knt_Nip", "999"}},
         {{"NIP", "PL 123-456"}}},
        {"the plain tax number without apostrophes",
         {{"Knt_Nip", "98'7'6"}, {"Knt_Regon", "12345"}},
         {{"NIP", "9876"}, {"REGON", "12345"}}},
        {"the name joined, trimmed and in capitals",
         {{"Knt_Nazwa1", "  łódzka spółka"},
          {"Knt_Nazwa2", "z o.o."},
          {"Knt_Nazwa3", nullptr},
          {"Knt_Grupa", " HURT "}},
         {{"NAZWA", "ŁÓDZKA SPÓŁKA Z O.O."}, {"TYPKONTRAHENTA", "HURT"}}},
        {"a name of 300 characters is cut to 250",
         {{"Knt_Kod", "DLUGI"},
          {"Knt_Nazwa1", std::string(200, 'n')},
          {"Knt_Nazwa2", std::string(99, 'm')}},
         {{"NAZWA", zem::upperText(dlugaNazwa.substr(0, 250))}}},
        {"an employee guardian",
         {{"Knt_OpiekunTyp", 3}, {"Knt_OpiekunId", pracownik}},
         {{"EXXLOGIN", "PRAC7"}, {"IDMANAGERA", ""}}},
        {"an operator guardian, who is a Nemro operator",
         {{"Knt_OpiekunTyp", 8}, {"Knt_OpiekunId", operatorJan}},
         {{"EXXLOGIN", "JKOW"}, {"IDMANAGERA", "41"}}},
        {"an operator guardian Optima does not know",
         {{"Knt_OpiekunTyp", 8}, {"Knt_OpiekunId", 999}},
         {{"EXXLOGIN", ""}}},
        {"payment by transfer in 14 days, credit limit",
         {{"Knt_FplID", przelew}, {"Knt_Termin", 14}, {"Knt_LimitKredytu", 1500.5}},
         {{"IDFORMYPLATNOSCI", "3"}, {"TERMINPLATNOSCI", "14"}, {"LIMITWARTOSC", "1500,5"}}},
        {"no payment form", {{"Knt_FplID", nullptr}}, {{"IDFORMYPLATNOSCI", "5"}}},
        {"phones and the rest as they are",
         {{"Knt_Telefon1", "58 111"},
          {"Knt_Telefon2", "58 222"},
          {"Knt_Fax", "58 333"},
          {"Knt_Email", "biuro@firma.pl"},
          {"Knt_URL", "www.firma.pl"}},
         {{"TELEFON1", "58 111"},
          {"TELEFON2", "58 222"},
          {"FAX", "58 333"},
          {"EMAIL", "biuro@firma.pl"},
          {"WWW", "www.firma.pl"},
          {"FIRMA", "1"}}},
    };
    std::vector<int> idy;
    for (const auto& p : przypadki) idy.push_back(b.kontrahent(p.optima));
    int zRabatem = b.kontrahent({});
    // A discount of 5.0 for this contractor is expected in Nemro as RABATPROC -5, so the sign is
    // turned during the import.
    b.insert(
        "CDN.Rabaty", "Rab_RabId",
        {{"Rab_Typ", 2}, {"Rab_PodmiotTyp", 1}, {"Rab_PodmiotID", zRabatem}, {"Rab_Rabat", 5.0}},
        {});

    // The argument -1 asks for a full pass over the contractors; any other value used in these
    // tests is the Optima id of a single one.
    EXPECT_GT(etapy->ImportujKontrahentow(-1), 0);
    ASSERT_TRUE(kanal->bledy.empty()) << kanal->bledy[0];
    // One more than the table, for the contractor with the discount.
    int n = static_cast<int>(przypadki.size()) + 1;
    EXPECT_TRUE(wLogu(fmt::format(fmt::runtime(kPodsumowanie), n, 0, 0, 0, 0))) << log();
    // A full pass ends its own transaction, unlike the import of a single contractor, which leaves
    // it open for its caller.
    EXPECT_FALSE(dm->Transaction.active());
    for (size_t i = 0; i < przypadki.size(); ++i) {
        auto w = kontrahent(idy[i]);
        ASSERT_FALSE(w.empty()) << przypadki[i].opis;
        for (const auto& [kolumna, oczekiwana] : przypadki[i].nemro)
            EXPECT_EQ(w[kolumna], oczekiwana) << przypadki[i].opis << ": " << kolumna;
    }
    EXPECT_EQ(kontrahent(zRabatem)["RABATPROC"], "-5");
    // Comparing the whole list also proves that no other case was reported. The message quotes the
    // first 150 characters of the name as they were before the change to capitals, hence the small
    // n's.
    EXPECT_EQ(kanal->odrzuty,
              std::vector<std::string>{"Nazwa kontrahenta: DLUGI\r\n" + std::string(150, 'n') +
                                       "... została skrócona do 250 znaków"});

    // Nothing changed in Optima: the same pass again finds every contractor unchanged.
    nowyWatek();
    zBazaKonfiguracji();
    // With this option, contractors already linked are compared in full and updated when they
    // differ. Zero updates therefore means that a second pass works out the same values as the
    // first; a rule that gave a different result each time would show up here.
    watek->opcje.KontrahenciWszystkieDane = true;
    etapy->ImportujKontrahentow(-1);
    EXPECT_TRUE(wLogu(fmt::format(fmt::runtime(kPodsumowanie), 0, n, 0, 0, 0))) << log();
}

TEST_F(Etapy, ThePriceGroupFollowsThePriceNumbersOfTheConfiguration) {
    OptimaBuilder b(dbOptima);
    std::vector<int> ceny = {0, 1, 2, 3, 4, 5, 6};
    std::vector<int> idy;
    for (int c : ceny) idy.push_back(b.kontrahent({{"Knt_Ceny", c}}));
    // The position in grupy is the price number. In the first case 1 is the retail price and gives
    // group 0, 2, 3 and 4 are A, B and C and give 1, 2 and 3, while 0, 5 and 6 give -1. The
    // purchase price has no group either, so when it shares number 2 with A, that number gives -1
    // instead of 1.
    struct Ustawienia {
        const char* opis;
        int detal, zakup, a, b, c;
        std::vector<int> grupy; // by the price numbers above
    } przypadki[] = {
        {"each price its own number", 1, 5, 2, 3, 4, {-1, 0, 1, 2, 3, -1, -1}},
        {"purchase equal to A: the purchase price wins", 1, 2, 2, 3, 4, {-1, 0, -1, 2, 3, -1, -1}},
        {"nothing configured", -1, -1, -1, -1, -1, {-1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto& p : przypadki) {
        nowyWatek();
        auto& o = watek->opcje;
        // The contractors are created by the first case only. Later cases meet them as existing
        // records, and need this option for the new group to be written.
        o.KontrahenciWszystkieDane = true;
        o.CenaDetal = p.detal;
        o.CenaZakup = p.zakup;
        o.CenaA = p.a;
        o.CenaB = p.b;
        o.CenaC = p.c;
        etapy->ImportujKontrahentow(-1);
        for (size_t i = 0; i < ceny.size(); ++i)
            EXPECT_EQ(kontrahent(idy[i])["GRUPACENOWA"], std::to_string(p.grupy[i]))
                << p.opis << ", price number " << ceny[i];
    }
}

TEST_F(Etapy, TheArchiveMarkerFollowsTheSynchronisationOption) {
    OptimaBuilder b(dbOptima);
    int aktywny = b.kontrahent({{"Knt_Nieaktywny", 0}});
    int nieaktywny = b.kontrahent({{"Knt_Nieaktywny", 1}});
    // Option 0 leaves the marker alone, 1 only sets it for contractors inactive in Optima, and 2
    // makes it follow Optima both ways. The row with 7 shows that an unknown value does not clear
    // the marker: it stays 1 for the active contractor too.
    struct Przypadek {
        int opcja;
        int arcPrzed;                  // Nemro's marker before the pass, for both
        int arcAktywny, arcNieaktywny; // after it
    } przypadki[] = {
        {0, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, // never brings one back
        {1, 0, 0, 1}, {2, 1, 0, 1}, {2, 0, 0, 1}, {7, 1, 1, 1},
    };
    // Creates and links both contractors first, so that each pass in the loop works on existing
    // records.
    etapy->ImportujKontrahentow(-1);
    for (const auto& p : przypadki) {
        sql("update KONTRAHENT set ARC = :A", {p.arcPrzed});
        nowyWatek();
        watek->opcje.KontrahSyncArch = p.opcja;
        etapy->ImportujKontrahentow(-1);
        EXPECT_EQ(kontrahent(aktywny)["ARC"], std::to_string(p.arcAktywny))
            << p.opcja << "/" << p.arcPrzed;
        EXPECT_EQ(kontrahent(nieaktywny)["ARC"], std::to_string(p.arcNieaktywny))
            << p.opcja << "/" << p.arcPrzed;
    }
}

TEST_F(Etapy, NemroFindsRejectsOrRefusesContractorsAsTheSearchOptionsSay) {
    // An empty odrzut means that the contractor is expected to be accepted; the link, the result
    // and the cache are all checked against that. The options are set by plain function pointers,
    // so the lambdas in the table must not capture anything.
    struct Przypadek {
        const char* opis;
        // Contractors entered in Nemro by hand: ID, SKROT, NAZWA, NIP, FAKTKLUCZ.
        std::vector<std::string> nemro;
        Row optima;
        void (*opcje)(zem::TOpcjeGImp&);
        std::string podsumowanie, szczegol, odrzut;
        int polaczonyZ; // the hand-entered contractor it is linked to, 0 when none
    };
    auto podsumowanie = [](int nowych, int starych, int zaktualizowanych, int zaDuzo, int skrot) {
        return fmt::format(fmt::runtime(kPodsumowanie), nowych, starych, zaktualizowanych, zaDuzo,
                           skrot);
    };
    // Tax numbers match whatever their separators: 521000 finds both "521-000" and "521 000".
    // Short names match whatever their case, but K1 is joined to the existing k1 only with
    // SZUKACSKROT; without it the same pair is a conflict and is refused. A FAKTKLUCZ of -1 means
    // "no key", so code A12, which also gives -1, must not be joined to contractor 900.
    const std::vector<Przypadek> przypadki = {
        {"adding forbidden",
         {},
         {{"Knt_Kod", "K1"}, {"Knt_Nazwa1", "Firma"}},
         [](zem::TOpcjeGImp& o) { o.NIEDODAJNOWEGO = 1; },
         podsumowanie(0, 0, 0, 0, 0),
         "BLD: FIRMAK1",
         "Opcje nie pozwalają na dodanie kontrahenta FIRMA K1",
         0},
        {"another contractor has the short name",
         {"(900, 'k1', 'Inna', '1', null)"},
         {{"Knt_Kod", "K1"}, {"Knt_Nazwa1", "Firma"}, {"Knt_NipE", "55"}},
         [](zem::TOpcjeGImp&) {},
         podsumowanie(0, 0, 0, 0, 1),
         "SKR: FIRMAK1",
         "Inny kontrahent ma ten sam skrót (Id/Kod/Nazwa/NIP): 1/K1/FIRMA/55",
         0},
        {"two contractors with the tax number",
         {"(900, 'A', 'A', '521-000', null)", "(901, 'B', 'B', '521 000', null)"},
         {{"Knt_Kod", "K1"},
          {"Knt_Nazwa1", "Firma"},
          {"Knt_NipE", "521000"},
          {"Knt_Nip", "521000"}},
         [](zem::TOpcjeGImp& o) { o.SZUKACNIP = 1; },
         podsumowanie(0, 0, 0, 1, 0),
         "BLD: FIRMA",
         "Odpowiada za dużo rekordów (Id/Nazwa/Kod/NIP): 1/FIRMA/K1/521000",
         0},
        {"one contractor with the tax number, updated",
         {"(900, 'A', 'A', '521-000', null)"},
         {{"Knt_Kod", "K1"}, {"Knt_Nazwa1", "Firma"}, {"Knt_Nip", "521000"}},
         [](zem::TOpcjeGImp& o) {
             o.SZUKACNIP = 1;
             o.KontrahenciWszystkieDane = true;
         },
         podsumowanie(0, 0, 1, 0, 0),
         "AKT: FIRMA (900)",
         "",
         900},
        {"the invoice key of a numeric code",
         {"(900, 'X', 'X', '', 123)"},
         {{"Knt_Kod", "00123"}, {"Knt_Nazwa1", "Firma"}},
         [](zem::TOpcjeGImp& o) { o.SZUKACFAKTKLUCZ = 1; },
         podsumowanie(0, 1, 0, 0, 0),
         "STA: FIRMA (900)",
         "",
         900},
        {"no invoice key for another code, whatever the option",
         {"(900, 'X', 'X', '', -1)"},
         {{"Knt_Kod", "A12"}, {"Knt_Nazwa1", "Firma"}},
         [](zem::TOpcjeGImp& o) { o.SZUKACFAKTKLUCZ = 1; },
         podsumowanie(1, 0, 0, 0, 0),
         "",
         "",
         0},
        {"the short name, whatever its case",
         {"(900, 'k1', 'Inna', '', null)"},
         {{"Knt_Kod", "K1"}, {"Knt_Nazwa1", "Firma"}},
         [](zem::TOpcjeGImp& o) { o.SZUKACSKROT = 1; },
         podsumowanie(0, 1, 0, 0, 0),
         "STA: FIRMA (900)",
         "",
         900},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        // The expected messages contain the Optima id 1, so each case needs Optima emptied and its
        // numbering restarted, as well as a new Nemro database.
        emptyOptima(dbOptima);
        nowaBazaNemro();
        for (const auto& w : p.nemro)
            sql("insert into KONTRAHENT (IDKONTRAHENTA, SKROT, NAZWA, NIP, FAKTKLUCZ) values " + w);
        OptimaBuilder b(dbOptima);
        int id = b.kontrahent(p.optima);
        // Has to follow nowaBazaNemro, which replaces the thread together with its options.
        p.opcje(watek->opcje);
        int wynik = etapy->ImportujKontrahentow(-1);
        EXPECT_TRUE(kanal->bledy.empty());
        EXPECT_TRUE(wLogu(p.podsumowanie)) << log();
        if (!p.szczegol.empty()) {
            EXPECT_TRUE(wLogu(p.szczegol)) << log();
        }
        EXPECT_EQ(kanal->odrzuty.empty() ? "" : kanal->odrzuty[0], p.odrzut);
        auto w = kontrahent(id);
        bool odrzucony = !p.odrzut.empty();
        EXPECT_EQ(w.empty(), odrzucony);
        // An accepted contractor that is newly created has 0 here, because its Nemro id is not
        // fixed in the table. When an existing one is found, the full pass over this single
        // contractor also returns its id.
        if (p.polaczonyZ) {
            EXPECT_EQ(w["IDKONTRAHENTA"], std::to_string(p.polaczonyZ));
            EXPECT_EQ(wynik, p.polaczonyZ);
        }
        if (odrzucony) {
            EXPECT_EQ(wynik, -1);
        }
        int cache;
        // Kind 1 in the cache is contractors. A refused one must not be remembered, or a later
        // stage would take it as resolved.
        EXPECT_EQ(watek->Cache.Znajdz(1, id, cache), !odrzucony);
    }
}

TEST_F(Etapy, AFullPageOfContractorsIsFollowedByTheNextPage) {
    struct Przypadek {
        int kontrahentow;
        // A page holds 10000 rows. After a full page the import cannot know whether more follow,
        // so exactly 10000 contractors cost a second query that returns 0 rows, while 10001 leave
        // 1 row for it. A page that is not full ends the pass.
        std::vector<std::string> strony; // row counts of the page queries
    } przypadki[] = {{10000, {"10000", "0"}}, {10001, {"10000", "1"}}};
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.kontrahentow);
        emptyOptima(dbOptima);
        nowaBazaNemro();
        wieluKontrahentow(p.kontrahentow);
        // Otherwise the log would get a line for every one of the contractors.
        watek->opcje.LogSzczegolowy = false;
        etapy->ImportujKontrahentow(-1);
        ASSERT_TRUE(kanal->bledy.empty()) << kanal->bledy[0];
        const std::string rekordow = "  rekordów: ";
        std::vector<std::string> strony;
        // rfind with position 0 tests only the start of the line, so this picks the row-count
        // lines and keeps the number after the prefix.
        for (const auto& l : watek->ListaLogu)
            if (l.rfind(rekordow, 0) == 0) strony.push_back(l.substr(rekordow.size()));
        EXPECT_EQ(strony, p.strony);
        EXPECT_TRUE(wLogu(fmt::format(fmt::runtime(kPodsumowanie), p.kontrahentow, 0, 0, 0, 0)));
        EXPECT_EQ(liczba("select count(*) from IMPEKSP where IDTABELI = 25"), p.kontrahentow);
        EXPECT_EQ(watek->Cache.Liczba(1), static_cast<size_t>(p.kontrahentow));
        int id;
        EXPECT_TRUE(watek->Cache.Znajdz(1, p.kontrahentow, id));
    }
}

TEST_F(Etapy, ASingleContractorComesFromTheCacheOrIsImportedOnTheSpot) {
    OptimaBuilder b(dbOptima);
    int pierwszy = b.kontrahent({{"Knt_Nazwa1", "Pierwszy"}});
    etapy->ImportujKontrahentow(-1);
    int wNemro = std::stoi(kontrahent(pierwszy)["IDKONTRAHENTA"]);

    // A document stage asks for contractors: the imported one, a new one, an unknown one.
    watek->opcje.ImportKontrahentow = false; // resolving does not depend on it
    // With the contractor deleted from Optima, a correct answer can only come from what the thread
    // remembers.
    zem::odbc::Statement usun(dbOptima);
    usun.setSql("DELETE FROM cdn.kontrahenci WHERE knt_kntid = :ID");
    usun.setParam("ID", pierwszy);
    usun.execute();
    watek->opcje.LogSzczegolowy = false;
    size_t linie = watek->ListaLogu.size();
    EXPECT_EQ(etapy->ImportujKontrahentow(pierwszy), wNemro);
    // The query text still has no condition on a single id, which shows that the contractor was
    // not looked up in Optima at all.
    EXPECT_EQ(etapy->Kontrahenci.Zapytanie->sql().find("= :ID"), std::string::npos);

    int nowy = b.kontrahent({{"Knt_Nazwa1", "Nowy"}});
    int nowyWNemro = etapy->ImportujKontrahentow(nowy);
    EXPECT_GT(nowyWNemro, 0);
    EXPECT_TRUE(dm->Transaction.active()); // the calling stage commits
    // Needed before the next check, as kontrahent() reads in a transaction of its own and would
    // not see the uncommitted row.
    dm->Transaction.commit();
    EXPECT_EQ(kontrahent(nowy)["NAZWA"], "NOWY");
    usun.setParam("ID", nowy);
    usun.execute();
    EXPECT_EQ(etapy->ImportujKontrahentow(nowy), nowyWNemro);

    // No contractor has the id 777. The answer is -1, and as the checks below show, this is
    // neither reported as an error nor a reason to stop the thread.
    EXPECT_EQ(etapy->ImportujKontrahentow(777), -1);
    EXPECT_EQ(watek->ListaLogu.size(), linie); // a single contractor writes no summary
    EXPECT_TRUE(kanal->bledy.empty());
    EXPECT_FALSE(watek->Terminated());
}

TEST_F(Etapy, ContactPersonsArriveWithTheirSexAndNameRules) {
    OptimaBuilder b(dbOptima);
    int knt = b.kontrahent({});
    // Both timestamps are far older than the seven-day window, which keeps the contact person
    // added to this contractor below out of the import.
    int stary = b.kontrahent(
        {{"Knt_TS_Zal", Value::dateTime(40000)}, {"Knt_TS_Mod", Value::dateTime(40000)}});
    // Contractors go first, because a contact person is stored with the Nemro id of an already
    // imported contractor.
    etapy->ImportujKontrahentow(-1);

    struct Przypadek {
        const char* opis;
        Row optima;
        std::vector<std::pair<const char*, std::string>> nemro;
    };
    // Sex is translated from Optima's 1 and 2 to Nemro's 1 and 0, and any other value, or none,
    // becomes -1. A contact person has a single address in Optima, so each part of it is expected
    // twice in Nemro, in the main and in the correspondence columns.
    const std::vector<Przypadek> przypadki = {
        {"a man", {{"KnO_Plec", 1}}, {{"PLEC", "1"}}},
        {"a woman", {{"KnO_Plec", 2}}, {{"PLEC", "0"}}},
        {"unknown", {{"KnO_Plec", nullptr}}, {{"PLEC", "-1"}}},
        {"anything else", {{"KnO_Plec", 3}}, {{"PLEC", "-1"}}},
        {"the name and places in capitals, trimmed",
         {{"KnO_Nazwisko", " anna żak "},
          {"KnO_Miasto", " łódź"},
          {"KnO_Kraj", "polska "},
          {"KnO_Wojewodztwo", "łódzkie"},
          {"KnO_Tytul", "prezes"}},
         {{"KONTAKT", "ANNA ŻAK"},
          {"MIASTO", "ŁÓDŹ"},
          {"KRAJ", "POLSKA"},
          {"WOJEWODZTWO", "ŁÓDZKIE"},
          {"STANOWISKO", "prezes"}}},
        {"one address serves for both",
         {{"KnO_Ulica", "Polna"},
          {"KnO_NrDomu", "4"},
          {"KnO_NrLokalu", "8"},
          {"KnO_KodPocztowy", "90-001"},
          {"KnO_Miasto", "Łódź"},
          {"KnO_Kraj", "Polska"},
          {"KnO_Wojewodztwo", "łódzkie"}},
         {{"ADRES", "Polna"},
          {"ADRESKOR", "Polna"},
          {"ADRESDOM", "4"},
          {"ADRESDOMKOR", "4"},
          {"ADRESMIESZKANIE", "8"},
          {"ADRESMIESZKANIEKOR", "8"},
          {"KODPOCZTOWY", "90-001"},
          {"KODPOCZTOWYKOR", "90-001"},
          {"MIASTOKOR", "ŁÓDŹ"},
          {"KRAJKOR", "POLSKA"},
          {"WOJEWODZTWOKOR", "ŁÓDZKIE"}}},
        {"phones and mail",
         {{"KnO_Telefon", "42 100"}, {"KnO_GSM", "600 100"}, {"KnO_Email", "a@b.pl"}},
         {{"TELEFON1", "42 100"},
          {"TELEFONKOMORKOWY", "600 100"},
          {"EMAIL", "a@b.pl"},
          {"TELEFON2", ""},
          {"FAX", ""}}},
    };
    std::vector<int> idy;
    for (const auto& p : przypadki) idy.push_back(b.osoba(knt, p.optima));
    // Only spaces, so nothing is left after trimming. Such a person is skipped and counted
    // separately, not reported as an error.
    int bezNazwy = b.osoba(knt, {{"KnO_Nazwisko", "   "}});
    int nieczytany = b.osoba(stary, {});

    etapy->ImportujKontakty();
    ASSERT_TRUE(kanal->bledy.empty()) << kanal->bledy[0];
    int n = static_cast<int>(przypadki.size());
    EXPECT_TRUE(wLogu(fmt::format("Nowych: {}, starych: 0, zaktualizowanych: 0, pusta nazwa "
                                  "(pominiety): 1, błędnych, za dużo rekordów odpowiadających: 0",
                                  n)))
        << log();
    // The name between the two spaces is empty, and -1 stands where the Nemro id would be, as no
    // record was made.
    EXPECT_TRUE(wLogu("PUS:  (-1)")) << log();
    EXPECT_TRUE(wLogu("Rozpoczynam import kontaktów..."));
    EXPECT_EQ(watek->ListaLogu.back(), "");
    for (size_t i = 0; i < przypadki.size(); ++i) {
        auto w = kontakt(idy[i]);
        ASSERT_FALSE(w.empty()) << przypadki[i].opis;
        EXPECT_EQ(w["IDKONTRAHENTA"], kontrahent(knt)["IDKONTRAHENTA"]);
        for (const auto& [kolumna, oczekiwana] : przypadki[i].nemro)
            EXPECT_EQ(w[kolumna], oczekiwana) << przypadki[i].opis << ": " << kolumna;
    }
    EXPECT_TRUE(kontakt(bezNazwy).empty());
    EXPECT_TRUE(kontakt(nieczytany).empty()); // its contractor has not changed lately
    EXPECT_EQ(liczba("select count(*) from KONTAKTY"), n);

    // The same persons again: all unchanged.
    nowyWatek();
    // Makes the stage compare the linked persons in full. The nameless one was never stored, so it
    // is counted as skipped again.
    watek->opcje.KontaktyWszystkieDane = true;
    etapy->ImportujKontakty();
    EXPECT_TRUE(wLogu(fmt::format("Nowych: 0, starych: {}, zaktualizowanych: 0, pusta nazwa "
                                  "(pominiety): 1, błędnych, za dużo rekordów odpowiadających: 0",
                                  n)))
        << log();
}

TEST_F(Etapy, ContactsSkippedByTheirHookStillLogTheirEmptySummary) {
    OptimaBuilder b(dbOptima);
    b.osoba(b.kontrahent({}), {});
    // A result of 1 from the hook called before the stage makes the stage skip its work. The hook
    // after the stage is still called once, and the summary is still written, with zeros. A
    // contact person exists in Optima, so those zeros do not come from an empty table.
    sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I_KONTAKTY', 1)");
    etapy->ImportujKontakty();
    EXPECT_FALSE(wLogu("Rozpoczynam import kontaktów...")) << log();
    EXPECT_TRUE(wLogu("Nowych: 0, starych: 0, zaktualizowanych: 0, pusta nazwa (pominiety): 0, "
                      "błędnych, za dużo rekordów odpowiadających: 0"))
        << log();
    EXPECT_NE(watek->ListaLogu.back(), ""); // no closing empty line
    EXPECT_EQ(liczba("select count(*) from HOOKI_WYWOLANIA where NAZWA = 'SP_ON_AFTER_I_KONTAKTY'"),
              1);
    EXPECT_EQ(liczba("select count(*) from KONTAKTY"), 0);
}

// Codes are matched whatever their case, and several Optima operators may lead to the same Nemro
// one: jkow and JKOW both give 41. "Połączono: 2" therefore counts Optima operators, not Nemro
// ones.
TEST_F(Etapy, OperatorsAreMatchedByTheirCodeAndEveryOneIsRemembered) {
    OptimaBuilder b(dbOptima);
    sql("insert into OPERATOR (IDOPERATORA, IMIENAZWISKO, EXXLOGIN) values (41, 'Jan', 'JKOW')");
    int jan = b.operatorOptimy({{"Ope_Kod", "jkow"}});
    int drugiJan = b.operatorOptimy({{"Ope_Kod", "JKOW"}});
    int obcy = b.operatorOptimy({{"Ope_Kod", "NIKT"}, {"Ope_Nazwisko", "Nikt"}});

    etapy->KojarzOperatorow(); // no configuration database: nothing at all
    EXPECT_TRUE(watek->ListaLogu.empty());
    EXPECT_EQ(watek->Cache.Liczba(8), 0u);

    zBazaKonfiguracji();
    etapy->KojarzOperatorow();
    EXPECT_TRUE(kanal->bledy.empty());
    EXPECT_TRUE(wLogu("Kojarzenie pracowników i operatorów ...")) << log();
    EXPECT_TRUE(wLogu("Połączono: 2")) << log();
    EXPECT_TRUE(wLogu(fmt::format("Operator: {}/NIKT/Nikt/0", obcy))) << log();
    // The lookups share a transaction, which the stage ends: the next stage starts its own.
    EXPECT_FALSE(watek->dmZem.Transaction.active());
    // The operator without a match is remembered too, with the id 0. Znajdz returns true for it,
    // so callers must look at the id to tell "known but unmatched" from a real operator.
    struct {
        int ope, nemro;
    } oczekiwane[] = {{jan, 41}, {drugiJan, 41}, {obcy, 0}};
    for (const auto& o : oczekiwane) {
        int id;
        EXPECT_TRUE(watek->Cache.Znajdz(8, o.ope, id));
        EXPECT_EQ(id, o.nemro) << o.ope;
    }
}
