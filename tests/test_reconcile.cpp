// zemctl reconcile: after a clean first run every kind matches; each later change on either side
// is named as exactly the object it touched; both databases are left as they were; a database
// that cannot be reached is status 2.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <unistd.h>

#include "FaultFixture.h"
#include "ImportFixture.h"
#include "NemroFixture.h"
#include "OptimaBuilder.h"
#include "TestHelpers.h"
#include "platform/firebird/Firebird.h"

using namespace zemtest;
using zem::Value;
namespace fs = std::filesystem;

namespace {

// Goods, contractors, contact persons, invoices, warehouse documents (and the warehouses).
constexpr int kOpcje = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 21);

// What one kind's JSON line says.
struct Licznik {
    // Every count starts at -1, which no parsed line can yield. A kind missing from the output is
    // default-inserted by the lookup k[rodzaj], and its -1 then fails a comparison with 0 instead
    // of passing for "no difference".
    long optima = -1, nemro = -1, both = -1, optimaOnly = -1, nemroOnly = -1;
    // The whole line as printed, kept for failure messages and for looking up the ids listed in
    // it.
    std::string linia;
};

// Reads the digits that follow the quoted name and a colon. The closing quote is part of the
// pattern, so asking for optima does not match "optima_only". A field that is missing, or not a
// plain number, gives -1.
long pole(const std::string& linia, const std::string& nazwa) {
    std::smatch m;
    if (!std::regex_search(linia, m, std::regex("\"" + nazwa + "\":([0-9]+)"))) return -1;
    return std::stol(m[1]);
}

// Keys the kind lines by their kind and passes over other lines, such as the summary. Kind names
// are matched as lower-case letters and spaces only; if a kind came twice, the later line would
// replace the earlier.
std::map<std::string, Licznik> rodzaje(const std::string& json) {
    std::map<std::string, Licznik> w;
    for (const auto& l : linie(json)) {
        std::smatch m;
        if (l.find("\"type\":\"kind\"") == std::string::npos ||
            !std::regex_search(l, m, std::regex("\"kind\":\"([a-z ]+)\"")))
            continue;
        w[m[1]] = {pole(l, "optima"),      pole(l, "nemro"),      pole(l, "both"),
                   pole(l, "optima_only"), pole(l, "nemro_only"), l};
    }
    return w;
}

class Reconcile : public ImportNaSerwerze {
protected:
    void SetUp() override {
        // The preparation can mark the test as skipped, and that does not leave SetUp by itself.
        // The check after it keeps nowaPara from working on databases that may not be there.
        przygotuj("logi");
        if (IsSkipped()) return;
        nowaPara();
    }

    // A fresh pair of databases with the company below and its configuration.
    void nowaPara() {
        nemro = nowaBazaNaSerwerze();
        emptyOptima(optima);
        b = std::make_unique<OptimaBuilder>(optima);
        // The counter gives each pair its own journal directory, ending in -1, then -2 and so on.
        // Otherwise a reconcile on a later pair would read the journals of an earlier pair's run
        // and could show its rejected records.
        dzienniki =
            tempDir() + "/dzienniki-" + std::to_string(getpid()) + "-" + std::to_string(++n);
        fs::remove_all(dzienniki);
        firma();
        const auto& o = optimaServer();
        // The row has id 1, the one that run and reconcile pass as --config. It can only be
        // written once nemro names the new database. MAGAZYNDEF limits the configuration to MAG1,
        // on which the case that moves a document to MAG2 depends.
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, INFOBLOB, "
                  "MAGAZYNDEF) values (1, 'uzgodnienie', :S, :L, :H, 0, :O, :K, 1, 1, 0, "
                  "'C_CENY_IMPORT_DETAL=1', 'MAG1')",
                  {o.dataSource, o.user, o.password, kOpcje, logi});
    }

    // Two warehouses, of which the configuration reads MAG1; three goods; three contractors, two
    // with a contact person; an invoice with two lines and a payment and a bare one; a
    // warehouse document with a line and a bare one.
    void firma() {
        mag1 = b->magazyn({{"Mag_Symbol", "MAG1"}});
        mag2 = b->magazyn({{"Mag_Symbol", "MAG2"}});
        // The ids are appended, so a caller building a second company has to empty towary and
        // kontrahenci first. The indexes below would otherwise still point at the previous pair's
        // ids.
        for (int i = 0; i < 3; ++i) towary.push_back(b->towar());
        for (int i = 0; i < 3; ++i) kontrahenci.push_back(b->kontrahent());
        b->osoba(kontrahenci[0]);
        b->osoba(kontrahenci[1]);
        faktura = b->dokument({{"TrN_PodID", kontrahenci[0]}, {"TrN_MagZrdId", mag1}});
        b->pozycja(faktura, {{"TrE_TwrId", towary[0]}});
        b->pozycja(faktura, {{"TrE_TwrId", towary[1]}, {"TrE_Lp", 2}});
        b->wplata(faktura, 123.0);
        // Without lines or payments, this invoice can be deleted or unlinked and only the invoices
        // kind changes. Doing the same to faktura would also disturb the counts of lines and
        // payments.
        pustaFaktura = b->dokument({{"TrN_PodID", kontrahenci[1]}, {"TrN_MagZrdId", mag1}});
        dokument = b->dokument({{"TrN_TypDokumentu", 306},
                                {"TrN_Rodzaj", 306000},
                                {"TrN_PodID", kontrahenci[0]},
                                {"TrN_MagZrdId", mag1},
                                {"TrN_NumerPelny", "WZ/1/2024"}});
        b->pozycja(dokument, {{"TrE_TwrId", towary[2]}});
        // Bare for the same reason as pustaFaktura: moving it to another warehouse alters the
        // warehouse documents kind alone, with no line that would go with it.
        pustyDokument = b->dokument({{"TrN_TypDokumentu", 306},
                                     {"TrN_Rodzaj", 306000},
                                     {"TrN_PodID", kontrahenci[0]},
                                     {"TrN_MagZrdId", mag1},
                                     {"TrN_NumerPelny", "WZ/2/2024"}});
    }

    // The program goes in front and the worker's path at the end, so callers pass just the
    // subcommand and its options.
    Proces zemctl(std::vector<std::string> argv) {
        argv.insert(argv.begin(), sciezkaZemctl());
        argv.insert(argv.end(), {"--worker", sciezkaWorkera()});
        return Proces(argv);
    }
    Proces run() {
        return zemctl({"run", "--nemro", nemro.name, "--config", "1", "--journal-dir", dzienniki});
    }
    // Takes the same journal directory as run, because the reason shown beside a missing object is
    // the rejected record found in that run's journals.
    Proces reconcile(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {"reconcile", "--nemro",       nemro.name, "--config",
                                         "1",         "--journal-dir", dzienniki};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return zemctl(argv);
    }

    void optimaSql(const std::string& sql) {
        zem::odbc::Statement q(optima);
        q.setSql(sql);
        q.execute();
    }

    // Every row of every table of both databases, as text: what reconcile must leave as it was.
    std::vector<std::string> zrzut() {
        std::vector<std::string> w;
        zem::fb::Database db;
        db.databaseName = nemro.name;
        db.params = {"user_name=sysdba", "password=" + fbSysdbaPassword(), "lc_ctype=WIN1250"};
        db.connect();
        {
            // The inner block ends the lifetime of the statement and the transaction before the
            // database they refer to is disconnected.
            zem::fb::Transaction t(db, "T");
            t.start();
            zem::fb::Statement q(db, t);
            std::vector<std::string> tabele;
            q.setSql("select trim(rdb$relation_name) from rdb$relations where "
                     "coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null");
            // The table names are read to the end before any table is, since the one statement q
            // is reused for each select.
            for (q.open(); !q.eof(); q.next()) tabele.push_back(q.field(size_t{0}).asString());
            q.close();
            for (const auto& tabela : tabele) {
                q.setSql("select * from " + tabela);
                for (q.open(); !q.eof(); q.next()) {
                    std::string l = "nemro " + tabela;
                    for (size_t i = 0; i < q.fieldCount(); ++i)
                        l += " " + q.fieldName(i) + "=" +
                             (q.field(i).isNull() ? "NULL" : q.field(i).asString());
                    w.push_back(l);
                }
                q.close();
            }
            t.commit();
        }
        db.disconnect();
        zem::odbc::Statement q(optima);
        std::vector<std::string> tabele;
        q.setSql("select table_name from information_schema.tables where table_schema = 'cdn' "
                 "and table_type = 'BASE TABLE'");
        for (q.open(); !q.eof(); q.next()) tabele.push_back(q.field(size_t{0}).asString());
        q.close();
        for (const auto& tabela : tabele) {
            q.setSql("select * from cdn." + tabela);
            for (q.open(); !q.eof(); q.next()) {
                std::string l = "optima " + tabela;
                for (size_t i = 0; i < q.fieldCount(); ++i)
                    l += " " + q.fieldName(i) + "=" +
                         (q.field(i).isNull() ? "NULL" : q.field(i).asString());
                w.push_back(l);
            }
            q.close();
        }
        // The selects have no order by, so a server may return the same rows in another order the
        // next time. Sorting makes two dumps equal whenever their rows are equal.
        std::sort(w.begin(), w.end());
        return w;
    }

    std::unique_ptr<OptimaBuilder> b;
    std::string dzienniki;
    int n = 0;
    int mag1 = 0, mag2 = 0, faktura = 0, pustaFaktura = 0, dokument = 0, pustyDokument = 0;
    std::vector<int> towary, kontrahenci;
};

// The eight kinds a report covers, spelled as in its "kind" field; the "1 of 8 kinds differ."
// expected below counts the same ones.
const char* const kRodzaje[] = {
    "goods",         "contractors",      "contact persons",     "invoices",
    "invoice lines", "invoice payments", "warehouse documents", "warehouse document lines"};

} // namespace

TEST_F(Reconcile, AfterACleanFirstRunEveryKindMatchesWhatTheRunAdded) {
    const std::string metryki = tempDir() + "/metryki-" + std::to_string(getpid());
    fs::create_directories(metryki);
    // Called through zemctl directly because run() has no way to add the metrics directory.
    Proces r = zemctl({"run", "--nemro", nemro.name, "--config", "1", "--journal-dir", dzienniki,
                       "--metrics-dir", metryki});
    ASSERT_EQ(r.czekaj(), 0) << r.out() << r.err();
    Proces p = reconcile({"--json"});
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    auto k = rodzaje(p.out());
    // What the company holds is what the run added: every object of the company, once.
    const std::map<std::string, long> dodane = {{"goods", 3},
                                                {"contractors", 3},
                                                {"contact persons", 2},
                                                {"invoices", 2},
                                                {"invoice lines", 2},
                                                {"invoice payments", 1},
                                                {"warehouse documents", 2},
                                                {"warehouse document lines", 1}};
    // Checked before the loop, since k[rodzaj] inserts a kind that is absent. It also catches a
    // kind that is reported but not listed above.
    ASSERT_EQ(k.size(), dodane.size()) << p.out();
    for (const auto& [rodzaj, ile] : dodane) {
        const auto& l = k[rodzaj];
        EXPECT_EQ(l.optima, ile) << l.linia;
        EXPECT_EQ(l.nemro, ile) << l.linia;
        EXPECT_EQ(l.both, ile) << l.linia;
        EXPECT_EQ(l.optimaOnly, 0) << l.linia;
        EXPECT_EQ(l.nemroOnly, 0) << l.linia;
    }
    // And what the run's summary lines say each stage added ("Nowych ..."), as the run's figures
    // for monitoring count them; the invoices' stage adds the headers and their lines.
    std::map<std::string, long> etapy;
    // Captures the stage number and the count, so a line with stage="502" that ends in "} 3"
    // becomes etapy["502"] = 3. The raw string needs its own delimiter, re, because the pattern
    // itself contains a bracket followed by a quote, which would end a plain one.
    const std::regex wiersz(
        R"re(^zemoptima_stage_rows_added\{config="1",stage="(\d+)".*\} (\d+)$)re");
    for (const auto& l : linie(czytaj(metryki + "/zemoptima_config_1.prom"))) {
        std::smatch m;
        if (std::regex_match(l, m, wiersz)) etapy[m[1]] = std::stol(m[2]);
    }
    // The maps are compared whole, so a stage too many fails as well as a wrong count. With this
    // company, stage 516 must show 2 headers + 2 lines = 4.
    const std::map<std::string, long> oczekiwane = {
        {"502", k["goods"].both},
        {"503", k["contractors"].both},
        {"504", k["contact persons"].both},
        {"516", k["invoices"].both + k["invoice lines"].both},
        {"517", k["invoice payments"].both},
        {"532", k["warehouse documents"].both},
        {"533", k["warehouse document lines"].both}};
    EXPECT_EQ(etapy, oczekiwane) << czytaj(metryki + "/zemoptima_config_1.prom");

    // The same comparison again as text, without --json, to check the table and the closing
    // sentence a person reads.
    Proces t = reconcile();
    ASSERT_EQ(t.czekaj(), 0) << t.out() << t.err();
    EXPECT_HAS(t.out(), "Every kind matches.");
    EXPECT_HAS(t.out(), "goods                              3         3         3            0");
}

TEST_F(Reconcile, EachChangeAfterTheRunIsNamedAsExactlyItsObject) {
    // One change and the single difference it must cause. Either step may be null. The id is a
    // function because it is known only once the pair has been built and the change made.
    struct Przypadek {
        const char* nazwa;
        std::function<void()> przed; // before the run
        std::function<void()> po;    // after it
        std::string rodzaj;
        long optimaOnly, nemroOnly;
        std::function<std::string()> id;
        std::string odrzut; // the rejected record shown for the id, if any
    };
    const Przypadek przypadki[] = {
        {"a goods item added to Optima after the run", nullptr,
         [this] { towary.push_back(b->towar()); }, "goods", 1, 0,
         [this] { return std::to_string(towary.back()); }, ""},
        {"a contractor refused by its procedure",
         [this] {
             // The short name is taken by another contractor before the run, so the run rejects
             // kontrahenci[2] and writes the ODRZUT record that the text report must quote.
             nemro.sql("insert into KONTRAHENT (IDKONTRAHENTA, SKROT, NAZWA, NIP) values "
                       "(900, 'K3', 'Inna', '1')");
         },
         nullptr, "contractors", 1, 0, [this] { return std::to_string(kontrahenci[2]); },
         "Inny kontrahent ma ten sam skrót (Id/Kod/Nazwa/NIP): "},
        {"the IMPEKSP row of an invoice deleted in Nemro", nullptr,
         [this] {
             // Only the invoice's IMPEKSP row is deleted, not the invoice, yet the expected result
             // is one invoice in Optima only: without that row it does not count as imported.
             nemro.sql("delete from IMPEKSP where IDTABELI = 4 and IDOUT = '" +
                       std::to_string(pustaFaktura) + "'");
         },
         "invoices", 1, 0, [this] { return std::to_string(pustaFaktura); }, ""},
        {"an invoice deleted in Optima", nullptr,
         [this] {
             optimaSql("delete from CDN.TraNag where TrN_TrNID = " + std::to_string(pustaFaktura));
         },
         "invoices", 0, 1, [this] { return std::to_string(pustaFaktura); }, ""},
        {"a warehouse document outside the run's warehouses now", nullptr,
         [this] {
             // The document still exists in Optima, but in MAG2, which the configuration does not
             // read. It therefore counts as found in Nemro only.
             optimaSql("update CDN.TraNag set TrN_MagZrdId = " + std::to_string(mag2) +
                       " where TrN_TrNID = " + std::to_string(pustyDokument));
         },
         "warehouse documents", 0, 1, [this] { return std::to_string(pustyDokument); }, ""},
    };
    bool pierwszy = true;
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        // The first case uses the pair made by SetUp; each later one gets a fresh pair, so that no
        // earlier change shows up as a second difference.
        if (!pierwszy) {
            towary.clear();
            kontrahenci.clear();
            nowaPara();
        }
        pierwszy = false;
        if (c.przed) c.przed();
        Proces r = run();
        ASSERT_EQ(r.czekaj(), 0) << r.out() << r.err();
        if (c.po) c.po();
        // Taken after the case's own change, so whatever differs in the second dump was done by
        // reconcile.
        const auto przedtem = zrzut();
        Proces p = reconcile({"--json"});
        // Status 1 means that differences were found, as against 0 when every kind matches and 2
        // when a database cannot be reached.
        EXPECT_EQ(p.czekaj(), 1) << p.out() << p.err();
        const auto potem = zrzut();
        EXPECT_TRUE(potem == przedtem) << "reconcile changed a database:\n"
                                       << roznica(przedtem, potem);
        auto k = rodzaje(p.out());
        // Goes through all the kinds, not just the changed one: the others must report 0 on both
        // sides, which is what makes the naming exact.
        for (const char* rodzaj : kRodzaje) {
            const auto& l = k[rodzaj];
            const bool ten = rodzaj == c.rodzaj;
            EXPECT_EQ(l.optimaOnly, ten ? c.optimaOnly : 0) << l.linia;
            EXPECT_EQ(l.nemroOnly, ten ? c.nemroOnly : 0) << l.linia;
        }
        // Asked for only now: in the first case towary.back() is the added item only after po has
        // run.
        const std::string id = c.id();
        EXPECT_HAS(k[c.rodzaj].linia, "{\"id\":\"" + id + "\"");
        Proces t = reconcile();
        EXPECT_EQ(t.czekaj(), 1) << t.out() << t.err();
        EXPECT_HAS(t.out(), "1 of 8 kinds differ.");
        // Each case has a count of 1 on one side and 0 on the other, so optimaOnly alone picks the
        // word, as in "goods: 1 in Optima only".
        EXPECT_HAS(t.out(), c.rodzaj + ": 1 in " + (c.optimaOnly ? "Optima" : "Nemro") + " only");
        if (!c.odrzut.empty()) {
            // The text after the id depends on the case: the rejected record if the run wrote one,
            // a note that the journals hold none, or, for an object left only in Nemro, its id
            // there.
            EXPECT_HAS(t.out(), "    " + id + "  ODRZUT: " + c.odrzut + id + "/");
        } else if (c.optimaOnly) {
            EXPECT_HAS(t.out(), "    " + id + "  (no rejected record in the journals)");
        } else {
            EXPECT_HAS(t.out(), "    " + id + "  (Nemro id ");
        }
        // Only the contact persons missing from Nemro have their stage's summary shown.
        EXPECT_EQ(t.out().find("its last summary"), std::string::npos) << t.out();
    }
}

// A person without a name is sent and skipped by its procedure on every run: out of what a run
// imports, so counted apart and never a difference.
TEST_F(Reconcile, APersonWithoutANameIsSkippedByItsStageNotMissing) {
    // The name is a single space, which has to count as empty. The person belongs to the third
    // contractor, who has no other contact person.
    const int osobaBezNazwy = b->osoba(kontrahenci[2], {{"KnO_Nazwisko", " "}});
    Proces r = run();
    ASSERT_EQ(r.czekaj(), 0) << r.out() << r.err();
    Proces p = reconcile({"--json"});
    EXPECT_EQ(p.czekaj(), 0) << p.out() << p.err();
    const auto& l = rodzaje(p.out())["contact persons"];
    EXPECT_EQ(l.optimaOnly, 0) << l.linia;
    EXPECT_HAS(l.linia, "\"skipped\":1");
    EXPECT_EQ(l.linia.find("\"" + std::to_string(osobaBezNazwy) + "\""), std::string::npos);
    // The text report has to mention the skipped person and still end with every kind matching,
    // with status 0.
    Proces t = reconcile();
    EXPECT_EQ(t.czekaj(), 0) << t.out() << t.err();
    EXPECT_HAS(t.out(), "contact persons: 1 in Optima with an empty name, which its stage skips");
    EXPECT_HAS(t.out(), "Every kind matches.");
}

TEST_F(Reconcile, ADatabaseThatCannotBeReachedIsStatusTwo) {
    // Goes through zemctl because reconcile() would pass the fixture's own database. The path
    // names a file that is not there, so the first connection already fails.
    Proces nemroNie = zemctl({"reconcile", "--nemro", tempDir() + "/nie-ma.fdb", "--config", "1"});
    EXPECT_EQ(nemroNie.czekaj(), 2) << nemroNie.out() << nemroNie.err();
    EXPECT_HAS(nemroNie.err(), "cannot connect to the Nemro database");

    // Nemro stays reachable here and only the server named in the configuration changes, so the
    // failure comes from the second connection, to Optima.
    nemro.sql("update KONFIMPORT set SERWER = :S", {optimaServer().downDataSource});
    Proces optimaNie = reconcile({"--json"});
    EXPECT_EQ(optimaNie.czekaj(), 2) << optimaNie.out() << optimaNie.err();
    EXPECT_HAS(optimaNie.err(), "cannot connect to the Optima company database");
    // Even when nothing could be compared, the JSON output carries a summary line with the status,
    // so a program reading it need not rely on the exit status alone.
    EXPECT_HAS(optimaNie.out(), "{\"type\":\"summary\",\"status\":2}");
}
