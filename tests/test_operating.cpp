// Operating the worker through zemctl: check, list, run-due and the records of a run (the journal,
// JSON Lines, the summary), on a Nemro database behind the Firebird server and the PostgreSQL
// stand-in for Optima; and the journal's names and pruning on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <pthread.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ImportFixture.h"
#include "OptimaBuilder.h"
#include "TestHelpers.h"
#include "platform/base/DateTime.h"
#include "tools/zemctl/Dziennik.h"
#include "tools/zemctl/Ekran.h"
#include "tools/zemctl/Historia.h"
#include "tools/zemctl/Json.h"
#include "tools/zemctl/Metryki.h"
#include "tools/zemctl/Podsumowanie.h"
#include "tools/zemctl/Sygnaly.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;

namespace {

// Just enough JSON to tell whether a line is one valid value (RFC 8259, UTF-8 not checked).
class Json {
public:
    // Accepts a text only if one value, with white space allowed around it, reaches its very end.
    // "{} x" fails because the cursor stops at x, short of s.size(). The parser lives just for
    // this call, so its reference to s stays valid.
    static bool poprawny(const std::string& s) {
        Json j{s};
        j.spacje();
        if (!j.wartosc()) return false;
        j.spacje();
        return j.p_ == s.size();
    }

private:
    explicit Json(const std::string& s) : s_(s) {}
    bool koniec() const { return p_ >= s_.size(); }
    // The end of the text reads as '\0', which matches no character of the grammar, so the parsing
    // methods can look at the next character without a bounds check of their own. A real zero byte
    // in the text is told apart by koniec() and rejected in a string as a control character.
    char c() const { return koniec() ? '\0' : s_[p_]; }
    void spacje() {
        while (!koniec() && (c() == ' ' || c() == '\t' || c() == '\n' || c() == '\r')) ++p_;
    }
    // compare() clamps to what is left of the text, so a word cut off at the end, such as "tru",
    // compares unequal instead of reading past it. Something glued to the word, as in "truex", is
    // left for the caller, which finds neither a comma, a closing bracket nor the end.
    bool slowo(const char* w) {
        std::string_view v(w);
        if (s_.compare(p_, v.size(), v) != 0) return false;
        p_ += v.size();
        return true;
    }
    // Expects the cursor on the opening quote and leaves it just past the closing one. A raw byte
    // below 0x20 fails, so a line break or tab that was not escaped makes the string invalid.
    // Running off the end without a closing quote fails too.
    bool tekst() {
        if (c() != '"') return false;
        for (++p_; !koniec(); ++p_) {
            unsigned char z = static_cast<unsigned char>(c());
            if (z == '"') return ++p_, true;
            if (z < 0x20) return false;
            if (z == '\\') {
                // The cursor moves to the character after the backslash. For a one-letter escape,
                // the loop's own ++p_ then steps over it, so an escaped quote is not taken for the
                // end of the string.
                ++p_;
                if (std::string_view("\"\\/bfnrt").find(c()) != std::string_view::npos) continue;
                if (c() != 'u') return false;
                // Four hexadecimal digits must follow the u. If the text ends early, the index
                // reaches s_.size() at most, where a const string yields '\0'. That is no
                // hexadecimal digit, so the method returns before it can read further.
                for (int i = 0; i < 4; ++i)
                    if (!std::isxdigit(static_cast<unsigned char>(s_[++p_]))) return false;
            }
        }
        return false;
    }
    // Reads a number by the JSON grammar: optional minus, integer part, optional fraction,
    // optional exponent. It is also where wartosc() sends every character that starts nothing
    // else, so junk, a closing bracket or the end of the text fails here for want of a digit.
    bool liczba() {
        size_t od = p_;
        if (c() == '-') ++p_;
        if (!std::isdigit(static_cast<unsigned char>(c()))) return false;
        // A leading zero stands alone. Of "012" just the 0 is taken, and the caller then rejects
        // the 1 because it is neither a separator nor the end.
        if (c() == '0')
            ++p_;
        else
            while (std::isdigit(static_cast<unsigned char>(c()))) ++p_;
        if (c() == '.') {
            ++p_;
            if (!std::isdigit(static_cast<unsigned char>(c()))) return false;
            while (std::isdigit(static_cast<unsigned char>(c()))) ++p_;
        }
        if (c() == 'e' || c() == 'E') {
            ++p_;
            if (c() == '+' || c() == '-') ++p_;
            if (!std::isdigit(static_cast<unsigned char>(c()))) return false;
            while (std::isdigit(static_cast<unsigned char>(c()))) ++p_;
        }
        return p_ > od;
    }
    // Parses objects and arrays with one loop; obiekt adds the quoted key and the colon before
    // each value. It calls wartosc() for the members and wartosc() calls it for nested values, so
    // the depth of the text is the depth of the recursion.
    bool ciag(char otw, char zam, bool obiekt) {
        if (c() != otw) return false;
        ++p_;
        spacje();
        // An empty pair of brackets is accepted here and nowhere else. After a comma the loop
        // demands another member, so "[1,]" fails: wartosc() meets the bracket and finds no value.
        if (c() == zam) return ++p_, true;
        for (;;) {
            spacje();
            if (obiekt) {
                if (!tekst()) return false;
                spacje();
                if (c() != ':') return false;
                ++p_;
                spacje();
            }
            if (!wartosc()) return false;
            spacje();
            if (c() == zam) return ++p_, true;
            if (c() != ',') return false;
            ++p_;
        }
    }
    // The first character decides the kind of value, and each branch must consume the whole value
    // or report failure. White space before it has been skipped by the callers.
    bool wartosc() {
        switch (c()) {
        case '{':
            return ciag('{', '}', true);
        case '[':
            return ciag('[', ']', false);
        case '"':
            return tekst();
        case 't':
            return slowo("true");
        case 'f':
            return slowo("false");
        case 'n':
            return slowo("null");
        default:
            return liczba();
        }
    }
    // Held by reference, so the text must outlive the parser.
    const std::string& s_;
    // Index of the first byte not read yet; it never goes beyond s_.size(), which the substring
    // compare in slowo() relies on, since a start position past the end would throw.
    size_t p_ = 0;
};

// Formats a moment as the journal names carry it, for example "20240101-120000". It uses local
// time, so the names computed here match those of zemctl as long as both run in the same time
// zone.
std::string stempel(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// The names, without their directory, of what the directory holds. The error code overload makes a
// directory that cannot be opened give an empty set instead of an exception, so a test may ask
// before a run has created it.
std::set<std::string> pliki(const std::string& katalog) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(katalog, ec))
        out.insert(e.path().filename().string());
    return out;
}

// The journals of one configuration in the directory.
std::vector<std::string> dzienniki(const std::string& katalog, int id) {
    // The dash after the id, matched at the very start of the name, keeps configurations apart:
    // "7-" fits neither "17-..." nor "70-...". The size check comes before n.size() - 4, which
    // would wrap around for a shorter name. The result follows the byte order of the set, which is
    // not the order of the runs when a second has several journals.
    std::vector<std::string> out;
    for (const auto& n : pliki(katalog))
        if (n.rfind(std::to_string(id) + "-", 0) == 0 && n.size() > 4 &&
            n.compare(n.size() - 4, 4, ".log") == 0)
            out.push_back(n);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The records of a run on their own.

TEST(JsonLinesText, EveryTextBecomesOneValidJsonString) {
    struct Przypadek {
        std::string tekst, oczekiwany;
    };
    // Valid UTF-8 passes unchanged, four-byte characters included; quotes, backslashes and control
    // characters get escapes. A byte that forms no valid UTF-8 becomes U+FFFD, one for each byte:
    // \xB9\xEA gives two, a lone lead byte \xC5 gives one, and the overlong pair \xC0\xAF gives
    // two. The zero byte case passes its length of 14, since a constructor from a bare literal
    // would stop at the zero.
    const Przypadek przypadki[] = {
        {"zwykły tekst", "\"zwykły tekst\""},
        {"cudzy \"cytat\" i \\ ukośnik", "\"cudzy \\\"cytat\\\" i \\\\ ukośnik\""},
        {"dwie\r\nlinie\tz tabulatorem", "\"dwie\\r\\nlinie\\tz tabulatorem\""},
        {"znak\x01sterujący\x7f", "\"znak\\u0001sterujący\\u007f\""},
        {std::string("zero\0w środku", 14), "\"zero\\u0000w środku\""},
        {"cp1250 \xB9\xEA bez przekodowania",
         "\"cp1250 \xEF\xBF\xBD\xEF\xBF\xBD bez przekodowania\""},
        {"ucięte \xC5", "\"ucięte \xEF\xBF\xBD\""},
        {"nadmiarowe \xC0\xAF", "\"nadmiarowe \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"€ i 𝄞", "\"€ i 𝄞\""},
    };
    for (const auto& p : przypadki) {
        std::string j = zemctl::jsonTekst(p.tekst);
        EXPECT_EQ(j, p.oczekiwany);
        // A check independent of the expected text: a mistake copied into the table would still
        // have to pass the parser above.
        EXPECT_TRUE(Json::poprawny(j)) << j;
    }
}

// The goods pictures stage rejects a row it cannot use without a message with an empty text,
// which the worker sends once however many rows share it: the screen and the summary say what it
// stands for instead of a bare "ODRZUT: ".
TEST(EmptyRejects, TheScreenAndTheSummarySayWhatAnEmptyRejectedRecordIs) {
    zemctl::Podsumowanie p;
    std::ostringstream ekran;
    // The screen writes to std::cout, so its buffer is exchanged for a string for the length of
    // the reports and kept to be put back.
    auto* stary = std::cout.rdbuf(ekran.rdbuf());
    {
        zemctl::Ekran e(false);
        // Both receivers hang on one distributor, as in a run, so the screen and the summary get
        // the same reports in the same order.
        zemctl::Rozgaleznik z;
        z.dodaj(p);
        z.dodaj(e);
        z.etap(502);
        z.odrzut("Błąd obrazka");
        // A text of one space counts as no text. Together with the reject before it and the one in
        // stage 503 this makes three rejected records, one of them without a text.
        z.odrzut(" ");
        // The stage's own count of bad rows, 6, is higher than its two reject messages. The
        // summary quotes this number so that one empty message is not read as one bad row.
        z.log("Nowych: 0, starych (bez zmian): 0, zaktualizowanych: 0, błędnych: 6");
        z.etap(503);
        z.odrzut("Inny kontrahent ma ten sam skrót (Id/Kod/Nazwa/NIP): 1/K1/FIRMA/55");
        z.etap(0);
        z.koniec(false);
    }
    // Put back before the checks: std::cout must not keep pointing into a local string stream that
    // ends with the test.
    std::cout.rdbuf(stary);
    EXPECT_HAS(ekran.str(), "ODRZUT: Błąd obrazka\nODRZUT: (no text: the goods pictures and "
                            "descriptions stage rejects so a goods item it cannot use");
    const std::string t = p.tekst(0, "");
    EXPECT_HAS(t, "  rejected records: 3, errors: 0\n    of them 1 rejected record without a "
                  "text, from stage 502 (warehouses and goods): the goods pictures and "
                  "descriptions stage rejects so a goods item it cannot use and has no error "
                  "message for: one without its Nemro id");
    EXPECT_HAS(t, "the stage counted 6 rows it could not use (\"błędnych: 6\")");

    // The counterpart: a reject that has a text must not bring up the explanation.
    zemctl::Podsumowanie bez;
    bez.etap(502);
    bez.odrzut("Błąd obrazka");
    EXPECT_EQ(bez.tekst(0, "").find("without a text"), std::string::npos);
}

// Gives each test a journal directory of its own that does not exist yet, several levels deep, so
// that utworzKatalog has to create the parents as well.
class JournalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        katalog = tempDir() + "/dzienniki-" + std::to_string(++n_) + "/stan/zemoptima";
    }
    std::string katalog;
    // Static because Google Test builds a new fixture object for each test; an ordinary member
    // would start from 0 again and hand every test the same directory.
    static inline int n_ = 0;
};

TEST_F(JournalFiles, TheDirectoryIsMadePrivateAndTwoRunsInOneSecondKeepTheirOwnFiles) {
    zemctl::utworzKatalog(katalog);
    struct stat st {};
    ASSERT_EQ(stat(katalog.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode carries as well. Access for the owner alone
    // is expected of the parent too, not just of the last directory on the path.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(fs::path(katalog).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // One moment is fixed for all three journals and for the expected names. Asking the clock each
    // time could cross into the next second, and the names would then differ without any number.
    auto chwila = std::chrono::system_clock::now();
    std::string s = stempel(std::chrono::system_clock::to_time_t(chwila));
    std::vector<std::string> sciezki;
    for (int i = 0; i < 3; ++i) {
        // Each journal is closed at the end of its turn of the loop, before the next is created.
        // The next name therefore has to avoid files that merely exist, not just those still open.
        zemctl::Dziennik d(zemctl::utworzDziennik(katalog, 7, chwila));
        d.log("przebieg " + std::to_string(i));
        sciezki.push_back(d.sciezka());
    }
    // The first journal of a second has no number and the following ones count from 2.
    EXPECT_EQ(sciezki[0], katalog + "/7-" + s + ".log");
    EXPECT_EQ(sciezki[1], katalog + "/7-" + s + "-2.log");
    EXPECT_EQ(sciezki[2], katalog + "/7-" + s + "-3.log");
    // Had a later run opened an earlier file afresh, the earlier line would be gone.
    for (int i = 0; i < 3; ++i) EXPECT_HAS(czytaj(sciezki[i]), "przebieg " + std::to_string(i));
}

TEST_F(JournalFiles, PruningKeepsTheNewestJournalsOfTheConfigurationAndNothingElseIsTouched) {
    zemctl::utworzKatalog(katalog);
    // Three journals of one second followed by two later ones, listed from oldest to newest. The
    // numbers within a second must be compared as numbers: as plain text "-10.log" sorts before
    // "-2.log", and both before ".log".
    const std::vector<std::string> stare = {"7-20240101-120000.log", "7-20240101-120000-2.log",
                                            "7-20240101-120000-10.log", "7-20250301-080000.log",
                                            "7-20261231-235959.log"};
    // Names that pruning must not take for journals of configuration 7: another id that ends in 7,
    // no time in the name, another extension, and a file of run-due. The dates among them are
    // older than every real journal, so a match that is too loose would delete them first.
    const std::vector<std::string> obce = {"17-20200101-000000.log", "7-notatki.log",
                                           "7-20200101-000000.txt", "run-due-00-7.attempt"};
    for (const auto& n : stare) std::ofstream(katalog + "/" + n) << "x";
    for (const auto& n : obce) std::ofstream(katalog + "/" + n) << "x";
    struct Przypadek {
        int zostaw;
        std::vector<std::string> zostaja;
    };
    // The cases share one directory and deleted files are not written again, so they go from
    // keeping the most to keeping the least. Zero means no limit, and 9 exceeds the five files
    // there are. Keeping 3 drops the plain name and "-2" of 2024 but leaves "-10", the newest of
    // its second.
    const Przypadek przypadki[] = {
        {0, stare},
        {9, stare},
        {3, {"7-20240101-120000-10.log", "7-20250301-080000.log", "7-20261231-235959.log"}},
        {1, {"7-20261231-235959.log"}},
    };
    for (const auto& p : przypadki) {
        zemctl::przytnijDzienniki(katalog, 7, p.zostaw);
        std::set<std::string> oczekiwane(p.zostaja.begin(), p.zostaja.end());
        oczekiwane.insert(obce.begin(), obce.end());
        EXPECT_EQ(pliki(katalog), oczekiwane) << "keep " << p.zostaw;
    }
}

// ---------------------------------------------------------------------------------------------
// Through zemctl and the servers.

namespace {

// Fixture for the tests that start the real zemctl and worker. Each test fills KONFIMPORT, starts
// zemctl as a process and then reads what is left: its output, the journals in a private directory
// and the database rows.
class Operating : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi");
        // A skip inside przygotuj() returns just from that method, so the rest of the setup has to
        // be left out here.
        if (IsSkipped()) return;
        // Process id and test name keep tests that run at the same time out of each other's
        // journals. What an earlier process with the same id left is removed, and the directory is
        // not created, so the runs have to do that.
        dziennikiKatalog = tempDir() + "/stan-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dziennikiKatalog);
    }

    // A configuration as the demo has one: goods with the retail price, every warehouse, a
    // writable log directory; the next run is a day away and comes every day.
    void konfiguracja(int id, const std::string& serwer = {}) {
        const auto& o = optimaServer();
        nemro.sql("insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, "
                  "OPCJEIMPORTU, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, INFOBLOB, "
                  "DATANASTEPNEGO, INTERWALAUTOIMP) values (:ID, :N, :S, :L, :H, 0, 2, :K, 1, 1, "
                  "0, 'C_CENY_IMPORT_DETAL=1', :D, :I)",
                  {id, "konfiguracja " + std::to_string(id), serwer.empty() ? o.dataSource : serwer,
                   o.user, o.password, logi, Value::dateTime(zem::nowLocal() + 1),
                   Value::dateTime(1.0)});
    }
    // Both figures are in days, as the database's date values count them: -1 is due since
    // yesterday, -1.0 / 24 since an hour ago, and 10.0 / 86400 is an interval of ten seconds. An
    // interval of 0 takes the configuration off the schedule even when its date has passed.
    void termin(int id, double zaIleDni, double interwalDni) {
        nemro.sql("update KONFIMPORT set DATANASTEPNEGO = :D, INTERWALAUTOIMP = :I "
                  "where IDKONFIMPORT = :ID",
                  {Value::dateTime(zem::nowLocal() + zaIleDni), Value::dateTime(interwalDni), id});
    }

    // Wraps the arguments of a command: the program's path goes first, as argv[0], and --worker
    // last, so that zemctl starts the worker the tests name and does not look for one itself.
    Proces zemctl(std::vector<std::string> argv) {
        argv.insert(argv.begin(), sciezkaZemctl());
        argv.insert(argv.end(), {"--worker", sciezkaWorkera()});
        return Proces(argv);
    }
    Proces run(int id, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {"run",           "--nemro",          nemro.name,
                                         "--config",      std::to_string(id), "--journal-dir",
                                         dziennikiKatalog};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return zemctl(argv);
    }
    Proces runDue(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {"run-due", "--nemro", nemro.name, "--journal-dir",
                                         dziennikiKatalog};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return zemctl(argv);
    }
    // The text of the configuration's journal, if there is exactly one. None or several give an
    // empty text, so a check of the content also fails when a run left two journals, and a loop
    // may poll before the first one exists.
    std::string dziennik(int id) {
        auto d = dzienniki(dziennikiKatalog, id);
        return d.size() == 1 ? czytaj(dziennikiKatalog + "/" + d[0]) : "";
    }
    // The date of the last run tells whether a run took place: konfiguracja() leaves it null.
    bool uruchomiona(int id) {
        return !nemro
                    .wartosc("select DATAOSTATNIEGO from KONFIMPORT where IDKONFIMPORT = " +
                             std::to_string(id))
                    .isNull();
    }

    std::string dziennikiKatalog;
};

} // namespace

TEST_F(Operating, CheckReportsEachWarningAndEachConnectionThatCannotBeMade) {
    OptimaBuilder b(optima);
    // One warehouse, so that the description of a configuration without warnings can be checked by
    // its count and name.
    b.magazyn({{"Mag_Symbol", "MAG1"}, {"Mag_Nazwa", "Magazyn główny"}});
    struct Przypadek {
        const char* nazwa;
        std::vector<std::string> sql;  // after the clean configuration 1
        std::vector<std::string> argv; // instead of --config 1
        int status;
        std::string oczekiwany; // in the output (status 0 and 1) or on standard error (2)
    };
    // The start of an insert that each case completes with SERWER, WERSJAZRODLA and IDODDZIALU of
    // a second configuration.
    const std::string inna = "insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, WERSJAZRODLA, "
                             "IDODDZIALU) values (2, 'druga firma', ";
    // Status 0 means no warning, 1 at least one warning, 2 that the check could not be made. The
    // cases with a second configuration vary one value at a time: the warning needs the same
    // source version and the same branch together with a different company, and changing any of
    // the three makes it go away.
    const Przypadek przypadki[] = {
        {"clean", {}, {}, 0, "No warnings."},
        {"nothing to import",
         {"update KONFIMPORT set OPCJEIMPORTU = 0"},
         {},
         1,
         "nothing is selected to import"},
        {"no warehouse",
         {"update KONFIMPORT set MAGAZYNDEF = 'NIEMA'"},
         {},
         1,
         "no warehouse is selected"},
        {"log directory missing",
         {"update KONFIMPORT set KATALOG1 = KATALOG1 || '/brak'"},
         {},
         1,
         "/brak\" is not a directory this program can write to"},
        {"log directory empty",
         {"update KONFIMPORT set KATALOG1 = null"},
         {},
         1,
         "is not a directory this program can write to"},
        {"another company with the same source version and branch",
         {inna + "'INNA_FIRMA', 1, 0)"},
         {},
         1,
         "configuration 2 \"druga firma\" has the same WERSJAZRODLA (1) and IDODDZIALU (0) but "
         "reads another Optima company (SERWER \"INNA_FIRMA\")"},
        {"the same company twice",
         {inna + "(select SERWER from KONFIMPORT where IDKONFIMPORT = 1), 1, 0)"},
         {},
         0,
         "No warnings."},
        {"another company, another source version",
         {inna + "'INNA_FIRMA', 2, 0)"},
         {},
         0,
         "No warnings."},
        {"another company, another branch", {inna + "'INNA_FIRMA', 1, 3)"}, {}, 0, "No warnings."},
        {"Optima unreachable",
         {"update KONFIMPORT set SERWER = '" + optimaServer().downDataSource + "'"},
         {},
         2,
         "cannot connect to the Optima company database (SERWER \"" +
             optimaServer().downDataSource + "\")"},
        {"no such configuration",
         {},
         {"--nemro", nemro.name, "--config", "99"},
         2,
         "has no configuration 99"},
        {"Nemro unreachable",
         {},
         {"--nemro", fbServer() + ":" + tempDir() + "/brak.fdb", "--config", "1"},
         2,
         "cannot connect to the Nemro database"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // Every case starts from a fresh configuration 1, so neither its changes nor a second
        // configuration reach the next one.
        nemro.sql("delete from KONFIMPORT");
        konfiguracja(1);
        for (const auto& s : p.sql) nemro.sql(s);
        std::vector<std::string> argv = {"check"};
        if (p.argv.empty())
            argv.insert(argv.end(), {"--nemro", nemro.name, "--config", "1"});
        else
            argv.insert(argv.end(), p.argv.begin(), p.argv.end());
        Proces c = zemctl(argv);
        EXPECT_EQ(c.czekaj(), p.status) << c.out() << c.err();
        // Warnings are part of the report on standard output, while a check that could not be made
        // says why on standard error.
        EXPECT_HAS(p.status == 2 ? c.err() : c.out(), p.oczekiwany);
        // Without both connections there is no full description to look at.
        if (p.status == 2) continue;
        // The configuration in words and both connections with their versions.
        for (const char* s : {"Nemro:                          Firebird ",
                              "Optima company (SERWER):", "Optima configuration (SCIEZKA): none",
                              "retail (C_CENY_IMPORT_DETAL):   price 1",
                              "purchase (C_CENY_IMPORT_ZAKUP): not imported",
                              "analysis period (OKRESANALIZY 1): documents from "})
            EXPECT_HAS(c.out(), s);
        // The description names the server but must not show the password of the connection, with
        // or without warnings.
        EXPECT_LACKS(c.out(), optimaServer().password);
        // The goods and the warehouse are checked just for clean configurations, because some of
        // the warning cases take away exactly these selections.
        if (p.status == 0) {
            EXPECT_HAS(c.out(), "  - goods with their prices");
            EXPECT_HAS(c.out(), "every active Optima warehouse (1): \"Magazyn główny\"");
        }
    }
}

TEST_F(Operating, ListShowsEveryConfigurationWithItsScheduleRunMarkAndLockHolder) {
    konfiguracja(1);
    konfiguracja(2);
    konfiguracja(3);
    nemro.sql(
        "update KONFIMPORT set NAZWA = 'Sklep Łódź', INTERWALAUTOIMP = :I, "
        "DATAOSTATNIEGO = :D, JESTURUCHOMIONY = 1 where IDKONFIMPORT = 2",
        {Value::dateTime(2.0 / 1440), Value::dateTime(zem::encodeDateTime({2026, 3, 4, 5, 6, 7}))});
    nemro.sql("update KONFIMPORT set INTERWALAUTOIMP = null where IDKONFIMPORT = 3");
    // Type 105 with the configuration's id as the object is the lock of a run. Its time is one
    // second after the last run's, so the two columns cannot be mistaken for one another.
    nemro.sql("insert into BLOKADY (IDBLOKADY, TYPOBIEKTU, IDOBIEKTU, IDSESJI, OPERATOR, "
              "DATACZASBLOKADY) values (500, 105, 2, 9, 'kowalski', :D)",
              {Value::dateTime(zem::encodeDateTime({2026, 3, 4, 5, 6, 8}))});
    // A lock of another kind of object is no run lock.
    nemro.sql("insert into BLOKADY (IDBLOKADY, TYPOBIEKTU, IDOBIEKTU, IDSESJI, OPERATOR) values "
              "(501, 7, 3, 9, 'nowak')");
    Proces l = zemctl({"list", "--nemro", nemro.name});
    ASSERT_EQ(l.czekaj(), 0) << l.out() << l.err();
    auto w = linie(l.out());
    // A heading and one line for each of the three configurations; the checks below index the
    // lines by this.
    ASSERT_EQ(w.size(), 4u) << l.out();
    EXPECT_EQ(w[0].rfind("ID", 0), 0u) << w[0];
    for (const char* naglowek : {"NAME", "LAST RUN", "NEXT RUN", "INTERVAL", "RUN MARK", "LOCK"})
        EXPECT_HAS(w[0], naglowek);
    EXPECT_EQ(w[1].rfind("1 ", 0), 0u);
    EXPECT_HAS(w[1], "konfiguracja 1");
    // The interval of 1.0 day that konfiguracja() sets; the 2.0 / 1440 of the second configuration
    // is two minutes and shows as 00:02:00.
    EXPECT_HAS(w[1], "1d 00:00:00");
    EXPECT_EQ(w[2].rfind("2 ", 0), 0u);
    for (const char* s : {"Sklep Łódź", "2026-03-04 05:06:07", "00:02:00",
                          "kowalski since 2026-03-04 05:06:08 (session 9)"})
        EXPECT_HAS(w[2], s);
    EXPECT_EQ(w[3].rfind("3 ", 0), 0u);
    // A configuration without an interval is not scheduled, which the list shows as a word instead
    // of an empty column.
    EXPECT_HAS(w[3], " off ");
    EXPECT_LACKS(l.out(), "nowak");
    // The columns line up (the name with Polish letters counts its letters, not its bytes).
    auto kolumna = [](const std::string& wiersz, const std::string& co) {
        // Counts the characters before the text it looks for. "Sklep Łódź" has 10 letters in 13
        // bytes, so padding by bytes would move the columns after it three places to the left.
        return zem::lengthChars(wiersz.substr(0, wiersz.find(co)));
    };
    EXPECT_EQ(kolumna(w[0], "INTERVAL"), kolumna(w[2], "00:02:00"));
}

TEST_F(Operating, RunDueRunsOnlyTheDueConfigurationsAndNotAgainBeforeTheirInterval) {
    konfiguracja(1);
    konfiguracja(2);
    konfiguracja(3);
    konfiguracja(4);
    termin(1, -1, 1);        // due
    termin(2, 1, 1);         // not yet due
    termin(3, -1, 0);        // due, but not scheduled
    termin(4, -1.0 / 24, 1); // due
    const std::string metryki = dziennikiKatalog + "-metryki";
    // The metrics go to a directory beside the journals that exists before the run, so the list of
    // its files further down holds nothing but the metrics.
    fs::create_directories(metryki);
    Proces r = runDue({"--parallel", "2", "--metrics-dir", metryki});
    // Two full imports take longer than a single command, hence the longer wait.
    EXPECT_EQ(r.czekaj(std::chrono::seconds(170)), 0) << r.out() << r.err();
    for (int id : {1, 4}) {
        EXPECT_TRUE(uruchomiona(id)) << id;
        EXPECT_HAS(dziennik(id), "Cały import zakończony pomyślnie!");
        EXPECT_HAS(dziennik(id), "exit         0");
        EXPECT_HAS(czytaj(metryki + "/zemoptima_config_" + std::to_string(id) + ".prom"),
                   "zemoptima_last_run_exit_status{config=\"" + std::to_string(id) + "\"} 0");
    }
    // Not having run shows in two places: no date of a last run in the database and no journal.
    for (int id : {2, 3}) {
        EXPECT_FALSE(uruchomiona(id)) << id;
        EXPECT_TRUE(dzienniki(dziennikiKatalog, id).empty()) << id;
    }
    // An exact comparison, so a configuration that was not due must not leave a metrics file
    // either.
    EXPECT_EQ(pliki(metryki),
              (std::set<std::string>{"zemoptima_config_1.prom", "zemoptima_config_4.prom"}));
    // Their next runs are a day away now.
    Proces znowu = runDue();
    EXPECT_EQ(znowu.czekaj(), 0) << znowu.out() << znowu.err();
    // At most one journal each: configurations 1 and 4 keep the one of the first call, and 2 and 3
    // still have none.
    for (int id : {1, 2, 3, 4}) EXPECT_LE(dzienniki(dziennikiKatalog, id).size(), 1u) << id;
}

TEST_F(Operating, RunDueEndsWithTheLockedConfigurationsStatusAfterRunningTheOthers) {
    konfiguracja(1);
    konfiguracja(2);
    konfiguracja(3);
    // All three are due, so the lock on the first is the only thing that sets them apart.
    for (int id : {1, 2, 3}) termin(id, -1, 1);
    nemro.sql("insert into BLOKADY (IDBLOKADY, TYPOBIEKTU, IDOBIEKTU, IDSESJI, OPERATOR) values "
              "(500, 105, 1, 9, 'inny')");
    Proces r = runDue();
    // The status of the locked run, 3, becomes that of run-due although the other two ended with
    // 0. A caller that looks at run-due alone thus learns that not everything ran.
    EXPECT_EQ(r.czekaj(std::chrono::seconds(170)), 3) << r.out() << r.err();
    // The locked configuration still gets a journal, with the worker's message and its exit
    // status.
    EXPECT_HAS(dziennik(1), "Jest uruchomiony inny import. Proszę spróbować za chwilę.");
    EXPECT_HAS(dziennik(1), "exit         3");
    for (int id : {2, 3}) EXPECT_HAS(dziennik(id), "exit         0");
}

TEST_F(Operating, ARunThatDoesNotStartIsTriedAgainOnlyAfterItsInterval) {
    konfiguracja(1, optimaServer().downDataSource);
    konfiguracja(2);
    termin(1, -1, 1);
    // The second configuration is not due and stays out of the way, so the status of run-due is
    // that of the first alone.
    termin(2, 1, 1);
    Proces r = runDue();
    EXPECT_EQ(r.czekaj(), 2) << r.out() << r.err();
    EXPECT_HAS(dziennik(1), "exit         2");
    // The failed start moved no date: the configuration is still due, but waits its interval.
    Proces znowu = runDue();
    // Waiting for the interval is no failure: the second call ends with 0, says why nothing ran,
    // and adds no journal.
    EXPECT_EQ(znowu.czekaj(), 0) << znowu.out() << znowu.err();
    EXPECT_HAS(znowu.out(), "configuration 1: its run did not start");
    EXPECT_EQ(dzienniki(dziennikiKatalog, 1).size(), 1u);
    // A configuration with a short interval is tried again on the next tick after it.
    termin(1, -1, 10.0 / 86400);
    Proces po = runDue();
    EXPECT_EQ(po.czekaj(), 2) << po.out() << po.err();
    // The new attempt failed as well, and each attempt leaves a journal of its own.
    EXPECT_EQ(dzienniki(dziennikiKatalog, 1).size(), 2u);
}

TEST_F(Operating, TheJournalOfARunWithoutTheDetailedLogHoldsEverythingTheControllerGot) {
    konfiguracja(1); // OPCJE 0: no detailed log
    Proces p = run(1);
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    std::string j = dziennik(1);
    ASSERT_FALSE(j.empty()) << "no single journal in " << dziennikiKatalog;
    // No dated log file of the worker's own.
    for (const auto& n : pliki(logi)) EXPECT_EQ(n.find("optima_"), std::string::npos) << n;

    // Every log line shown is in the journal, in order.
    std::vector<std::string> pokazane, zapisane;
    // Collects the log lines of the screen. Stage headings and progress are written by zemctl in
    // its own form, and everything from the summary on is no log line, so these are left out.
    for (const auto& l : linie(p.out())) {
        if (l == "Summary of the run") break;
        if (l.rfind("== stage ", 0) == 0 || l.rfind("progress: ", 0) == 0) continue;
        pokazane.push_back(l);
    }
    for (const auto& l : linie(j)) {
        // A journal line starts with a time of 23 characters, such as "2031-01-02 03:04:05.000",
        // then a space and the kind padded to 13. The text therefore begins 14 characters after
        // the match. Asking for position 23 keeps out a line whose text merely contains the same
        // words.
        auto at = l.find(" log          ");
        if (at != std::string::npos && at == 23) zapisane.push_back(l.substr(at + 14));
    }
    ASSERT_FALSE(pokazane.empty());
    // The empty line that sets the summary apart on the screen is no log line and has no
    // counterpart in the journal.
    if (!pokazane.empty() && pokazane.back().empty()) pokazane.pop_back();
    // Comparing the whole lists checks the order and that nothing is missing or repeated, not just
    // that each line occurs somewhere.
    EXPECT_EQ(zapisane, pokazane) << j;
    for (const char* s :
         {"start        configuration 1 of the Nemro database ",
          "stage        502 warehouses and goods", "stage        0 end of the import",
          "run-end      0 the run ended normally", "summary      Summary of the run",
          "exit         0", "Cały import zakończony pomyślnie!"})
        EXPECT_HAS(j, s);
    // The summary on the screen names the stages, the counts, the status and the journal.
    for (const std::string& s :
         {std::string("  stage 502 warehouses and goods"), std::string("  whole run"),
          std::string("  rejected records: 0, errors: 0"),
          std::string("  exit status: 0 (the run ended normally)"),
          "  journal: " + dziennikiKatalog + "/" + dzienniki(dziennikiKatalog, 1)[0]})
        EXPECT_HAS(p.out(), s);
}

TEST_F(Operating, TheSummaryNamesEachStepOfAFullRunOnce) {
    konfiguracja(1);
    // Goods with their archiving and pictures, and invoices: four steps post 502, two 516.
    nemro.sql("update KONFIMPORT set OPCJEIMPORTU = :O",
              {(1 << 1) | (1 << 4) | (1 << 25) | (1 << 29)});
    // The options are the same bits as towaryFaktury in the test of nazwyKrokow, whose first case
    // expects the same eight steps; here they come from the stage messages of a real run.
    Proces p = run(1);
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    std::vector<std::string> kroki;
    // The step lines of the summary start with two spaces, unlike the "== stage" headings during
    // the run. The last word, the time, is cut off because it differs from run to run; the padding
    // before it stays.
    for (const auto& l : linie(p.out()))
        if (l.rfind("  stage ", 0) == 0) kroki.push_back(l.substr(0, l.rfind(' ')));
    const std::vector<std::string> oczekiwane = {
        "  stage 502 warehouses and goods: warehouses",
        "  stage 502 warehouses and goods: archiving of goods",
        "  stage 502 warehouses and goods: goods",
        "  stage 502 warehouses and goods: goods pictures and descriptions",
        "  stage 516 invoices: invoice headers",
        "  stage 516 invoices: invoice lines",
        "  stage 517 invoice payments",
        "  stage 530 removal of deleted invoices",
    };
    // Stops the test here when the counts differ, because the loop below indexes both lists.
    ASSERT_EQ(kroki.size(), oczekiwane.size()) << p.out();
    for (size_t i = 0; i < kroki.size(); ++i) {
        // The name is padded to the widest one, before the time.
        EXPECT_EQ(kroki[i].substr(0, oczekiwane[i].size()), oczekiwane[i]) << p.out();
        // Nothing but padding may follow the name. The comparison of the beginning alone would
        // accept "goods pictures and descriptions" where "goods" is expected.
        EXPECT_EQ(kroki[i].find_first_not_of(' ', oczekiwane[i].size()), std::string::npos);
    }
    // The screen and the journal keep the stage's own name.
    EXPECT_HAS(p.out(), "== stage 502: warehouses and goods\n");
    EXPECT_HAS(dziennik(1), "stage        516 invoices\n");
}

TEST_F(Operating, TwoRunsInOneSecondNeverOverwriteEachOthersJournal) {
    konfiguracja(1);
    // Every name the run could take in the next minute is taken already.
    zemctl::utworzKatalog(dziennikiKatalog);
    std::time_t teraz = std::time(nullptr);
    std::set<std::string> zajete;
    // The test cannot know in which second the run will name its journal, so the plain names of
    // two seconds back to a minute ahead are all taken.
    for (std::time_t t = teraz - 2; t < teraz + 60; ++t) {
        std::string n = "1-" + stempel(t) + ".log";
        std::ofstream(dziennikiKatalog + "/" + n) << "wcześniejszy przebieg\n";
        zajete.insert(n);
    }
    Proces p = run(1);
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    auto teraz2 = pliki(dziennikiKatalog);
    std::vector<std::string> nowe;
    for (const auto& n : teraz2)
        if (!zajete.count(n)) nowe.push_back(n);
    // Exactly one file is new, which also means that the run did not fall back on one of the taken
    // names.
    ASSERT_EQ(nowe.size(), 1u);
    // The six characters "-2.log" show that the run kept its second and added a number.
    EXPECT_EQ(nowe[0].substr(nowe[0].size() - 6), "-2.log") << nowe[0];
    EXPECT_HAS(czytaj(dziennikiKatalog + "/" + nowe[0]), "exit         0");
    // The old files still hold their one line, so the run neither emptied them nor wrote at their
    // end.
    for (const auto& n : zajete)
        EXPECT_EQ(czytaj(dziennikiKatalog + "/" + n), "wcześniejszy przebieg\n") << n;
}

TEST_F(Operating, JsonLinesAreValidAndTheEndCarriesTheStatus) {
    struct Przypadek {
        const char* nazwa;
        bool optimaDostepna;
        int status;
    };
    // The stream has to be complete in both cases: a reader must get a start and an end with the
    // status even if the import never began.
    const Przypadek przypadki[] = {{"normal end", true, 0}, {"did not start", false, 2}};
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        nemro.sql("delete from KONFIMPORT");
        konfiguracja(1, c.optimaDostepna ? "" : optimaServer().downDataSource);
        // A quote and a backslash in the name put characters that need escaping into the worker's
        // own messages, so the escaping is tested on a real run and not just on jsonTekst.
        nemro.sql("update KONFIMPORT set NAZWASKROTKON = 'cytat \" i \\ ukośnik'");
        Proces p = run(1, {"--json"});
        ASSERT_EQ(p.czekaj(), c.status) << p.out() << p.err();
        auto w = linie(p.out());
        ASSERT_GE(w.size(), 3u) << p.out();
        std::set<std::string> typy;
        for (const auto& l : w) {
            EXPECT_TRUE(Json::poprawny(l)) << l;
            auto at = l.find("{\"type\":\"");
            ASSERT_EQ(at, 0u) << l;
            // The opening {"type":" is 9 characters long, so the type runs from there to the next
            // quote. The check before it makes sure that the type comes first on every line.
            typy.insert(l.substr(9, l.find('"', 9) - 9));
        }
        EXPECT_EQ(w.front().rfind("{\"type\":\"start\"", 0), 0u);
        EXPECT_EQ(w.back().rfind("{\"type\":\"end\"", 0), 0u) << w.back();
        EXPECT_HAS(w.back(), ",\"status\":" + std::to_string(c.status) + ",");
        EXPECT_HAS(w.back(), "\"journal\":\"" + dziennikiKatalog + "/1-");
        // The summary for people goes to standard error in this mode, which leaves standard output
        // to the JSON lines.
        EXPECT_HAS(p.err(), "Summary of the run");
        if (c.status == 0) {
            for (const char* t : {"log", "stage", "run-end"}) EXPECT_TRUE(typy.count(t)) << t;
            EXPECT_HAS(p.out(), "cytat \\\" i \\\\ ukośnik");
        } else {
            // A run that did not start has no stages to report, but must give its reason as an
            // error line.
            EXPECT_TRUE(typy.count("error"));
        }
    }
}

TEST_F(Operating, RunDuePassesATerminationOnToItsRunsWhichStopCleanly) {
    konfiguracja(1);
    termin(1, -1, 1);
    // This row makes the hook hold the import at a known point. Without it, a quick import could
    // end before the signal arrives.
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('SP_ON_BEFORE_I', -998)");
    Proces r = runDue();
    // The run waits in the hook once its header is written.
    bool czeka = false;
    // Polls the journal for up to a minute, 3000 times 20 ms, and gives up early if run-due has
    // ended. Before the journal exists dziennik() gives an empty text, so the loop just goes on.
    for (int i = 0; i < 3000 && !czeka && r.zyje(); ++i) {
        czeka = dziennik(1).find("- wersja serwera SQL") != std::string::npos;
        if (!czeka) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(czeka) << r.out() << r.err() << dziennik(1);
    r.sygnal(SIGTERM);
    // The hook lets the run go on once the worker has the request to stop.
    for (int i = 0;
         i < 3000 && r.zyje() && r.err().find("the worker has the request") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The order matters: released before the worker knows of the request, the import could run to
    // its normal end and the status would be 0 instead of 1.
    ASSERT_NE(r.err().find("the worker has the request"), std::string::npos) << r.err();
    nemro.sql("insert into HOOKI (NAZWA, ORESULT) values ('ZWOLNIJ', 0)");
    EXPECT_EQ(r.czekaj(), 1) << r.out() << r.err();
    std::string j = dziennik(1);
    EXPECT_HAS(j, "IMPORT PRZERWANY!");
    EXPECT_HAS(j, "run-end      1 the run was interrupted");
    EXPECT_HAS(j, "exit         1");
    // An interrupted run still has to give back its lock; a row left here would keep the next
    // import from starting.
    EXPECT_EQ(nemro.wartosc("select count(*) from BLOKADY").asInt(), 0);
}

// ---------------------------------------------------------------------------------------------
// Stop requests, the history of runs and the metrics for monitoring.

// `timeout` and service managers signal zemctl and then its process group: signals within a
// moment of the first one of a request are that request; a later one is a new request.
TEST(SummaryNames, TheStageMessagesOfAFullRunAreMatchedToItsStepsOrLeftUnnamed) {
    // The option bits of the full run above: goods, their archiving and pictures, and invoices.
    const uint32_t towaryFaktury = (1u << 1) | (1u << 4) | (1u << 25) | (1u << 29);
    const uint32_t dokMag = 1u << 21;
    struct Przypadek {
        const char* nazwa;
        uint32_t opcje;
        std::vector<int64_t> kody;
        // Whether the run reached its end. If it did not, fewer messages than steps are to be
        // expected; if it did, they mean that messages and steps do not match.
        bool doKonca;
        // One name for each code, in the same order; an empty one stands for a message left
        // unnamed.
        std::vector<std::string_view> nazwy;
    };
    // A code shared by several steps is named by position, so 502 three times is clear in a
    // stopped run but ambiguous in one that ended: any of the four steps may be missing. Those
    // three then stay unnamed, while the codes after them keep their names. When 530 comes where
    // 516 is due, the order itself is in doubt and everything from there on is unnamed. Code 533
    // gets two different names by its place around 534 and 532.
    const Przypadek przypadki[] = {
        {"a whole run",
         towaryFaktury,
         {502, 502, 502, 502, 516, 516, 517, 530},
         true,
         {"warehouses", "archiving of goods", "goods", "goods pictures and descriptions",
          "invoice headers", "invoice lines", "invoice payments", "removal of deleted invoices"}},
        {"one code in two places",
         dokMag,
         {502, 534, 533, 532, 533},
         true,
         {"warehouses", "operators and employees", "removal of deleted warehouse document lines",
          "warehouse documents", "warehouse document lines"}},
        {"stopped in the middle of a shared code",
         towaryFaktury,
         {502, 502, 502},
         false,
         {"warehouses", "archiving of goods", "goods"}},
        {"fewer steps under a shared code in a run that ended",
         towaryFaktury,
         {502, 502, 502, 516, 516, 517, 530},
         true,
         {"", "", "", "invoice headers", "invoice lines", "invoice payments",
          "removal of deleted invoices"}},
        {"a step more than the options give",
         towaryFaktury,
         {502, 502, 502, 502, 502, 516, 516},
         false,
         {"", "", "", "", "", "invoice headers", "invoice lines"}},
        {"another order: nothing after the first code that parts",
         towaryFaktury,
         {502, 502, 502, 502, 530, 516, 516, 517},
         true,
         {"warehouses", "archiving of goods", "goods", "goods pictures and descriptions", "", "",
          "", ""}},
        {"options that select nothing", 0, {502, 503}, true, {"", ""}},
        {"no message", towaryFaktury, {}, true, {}},
    };
    for (const auto& c : przypadki)
        EXPECT_EQ(zemctl::nazwyKrokow(c.kody, c.opcje, c.doKonca), c.nazwy) << c.nazwa;
}

TEST(StopRequests, SignalsWithinAMomentOfTheFirstAreOneRequest) {
    using namespace std::chrono;
    // Taken from the program's constant, so the cases stay at the edge of the window if its length
    // changes.
    const int64_t okno = duration_cast<nanoseconds>(zemctl::kOknoProsby).count();
    struct Przypadek {
        const char* nazwa;
        std::vector<int64_t> chwile; // of the signals, in nanoseconds
        int prosby;
    };
    // The window is counted from the first signal of a request and excludes its end: okno - 1
    // after it still belongs, okno starts a new one. For 0, okno / 2, okno, okno + 1 the third
    // signal opens the second request and the fourth joins it. A window that moved on with each
    // signal would count just one.
    const Przypadek przypadki[] = {
        {"one signal", {5}, 1},
        {"the pair timeout sends", {5, 5 + 20000}, 1},
        {"three within the moment", {5, 5 + okno / 2, 5 + okno - 1}, 1},
        {"a deliberate second", {5, 5 + okno}, 2},
        {"signals spaced under the moment do not stretch it", {0, okno / 2, okno, okno + 1}, 2},
        {"two pairs", {0, 10, 3 * okno, 3 * okno + 10}, 2},
    };
    for (const auto& p : przypadki) {
        zemctl::ProsbyZatrzymania prosby;
        int nowe = 0;
        // sygnal() tells whether this signal starts a new request; the number of such answers must
        // agree with ile().
        for (int64_t t : p.chwile) nowe += prosby.sygnal(t) ? 1 : 0;
        EXPECT_EQ(prosby.ile(), p.prosby) << p.nazwa;
        EXPECT_EQ(nowe, p.prosby) << p.nazwa;
    }
}

// A stop signal that comes while zemctl writes to a terminal that is slow to read must not fail
// the write: the output stream would stay in error and the rest of the run, its end report too,
// would never reach the screen.
TEST(StopRequests, AWriteThatASignalInterruptsIsFinished) {
    // Without a handler SIGUSR1 would end the test process. The handler has to be installed so
    // that an interrupted write is taken up again, which is what this test is about.
    zemctl::przejmijSygnaly({SIGUSR1});
    int rura[2];
    ASSERT_EQ(pipe(rura), 0);
    // Full, so that the next write waits for a reader.
    fcntl(rura[1], F_SETFL, O_NONBLOCK);
    char blok[4096] = {};
    while (write(rura[1], blok, sizeof blok) > 0) {
    }
    // Blocking again: the write below has to wait for room, because a signal can only interrupt a
    // call that waits.
    fcntl(rura[1], F_SETFL, 0);
    pthread_t pisarz = pthread_self();
    // Sends its ten signals first, over about 200 ms while the pipe is still full, and empties the
    // pipe afterwards. Reading earlier would let the write finish without being interrupted.
    std::thread czytelnik([&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Aimed at the writing thread; a signal to the process as a whole could be delivered
            // to another thread and leave the write alone.
            pthread_kill(pisarz, SIGUSR1);
        }
        // The write end is still open, so a blocking read of the emptied pipe would wait for ever.
        // Without blocking, the read fails once nothing is left and the loop ends.
        fcntl(rura[0], F_SETFL, O_NONBLOCK);
        while (read(rura[0], blok, sizeof blok) > 0) {
        }
    });
    errno = 0;
    ssize_t n = write(rura[1], "x", 1);
    // Saved at once, since the calls that follow may change errno. An interrupted write that was
    // not taken up again would give -1 and EINTR here.
    int blad = errno;
    // Joined before the pipe is closed, because the thread reads from it and uses the local
    // buffer.
    czytelnik.join();
    close(rura[0]);
    close(rura[1]);
    EXPECT_EQ(n, 1) << std::strerror(blad);
}

namespace {

// The Prometheus text exposition format, read as strictly as a scraper does: HELP and TYPE at
// most once per metric and before its samples, a metric's samples together, valid names, label
// values quoted with their escapes, a number for each value and no series twice. The series
// ("name{label="value",...}" with the labels sorted) and their values.
std::map<std::string, double> czytajProm(const std::string& tekst, std::string& blad) {
    // On an error the map comes back empty and blad names the line and the reason. Success does
    // not clear blad, so the caller has to pass an empty one for each text it wants to judge.
    std::map<std::string, double> serie;
    // The metrics that have had their TYPE, those that have had their HELP, and those whose block
    // of samples is over. The last set is how samples of one metric in two places are noticed.
    std::set<std::string> zTypem, zOpisem, zakonczone;
    std::string biezaca;
    // A name must not start with a digit. The colon is allowed in the name of a metric but not in
    // that of a label.
    auto nazwa = [](const std::string& n, bool etykieta) {
        if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
        for (char c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && (etykieta || c != ':'))
                return false;
        return true;
    };
    int nr = 0;
    for (const auto& l : linie(tekst)) {
        ++nr;
        auto zle = [&](const std::string& co) {
            blad = "line " + std::to_string(nr) + ": " + co + ": " + l;
            return std::map<std::string, double>{};
        };
        if (l.empty()) continue;
        if (l[0] == '#') {
            std::istringstream in(l.substr(1));
            std::string slowo, metryka, reszta;
            in >> slowo >> metryka;
            std::getline(in, reszta);
            // Any other word after the # makes the line an ordinary comment.
            if (slowo != "HELP" && slowo != "TYPE") continue;
            if (!nazwa(metryka, false)) return zle("bad metric name");
            // Checks the current metric as well as the finished ones, since a metric enters
            // zakonczone only when the next one starts.
            if (zakonczone.count(metryka) || biezaca == metryka) return zle("after its samples");
            if (slowo == "TYPE") {
                // The types begin with a space because getline takes the rest of the line from
                // right after the metric's name.
                static const std::set<std::string> typy = {" counter", " gauge", " histogram",
                                                           " summary", " untyped"};
                if (!typy.count(reszta)) return zle("bad type");
                if (!zTypem.insert(metryka).second) return zle("second TYPE");
            } else if (!zOpisem.insert(metryka).second) {
                return zle("second HELP");
            }
            continue;
        }
        size_t p = 0;
        while (p < l.size() && l[p] != '{' && l[p] != ' ') ++p;
        std::string metryka = l.substr(0, p);
        if (!nazwa(metryka, false)) return zle("bad metric name");
        // Another name ends the block of the previous metric, and from then on that one may not
        // come back.
        if (metryka != biezaca) {
            if (zakonczone.count(metryka)) return zle("samples of a metric apart");
            if (!biezaca.empty()) zakonczone.insert(biezaca);
            biezaca = metryka;
        }
        // A map, so the labels end up sorted and the same series written with its labels in
        // another order gets the same key.
        std::map<std::string, std::string> etykiety;
        if (p < l.size() && l[p] == '{') {
            ++p;
            while (p < l.size() && l[p] != '}') {
                size_t rowne = l.find('=', p);
                if (rowne == std::string::npos || rowne + 1 >= l.size() || l[rowne + 1] != '"')
                    return zle("bad label");
                std::string n = l.substr(p, rowne - p), v;
                if (!nazwa(n, true) || etykiety.count(n)) return zle("bad label name");
                // Reads the value up to the quote that is not escaped. A backslash, a quote and a
                // line feed are the escapes allowed; they are decoded, so the key holds the plain
                // text.
                for (p = rowne + 2; p < l.size() && l[p] != '"'; ++p) {
                    if (l[p] == '\\') {
                        if (++p >= l.size() ||
                            std::string_view("\\\"n").find(l[p]) == std::string_view::npos)
                            return zle("bad escape");
                        v += l[p] == 'n' ? '\n' : l[p];
                    } else {
                        v += l[p];
                    }
                }
                if (p >= l.size()) return zle("unterminated label value");
                etykiety[n] = v;
                ++p;
                // The comma after the last label may be there or not; both are valid in this
                // format.
                if (p < l.size() && l[p] == ',') ++p;
            }
            if (p >= l.size()) return zle("unterminated labels");
            ++p;
        }
        if (p >= l.size() || l[p] != ' ') return zle("no value");
        // A value may be followed by a timestamp, which is read but not kept; a third word is an
        // error.
        std::istringstream in(l.substr(p + 1));
        std::string wartosc, stempel, nadmiar;
        in >> wartosc >> stempel >> nadmiar;
        char* koniec = nullptr;
        double v = std::strtod(wartosc.c_str(), &koniec);
        // strtod must use up the whole word, so "12x" fails. An empty word has to be checked
        // separately, because there the end pointer is on '\0' too. Inf and NaN pass, as the
        // format allows them.
        if (wartosc.empty() || *koniec != '\0') return zle("bad value");
        if (!nadmiar.empty()) return zle("too much on the line");
        // Each label is followed by a comma, the last one too: a series with one label reads
        // name{config="7",}. The tests build their keys in this form.
        std::string klucz = metryka + "{";
        for (const auto& [n, w] : etykiety) klucz += n + "=\"" + w + "\",";
        klucz += "}";
        if (!serie.emplace(klucz, v).second) return zle("series twice");
    }
    return serie;
}

} // namespace

TEST(Metrics, TheFiguresOfEachStageComeFromTheWorkersReports) {
    // The 550 is the mode that figures belong to before a stage is posted. The line logged next
    // holds no figures, so this mode does not appear among the stages below.
    zemctl::LicznikiEtapow l(550);
    l.log("- wersja serwera SQL: 16");
    l.etap(502);
    l.log("  rekordów: 7");
    l.log("rekordów: 3");
    l.odrzut("zły towar");
    l.log("    Nowych: 4, starych: 0, odrzutow: 1, zaktualizowanych: 2"); // a page's
    l.log("  Nowych łącznie: 5, starych łącznie: 1, odrzutow łącznie: 1, "
          "zaktualizowanych łącznie: 3");
    l.etap(537);
    // The rows read add up over the whole stage, whatever comes in between: 7 + 3 + 1 = 11.
    l.etap(502); // a code posted again counts into its stage
    l.log("  rekordów: 1");
    l.etap(503);
    l.log("Nowych: 2, starych: 0, zaktualizowanych: 1, błędnych, za dużo rekordów "
          "odpowiadających: 0, błędnych, inny kontrahent ma ten sam skrót: 0");
    l.etap(530); // no counters of its own
    // Code 0 ends the import, so the reject after it belongs to no stage and the last one keeps 0.
    l.etap(0);
    l.odrzut("po końcu");
    ASSERT_EQ(l.etapy().size(), 4u);
    // The stages stand in the order in which they were first posted: 502, 537, 503, 530.
    const auto& e = l.etapy();
    EXPECT_EQ(e[0].kod, 502);
    EXPECT_EQ(e[0].odczytane, 11);
    EXPECT_EQ(e[0].dodane, 5);
    EXPECT_EQ(e[0].zaktualizowane, 3);
    EXPECT_EQ(e[0].odrzucone, 1);
    EXPECT_EQ(e[1].kod, 537);
    // No value means that the stage reported no such figure, which is different from a reported 0.
    // Rejects are counted from the messages themselves and start from 0.
    EXPECT_EQ(e[1].odczytane, std::nullopt);
    EXPECT_EQ(e[2].kod, 503);
    EXPECT_EQ(e[2].odczytane, std::nullopt);
    EXPECT_EQ(e[2].dodane, 2);
    EXPECT_EQ(e[2].zaktualizowane, 1);
    EXPECT_EQ(e[3].dodane, std::nullopt);
    EXPECT_EQ(e[3].odrzucone, 0);

    // A run of one mode posts no stage code: its figures go to the mode.
    zemctl::LicznikiEtapow jeden(502);
    jeden.log("  rekordów: 2");
    ASSERT_EQ(jeden.etapy().size(), 1u);
    EXPECT_EQ(jeden.etapy()[0].kod, 502);
    EXPECT_EQ(jeden.etapy()[0].odczytane, 2);
}

TEST_F(JournalFiles, TheMetricsFileParsesAndAFailedRunKeepsTheLastSuccess) {
    zemctl::utworzKatalog(katalog);
    zemctl::LicznikiEtapow l(550);
    l.etap(502);
    l.log("  rekordów: 12");
    l.log("  Nowych łącznie: 10, starych łącznie: 1, odrzutow łącznie: 1, zaktualizowanych "
          "łącznie: 0");
    l.odrzut("zły \"towar\"");
    l.etap(530);
    zemctl::DaneMetryk d;
    d.konfiguracja = 7;
    d.status = 0;
    // Fixed whole seconds, so that the times in the file can be compared exactly.
    d.koniec = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    d.calosc = std::chrono::milliseconds(61500);
    d.odrzuty = 1;
    d.bledy = 0;
    // The counters know no times, so each stage is paired with its duration here.
    d.etapy = {{l.etapy()[0], std::chrono::milliseconds(60250)},
               {l.etapy()[1], std::chrono::milliseconds(1000)}};
    zemctl::zapiszMetryki(katalog, d);
    const std::string plik = katalog + "/zemoptima_config_7.prom";
    struct stat st {};
    ASSERT_EQ(stat(plik.c_str(), &st), 0);
    // Readable for everyone, unlike the journals' directory: the program that collects the metrics
    // may run under another account.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    std::string blad;
    auto s = czytajProm(czytaj(plik), blad);
    ASSERT_TRUE(blad.empty()) << blad << "\n" << czytaj(plik);
    const std::string k = "config=\"7\",";
    // The labels in the sorted order that czytajProm gives them: config, name, stage.
    const std::string e502 = k + "name=\"" + zemctl::nazwaEtapu(502) + "\",stage=\"502\",}";
    // Durations turn from milliseconds into seconds, 61500 into 61.5 and 60250 into 60.25. The
    // total of runs carries the status as a label, so each status has its own count.
    const std::map<std::string, double> oczekiwane = {
        {"zemoptima_last_run_timestamp_seconds{" + k + "}", 1700000000},
        {"zemoptima_last_success_timestamp_seconds{" + k + "}", 1700000000},
        {"zemoptima_last_run_exit_status{" + k + "}", 0},
        {"zemoptima_last_run_duration_seconds{" + k + "}", 61.5},
        {"zemoptima_last_run_rejected_records{" + k + "}", 1},
        {"zemoptima_last_run_errors{" + k + "}", 0},
        {"zemoptima_runs_total{" + k + "status=\"0\",}", 1},
        {"zemoptima_stage_duration_seconds{" + e502, 60.25},
        {"zemoptima_stage_rows_read{" + e502, 12},
        {"zemoptima_stage_rows_added{" + e502, 10},
        {"zemoptima_stage_rows_updated{" + e502, 0},
        {"zemoptima_stage_rows_rejected{" + e502, 1},
    };
    for (const auto& [seria, v] : oczekiwane) {
        // Looked up before it is read: operator[] would add a missing series with 0, and an
        // expected 0 would then pass.
        ASSERT_TRUE(s.count(seria)) << seria << "\n" << czytaj(plik);
        EXPECT_DOUBLE_EQ(s[seria], v) << seria;
    }
    // A stage without counters has its time and rejects, and no row figures.
    const std::string e530 = k + "name=\"" + zemctl::nazwaEtapu(530) + "\",stage=\"530\",}";
    EXPECT_TRUE(s.count("zemoptima_stage_duration_seconds{" + e530));
    EXPECT_FALSE(s.count("zemoptima_stage_rows_added{" + e530));

    // A run that failed later: its own figures, the earlier success kept, the runs counted.
    zemctl::DaneMetryk z;
    z.konfiguracja = 7;
    z.status = 2;
    z.koniec = std::chrono::system_clock::time_point(std::chrono::seconds(1700086400));
    z.bledy = 1;
    zemctl::zapiszMetryki(katalog, z);
    s = czytajProm(czytaj(plik), blad);
    ASSERT_TRUE(blad.empty()) << blad;
    EXPECT_EQ(s["zemoptima_last_run_timestamp_seconds{" + k + "}"], 1700086400);
    EXPECT_EQ(s["zemoptima_last_success_timestamp_seconds{" + k + "}"], 1700000000);
    EXPECT_EQ(s["zemoptima_last_run_exit_status{" + k + "}"], 2);
    EXPECT_EQ(s["zemoptima_last_run_errors{" + k + "}"], 1);
    EXPECT_EQ(s["zemoptima_runs_total{" + k + "status=\"0\",}"], 1);
    EXPECT_EQ(s["zemoptima_runs_total{" + k + "status=\"2\",}"], 1);
    // Stage figures describe the last run alone, so those of the earlier run must be gone from the
    // file.
    EXPECT_FALSE(s.count("zemoptima_stage_duration_seconds{" + e502));
    // Nothing but the file is left behind.
    EXPECT_EQ(pliki(katalog), std::set<std::string>{"zemoptima_config_7.prom"});

    // A configuration that never succeeded says 0, which an alert on the age catches.
    z.konfiguracja = 8;
    zemctl::zapiszMetryki(katalog, z);
    s = czytajProm(czytaj(katalog + "/zemoptima_config_8.prom"), blad);
    EXPECT_EQ(s["zemoptima_last_success_timestamp_seconds{config=\"8\",}"], 0);
}

TEST_F(JournalFiles, HistoryReadsEveryJournalAndToleratesOneCutShort) {
    zemctl::utworzKatalog(katalog);
    auto chwila = std::chrono::system_clock::now();
    {
        // The block closes the journal before the history is read.
        zemctl::Dziennik d(zemctl::utworzDziennik(katalog, 3, chwila));
        d.naglowek("configuration 3");
        d.etap(502);
        d.odrzut("zły towar");
        d.blad("awaria");
        d.etap(537);
        d.etap(0);
        d.koniec(false);
        d.zakonczenie(0, "Summary of the run\n");
    }
    // A run cut short, a minute later: no end, no exit status.
    std::string cuty =
        katalog + "/4-" + stempel(std::chrono::system_clock::to_time_t(chwila) + 60) + ".log";
    // Holds one reject that goes on in a second line, and ends in the middle of a line, after the
    // time, as when the machine stops while writing.
    std::ofstream(cuty) << "2031-01-02 03:04:05.000 start        configuration 4\n"
                           "2031-01-02 03:04:06.500 stage        503 kontrahenci\n"
                           "2031-01-02 03:04:07.000 reject       jeden\n"
                           "                                     dalszy wiersz\n"
                           "2031-01-02 03:05:08.250 log          Nowych: 1\n"
                           "2031-01-02 03:05:09";
    // Starts like a journal of configuration 3 but has no time in its name, so it must not be
    // listed.
    std::ofstream(katalog + "/3-notatki.log") << "nie dziennik\n";

    auto h = zemctl::historia(katalog, std::nullopt, 20);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].konfiguracja, 3);
    EXPECT_EQ(h[0].status, 0);
    EXPECT_EQ(h[0].odrzuty, 1);
    EXPECT_EQ(h[0].bledy, 1);
    // The stages of the first journal have real clock times, so which one was slowest cannot be
    // foretold, just that there is one.
    ASSERT_TRUE(h[0].najwolniejszyEtap.has_value());
    EXPECT_EQ(h[1].konfiguracja, 4);
    EXPECT_EQ(h[1].plik, cuty);
    EXPECT_EQ(h[1].status, std::nullopt);
    EXPECT_EQ(h[1].start, "2031-01-02 03:04:05");
    // From the start at 03:04:05.000 to the last complete line at 03:05:08.250; the unfinished
    // line of 03:05:09 does not count. The stage began at 03:04:06.500, which leaves it 61.75
    // seconds.
    EXPECT_DOUBLE_EQ(h[1].sekundy, 63.25);
    EXPECT_EQ(h[1].najwolniejszyEtap, 503);
    EXPECT_DOUBLE_EQ(h[1].sekundyEtapu, 61.75);
    // The continuation line belongs to the reject above it and is not counted as another.
    EXPECT_EQ(h[1].odrzuty, 1);

    EXPECT_EQ(zemctl::historia(katalog, 4, 20).size(), 1u);
    // The limit keeps the newest run, although the list itself goes from the oldest to the newest.
    auto ostatni = zemctl::historia(katalog, std::nullopt, 1);
    ASSERT_EQ(ostatni.size(), 1u);
    EXPECT_EQ(ostatni[0].konfiguracja, 4);

    auto t = linie(zemctl::tabelaHistorii(h));
    ASSERT_EQ(t.size(), 3u);
    for (const char* kolumna :
         {"CONFIG", "START", "DURATION", "STATUS", "REJECTS", "ERRORS", "SLOWEST STAGE", "JOURNAL"})
        EXPECT_HAS(t[0], kolumna);
    EXPECT_HAS(t[1], "0 normal end");
    // Times are rounded to whole seconds, 63.25 to 0:01:03 and 61.75 to 0:01:02. The dash stands
    // for the missing exit status.
    EXPECT_HAS(t[2], "2031-01-02 03:04:05    0:01:03 - no end");
    EXPECT_HAS(t[2], "503 " + std::string(zemctl::nazwaEtapu(503)) + " 0:01:02");
    EXPECT_HAS(t[2], cuty);
}

// Every run leaves its figures for monitoring; a run that does not start keeps the time of the
// last success; zemctl history lists both runs from their journals.
TEST_F(Operating, ARunLeavesItsFiguresForMonitoringAndHistoryListsIt) {
    OptimaBuilder b(optima);
    b.magazyn({{"Mag_Symbol", "MAG1"}});
    // Two goods that the empty Nemro database does not have yet: the run has to add exactly two
    // rows and update none.
    b.towar();
    b.towar();
    konfiguracja(1);
    const std::string metryki = dziennikiKatalog + "-metryki";
    fs::create_directories(metryki);
    Proces p = run(1, {"--metrics-dir", metryki});
    ASSERT_EQ(p.czekaj(), 0) << p.out() << p.err();
    const std::string plik = metryki + "/zemoptima_config_1.prom";
    std::string blad;
    auto s = czytajProm(czytaj(plik), blad);
    ASSERT_TRUE(blad.empty()) << blad << "\n" << czytaj(plik);
    const std::string k = "config=\"1\",";
    const std::string e502 = k + "name=\"" + zemctl::nazwaEtapu(502) + "\",stage=\"502\",}";
    EXPECT_EQ(s["zemoptima_last_run_exit_status{" + k + "}"], 0);
    double sukces = s["zemoptima_last_success_timestamp_seconds{" + k + "}"];
    // The time is that of the run itself, so it is compared with the present clock, with two
    // minutes to spare.
    EXPECT_NEAR(sukces, static_cast<double>(std::time(nullptr)), 120);
    EXPECT_EQ(s["zemoptima_last_run_timestamp_seconds{" + k + "}"], sukces);
    EXPECT_GT(s["zemoptima_last_run_duration_seconds{" + k + "}"], 0);
    EXPECT_GE(s["zemoptima_last_run_duration_seconds{" + k + "}"],
              s["zemoptima_stage_duration_seconds{" + e502]);
    EXPECT_EQ(s["zemoptima_last_run_errors{" + k + "}"], 0);
    for (const char* m : {"zemoptima_stage_duration_seconds", "zemoptima_stage_rows_read",
                          "zemoptima_stage_rows_added", "zemoptima_stage_rows_updated",
                          "zemoptima_stage_rows_rejected"})
        EXPECT_TRUE(s.count(m + ("{" + e502))) << m << "\n" << czytaj(plik);
    // At least 2, because stage 502 covers the warehouses as well as the goods.
    EXPECT_GE(s["zemoptima_stage_rows_read{" + e502], 2);
    EXPECT_EQ(s["zemoptima_stage_rows_added{" + e502], 2) << czytaj(plik);
    EXPECT_EQ(s["zemoptima_stage_rows_updated{" + e502], 0);
    // Prometheus's own reader takes the file with its stages as it stands, where it is installed.
    if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
        const std::string wynik = dziennikiKatalog + "-promtool.txt";
        int rc =
            std::system(("promtool check metrics < '" + plik + "' > '" + wynik + "' 2>&1").c_str());
        EXPECT_EQ(rc, 0) << czytaj(wynik);
        // promtool prints its advice on names and help texts here too, so an empty output asks for
        // more than a file that can merely be parsed.
        EXPECT_EQ(czytaj(wynik), "") << czytaj(plik);
    }

    // Optima unreachable: the run does not start.
    nemro.sql("update KONFIMPORT set SERWER = :S", {optimaServer().downDataSource});
    // The same metrics directory, so the second run meets the file of the first and has to keep
    // its success and its count.
    Proces nieudany = run(1, {"--metrics-dir", metryki});
    ASSERT_EQ(nieudany.czekaj(), 2) << nieudany.out() << nieudany.err();
    s = czytajProm(czytaj(plik), blad);
    ASSERT_TRUE(blad.empty()) << blad;
    EXPECT_EQ(s["zemoptima_last_run_exit_status{" + k + "}"], 2);
    EXPECT_EQ(s["zemoptima_last_success_timestamp_seconds{" + k + "}"], sukces);
    EXPECT_EQ(s["zemoptima_runs_total{" + k + "status=\"0\",}"], 1);
    EXPECT_EQ(s["zemoptima_runs_total{" + k + "status=\"2\",}"], 1);

    // Started without the helper, since reading the journals needs no worker.
    Proces h({sciezkaZemctl(), "history", "--journal-dir", dziennikiKatalog, "--config", "1"});
    ASSERT_EQ(h.czekaj(), 0) << h.out() << h.err();
    auto w = linie(h.out());
    ASSERT_EQ(w.size(), 3u) << h.out();
    EXPECT_HAS(w[1], "0 normal end");
    EXPECT_HAS(w[1], "502 " + std::string(zemctl::nazwaEtapu(502)));
    EXPECT_HAS(w[2], "2 not started");
    for (const auto& n : dzienniki(dziennikiKatalog, 1)) EXPECT_HAS(h.out(), n);
}
