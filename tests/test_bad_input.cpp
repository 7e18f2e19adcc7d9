// Hostile input from every side the worker reads: the option text and warehouse list of its
// configuration, its command line, frames on its window socket, and Optima texts, NULLs and
// dates that go through every stage into Nemro. Nothing crashes, each gets its handling, and no
// text ever changes what a statement does.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "ImportFixture.h"
#include "NemroFixture.h"
#include "OptimaBuilder.h"
#include "OptimaFixture.h"
#include "TestHelpers.h"
#include "WorkerFixture.h"
#include "engine/Komunikaty.h"
#include "host/Konfiguracja.h"
#include "platform/base/CommandLine.h"
#include "platform/base/Cp1250.h"
#include "platform/base/DateTime.h"
#include "platform/base/Text.h"
#include "platform/messages/Window.h"
#include "stages/master/WyborMagazynow.h"

namespace fs = std::filesystem;
using namespace zemtest;
using zem::Value;
namespace msg = zem::msg;
namespace messages = zem::messages;

namespace {

std::string powtorz(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Texts that would change a statement if pasted into it, or that a code page, a reader or a
// log line could choke on.
const std::vector<std::string>& wrogieTeksty() {
    static const std::vector<std::string> t = {
        "O'Brien; DROP TABLE TOWARY; --",
        "'); DELETE FROM KONTRAHENT; --",
        "\"cudzysłów\" i ''apostrofy'' `x`",
        ":AIDTOWARU ? :ANAZWA %s {} \\ /* */",
        "Zażółć gęślą jaźń ŻÓŁĆ",
        "Ελλάδα 😀 中文 ∑",
        "tab\tkoniec\x01\x1f\x7f",
        "wiersz\r\ndrugi\nтрети",
        " spacje na brzegach ",
        "' OR '1'='1",
        powtorz("ą", 3000),
    };
    return t;
}

// What Nemro keeps of a text: Windows-1250, where a character the code page lacks becomes "?".
std::string wWin1250(const std::string& s) {
    return zem::cp1250ToUtf8(zem::utf8ToCp1250(s));
}

// A goods name goes on one line: each line break, CR LF or alone, becomes a blank.
std::string jednaLinia(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The configuration's option text, warehouse list and the command line

TEST(BadOptionText, NumbersOutOfRangeAndHostileTextsGetTheOptionsHandling) {
    struct Przypadek {
        std::string infoBlob;
        int cenaA, zestawCen, opisTowaruDo;
        std::string atrybut;
    } przypadki[] = {
        {"C_CENY_IMPORT_A=2147483648", -1, 4, 1, ""},
        {"C_CENY_IMPORT_A=-2147483648", INT_MIN, 4, 1, ""},
        {"C_CENY_IMPORT_A=99999999999999999999999", -1, 4, 1, ""},
        {"C_CENY_IMPORT_A=1;DROP TABLE X", -1, 4, 1, ""},
        {"C_CENY_IMPORT_A= 5", -1, 0, 1, ""},
        {"C_OPIS_TOWARU_DO=4294967296", -1, 0, 1, ""},
        {"\"C_ATRYBUT_ZDJECIA=x'; DROP TABLE TOWARY; --\"", -1, 0, 1, "X'; DROP TABLE TOWARY; --"},
        {"C_ATRYBUT_ZDJECIA=zdjęcie😀", -1, 0, 1, "ZDJĘCIE😀"},
        {std::string("C_ATRYBUT_ZDJECIA=a\xff\xfe", 21) + ",C_CENY_IMPORT_A=2", 2, 4, 1,
         zem::upperText(std::string("a\xff\xfe", 3))},
        {"C_CENY_IMPORT_A=" + std::string(100000, '7'), -1, 4, 1, ""},
        {powtorz("X=1,", 20000) + "C_CENY_IMPORT_A=3", 3, 4, 1, ""},
        {"\"" + powtorz("\"\"", 10000), -1, 0, 1, ""},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.infoBlob.substr(0, 80));
        zem::TOpcjeGImp o;
        zem::OpcjeKonfiguracji(o, p.infoBlob);
        EXPECT_EQ(o.CenaA, p.cenaA);
        EXPECT_EQ(o.ZestawCen, p.zestawCen);
        EXPECT_EQ(o.OpisTowaruDo, p.opisTowaruDo);
        EXPECT_EQ(o.AtrybutZdjecia, p.atrybut);
    }
    zem::TFont f;
    zem::UstawFont(f, "Arial,99999999999,-1,zielony");
    EXPECT_EQ(f.Name, "Arial");
    EXPECT_EQ(f.Size, 9);
    EXPECT_EQ(f.Style, 15); // the four style bits of -1
    EXPECT_EQ(f.Color, zem::TFont::clWindowText);
}

TEST(BadWarehouseList, SqlFragmentsForeignLettersAndLongListsAreSymbolsLikeAnyOther) {
    using Lista = std::vector<std::string>;
    std::string dlugi;
    for (int i = 9999; i >= 0; --i) dlugi += fmt::format("M{:05},m{:05},", i, i);
    Lista wszystkie;
    for (int i = 0; i < 10000; ++i) wszystkie.push_back(fmt::format("M{:05}", i));
    wszystkie.insert(wszystkie.begin(), "");
    struct Przypadek {
        std::string def;
        Lista symbole;
    } przypadki[] = {
        {"MAG1) OR (1=1", {"(1=1", "MAG1)", "OR"}},
        {"\"'; DELETE FROM SLOWNIK; --\"", {"'; DELETE FROM SLOWNIK; --"}},
        {"ŁÓDŹ,łódź,Магазин", {"ŁÓDŹ", "Магазин"}},
        {"A\x01"
         "B\x7f,C",
         {"A", "B\x7f", "C"}},
        {std::string("A\0B", 3), {"A"}},
        {dlugi, wszystkie},
    };
    for (const auto& p : przypadki)
        EXPECT_EQ(zem::WybraneMagazyny(p.def), p.symbole) << p.def.substr(0, 60);
}

TEST(BadCommandLine, OddArgumentsAreReadAsTheSwitchRulesSay) {
    std::string dlugi(100000, 'x');
    struct Przypadek {
        std::vector<std::string> argumenty;
        bool tarpov;
        std::string id, dbpath;
    } przypadki[] = {
        {{"-", "-=", "=", "", "--tarpov"}, false, "", ""},
        {{"-tarpov", "-ID=" + dlugi}, true, dlugi, ""},
        {{"-tarpov", "-ID=7'; DROP TABLE X; --", "-DBPATH=/a b/\"c\"/"},
         true,
         "7'; DROP TABLE X; --",
         "/a b/\"c\"/"},
        {{"-TARPOV=", "-id=", "-ID=2"}, true, "", ""},
        {{std::string("-tarpov\xff", 8), "-Id=żółw=1", "-DBPATH=ścieżka\t\n"},
         false,
         "żółw=1",
         "ścieżka\t\n"},
        {{"-ıd=1", "-tarpov"}, true, "", ""},
    };
    for (const auto& p : przypadki) {
        zem::setCommandLine(p.argumenty);
        EXPECT_EQ(zem::JestParametr("tarpov"), p.tarpov) << p.argumenty[0];
        EXPECT_EQ(zem::WartoscParametru("ID"), p.id) << p.argumenty[0];
        EXPECT_EQ(zem::WartoscParametru("DBPATH"), p.dbpath) << p.argumenty[0];
    }
    zem::setCommandLine(std::vector<std::string>{});
}

TEST(BadDates, TheEdgesOfTheDateScaleEncodeDecodeAndPrint) {
    struct Przypadek {
        zem::DateParts d;
        std::string tekst;
    } przypadki[] = {
        {{1, 1, 1, 0, 0, 0, 0}, "01.01.0001"},
        {{1753, 1, 1, 0, 0, 0, 0}, "01.01.1753"},
        {{1899, 12, 30, 0, 0, 0, 0}, "30.12.1899"},
        {{1899, 12, 29, 12, 0, 0, 0}, "29.12.1899 12:00:00"},
        {{9999, 12, 31, 23, 59, 59, 999}, "31.12.9999 23:59:59"},
    };
    for (const auto& p : przypadki) {
        zem::DateTime dt = zem::encodeDateTime(p.d);
        zem::DateParts z = zem::decodeDateTime(dt);
        EXPECT_EQ(std::tie(z.year, z.month, z.day, z.hour, z.minute, z.second),
                  std::tie(p.d.year, p.d.month, p.d.day, p.d.hour, p.d.minute, p.d.second))
            << p.tekst;
        EXPECT_EQ(zem::dateTimeToStr(dt), p.tekst);
    }
}

// ---------------------------------------------------------------------------------------------
// Frames on the worker's own window socket

namespace {

class WrogiSterownik : public ::testing::Test, protected BazaNemro {
protected:
    void SetUp() override {
        if (!serwerFirebird()) GTEST_SKIP() << "no Firebird server (scripts/test starts one)";
        prywatnyKatalogOkien();
        nemro = nowaBazaNaSerwerze();
    }
};

int polacz(const std::string& sciezka) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sciezka.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool zapisz(int fd, const std::string& b) {
    size_t n = 0;
    while (n < b.size()) {
        ssize_t w = ::send(fd, b.data() + n, b.size() - n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        n += static_cast<size_t>(w);
    }
    return true;
}

// True when the worker closed the connection (after reading what it could).
bool zamknietePrzezWorkera(int fd) {
    char buf[256];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

messages::Message komunikat(uint32_t numer, int64_t w = 0, int64_t l = 0,
                            std::optional<std::string> tekst = std::nullopt) {
    return {numer, w, l, std::move(tekst)};
}

} // namespace

TEST_F(WrogiSterownik, TheWorkerDropsEveryBadFrameAndGoesOnServingItsController) {
    auto okno = messages::Window::create("wrogi#" + std::to_string(getpid()));
    std::vector<messages::Message> odebrane;
    okno->setHandler([&](const messages::Message& m) -> int64_t {
        odebrane.push_back(m);
        return 0;
    });
    auto colon = nemro.name.find(':');
    std::string sciezka = nemro.name.substr(colon + 1);
    auto slash = sciezka.rfind('/');
    Proces worker({sciezkaWorkera(), "-tarpov", "-DBHOST=" + nemro.name.substr(0, colon + 1),
                   "-DBPATH=" + sciezka.substr(0, slash + 1),
                   "-DBFILE=" + sciezka.substr(slash + 1), "-ID=66"});
    std::optional<uint32_t> uchwyt = oknoWorkera("66");
    ASSERT_TRUE(uchwyt) << worker.err();
    std::string gniazdo = messages::windowSocketPath(*uchwyt).string();
    auto odpowiada = [&] {
        auto r =
            messages::sendMessage(*uchwyt, komunikat(msg::LPODDZIALU, 1), std::chrono::seconds(30));
        return r.delivered() && r.result == msg::WYNIK_OK;
    };

    using messages::encodeFrame;
    using messages::Frame;
    using messages::FrameKind;
    std::string dobry = encodeFrame({FrameKind::Send, 1, komunikat(msg::LPODDZIALU, 1), 0});
    std::string ogromny = dobry.substr(0, messages::kFrameHeaderSize);
    ogromny[10] = 0x10;
    std::string krotkaTresc = dobry;
    krotkaTresc[8] = 10;
    std::string zlaDlugoscTekstu =
        encodeFrame({FrameKind::Send, 2, komunikat(msg::INIPLIK, 1, 0, "abc"), 0});
    zlaDlugoscTekstu[messages::kFrameHeaderSize + 25] = 9;
    struct Przypadek {
        const char* nazwa;
        std::string bajty;
        bool zamyka; // the worker closes the connection; otherwise it waits for the rest
    } przypadki[] = {
        {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"zero bytes", std::string(4096, '\0'), true},
        {"random bytes", powtorz("\x5a\x45\x4d\x57\x01\x07\xff\xff", 64), true},
        {"a header announcing 1 MiB", ogromny, true},
        {"a body shorter than its fields", krotkaTresc, true},
        {"a text length that disagrees", zlaDlugoscTekstu, true},
        {"a text of 256 characters",
         encodeFrame({FrameKind::Send, 3, komunikat(msg::INIPLIK, 1, 0, powtorz("ż", 256)), 0}),
         true},
        {"a reply nobody asked for", encodeFrame({FrameKind::Reply, 4, {}, 6666}), true},
        {"half a header, then the sender goes", dobry.substr(0, 7), false},
        {"a whole header and half a body, then the sender goes", dobry.substr(0, 20), false},
    };
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        int fd = polacz(gniazdo);
        ASSERT_GE(fd, 0);
        zapisz(fd, c.bajty);
        if (c.zamyka) {
            EXPECT_TRUE(zamknietePrzezWorkera(fd));
        }
        ASSERT_TRUE(odpowiada()) << "the worker still serves its controller";
        close(fd);
        ASSERT_TRUE(odpowiada());
        EXPECT_TRUE(worker.zyje());
    }

    // A sender that stalls in the middle of a frame holds up no one else.
    int zawieszony = polacz(gniazdo);
    ASSERT_GE(zawieszony, 0);
    zapisz(zawieszony, dobry.substr(0, dobry.size() - 1));
    // Many connections at once, each closed at once.
    for (int i = 0; i < 200; ++i) {
        int fd = polacz(gniazdo);
        if (fd >= 0) close(fd);
    }
    EXPECT_TRUE(odpowiada());

    // Well-formed requests with values out of every range.
    struct Zadanie {
        const char* nazwa;
        messages::Message m;
        int64_t wynik;
    } zadania[] = {
        {"a configuration text of 255 characters with controls and quotes",
         komunikat(msg::INIPLIK, 1, 0, powtorz("'\";\r\n\x01ż", 255 / 6) + "xyz"), msg::WYNIK_OK},
        {"an empty configuration text", komunikat(msg::INIPLIK, 0, 0, ""), msg::WYNIK_OK},
        {"a configuration request without a text", komunikat(msg::INIPLIK, 1, INT64_MIN),
         msg::WYNIK_OK},
        {"a configuration key out of range", komunikat(msg::INI, INT64_MAX, INT64_MIN), 0},
        {"a configuration key that does not exist", komunikat(msg::INI, -1, 999), 0},
        {"a termination with no run", komunikat(msg::TERMINATE, -1, -1), 0},
        {"a message of no meaning", komunikat(0xFFFFFFFF, 1, 2, "x"), 0},
    };
    for (const auto& z : zadania) {
        SCOPED_TRACE(z.nazwa);
        auto r = messages::sendMessage(*uchwyt, z.m, std::chrono::seconds(30));
        ASSERT_TRUE(r.delivered());
        EXPECT_EQ(r.result, z.wynik);
    }
    close(zawieszony);

    // It closes when asked, as ever.
    EXPECT_TRUE(messages::sendMessage(*uchwyt, komunikat(msg::CLOSE), std::chrono::seconds(30))
                    .delivered());
    EXPECT_EQ(worker.czekaj(std::chrono::seconds(30)), 0) << worker.err();
    EXPECT_EQ(worker.err().find("signal"), std::string::npos) << worker.err();
}

// ---------------------------------------------------------------------------------------------
// Hostile Optima data through every stage

namespace {

class WrogaOptima : public ImportNaSerwerze {
protected:
    void SetUp() override {
        przygotuj("logi-wrogie");
        if (IsSkipped()) return;
        const auto& o = optimaServer();
        nemro.sql(
            "insert into KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, SCIEZKA, LOGIN, HASLO, "
            "OPCJE, OPCJEIMPORTU, OPCJEAKTUALIZACJI, KATALOG1, OKRESANALIZY, WERSJAZRODLA, "
            "INFOBLOB) values (1, 'wrogie', :S, :K, :L, :H, 1, :O, :A, :D, -1, 1, "
            "'C_OPIS_TOWARU_DO=1')",
            {o.dataSource, o.dataSource, o.user, o.password,
             kTowary | kKontrahenci | kKontakty | kFaktury | kDokMag | kStany | kZdjecia | kOpisy,
             (1 << 16) | 1, logi});
    }

    // A column of the Nemro row that IMPEKSP links to the Optima id.
    std::string nemroTekst(const char* tabela, const char* klucz, int idTabeli, int idOptima,
                           const char* kolumna) {
        return tekst(fmt::format("select T.{} from {} T join IMPEKSP IE on IE.IDLICZ = T.{} and "
                                 "IE.IDTABELI = {} where IE.IDOUT = '{}'",
                                 kolumna, tabela, klucz, idTabeli, idOptima));
    }

    // Every text column of the row set to NULL.
    void tekstyNaNull(const std::string& tabela, const std::string& klucz, int id) {
        zem::odbc::Statement q(optima);
        q.setSql("select column_name from information_schema.columns where table_schema = 'cdn' "
                 "and table_name = lower(:T) and data_type in ('character varying', 'text', "
                 "'character')");
        q.setParam("T", tabela);
        std::vector<std::string> kolumny;
        for (q.open(); !q.eof(); q.next()) kolumny.push_back(q.field(size_t{0}).asString());
        q.close();
        ASSERT_FALSE(kolumny.empty()) << tabela;
        std::string sql = "update cdn." + tabela + " set ";
        for (size_t i = 0; i < kolumny.size(); ++i) sql += (i ? ", " : "") + kolumny[i] + " = NULL";
        zem::odbc::Statement u(optima);
        u.setSql(sql + " where " + klucz + " = " + std::to_string(id));
        u.execute();
    }

    // A row of nothing but NULLs (and its key) in every Optima table the stages read.
    void wierszeZNulli() {
        zem::odbc::Statement q(optima);
        q.setSql("select table_name from information_schema.tables where table_schema = 'cdn' "
                 "and table_type = 'BASE TABLE' and table_name <> 'zem_serverproperty'");
        std::vector<std::string> tabele;
        for (q.open(); !q.eof(); q.next()) tabele.push_back(q.field(size_t{0}).asString());
        q.close();
        for (const auto& t : tabele) {
            zem::odbc::Statement i(optima);
            i.setSql("insert into cdn." + t + " default values");
            try {
                i.execute();
            } catch (const std::exception&) {
                // A table whose key has no generator keeps no such row.
            }
        }
    }
};

} // namespace

TEST_F(WrogaOptima, HostileTextsNullsAndEdgeDatesReachNemroAsTheyAreAndNoStatementChanges) {
    const auto& wrogie = wrogieTeksty();
    OptimaBuilder b(optima);
    int mag = b.magazyn({{"Mag_Symbol", "MAG"}, {"Mag_Nazwa", "Główny"}});
    struct Wiersz {
        int mag, towar, kontrahent, osoba, faktura, pozycja;
    };
    std::vector<Wiersz> wiersze;
    for (size_t i = 0; i < wrogie.size(); ++i) {
        const std::string& h = wrogie[i];
        // As much of the text as the Optima column holds.
        auto c = [&](size_t n) { return Value(zem::cutChars(h, n)); };
        Wiersz w{};
        w.mag = b.magazyn({{"Mag_Symbol", fmt::format("W{}", i)}, {"Mag_Nazwa", c(255)}});
        w.towar = b.towar({{"Twr_Kod", fmt::format("H{}", i)},
                           {"Twr_Nazwa", c(1024)},
                           {"Twr_EAN", c(40)},
                           {"Twr_NumerKat", c(1024)},
                           {"Twr_Opis", h},
                           {"Twr_JM", c(20)},
                           {"Twr_SWW", c(20)}});
        b.cena(w.towar, 1, 10.0);
        b.ilosc(w.towar, w.mag, 2.0);
        w.kontrahent = b.kontrahent({{"Knt_Kod", fmt::format("H{}", i)},
                                     {"Knt_Nazwa1", c(255)},
                                     {"Knt_Nazwa2", c(255)},
                                     {"Knt_Ulica", c(255)},
                                     {"Knt_Miasto", c(255)},
                                     {"Knt_Opis", h},
                                     {"Knt_Email", c(255)},
                                     {"Knt_Telefon1", c(255)},
                                     {"Knt_NipE", c(20)}});
        w.osoba =
            b.osoba(w.kontrahent, {{"KnO_Nazwisko", zem::cutChars(fmt::format("{} {}", i, h), 255)},
                                   {"KnO_Tytul", c(255)},
                                   {"KnO_Ulica", c(255)},
                                   {"KnO_Email", c(255)}});
        w.faktura =
            b.dokument({{"TrN_PodID", w.kontrahent},
                        {"TrN_MagZrdId", mag},
                        {"TrN_NumerPelny", zem::cutChars(fmt::format("FA/{}/{}", i, h), 255)},
                        {"TrN_Opis", h},
                        {"TrN_PodNazwa1", c(255)},
                        {"TrN_PodUlica", c(255)}});
        w.pozycja = b.pozycja(w.faktura, {{"TrE_TwrId", w.towar},
                                          {"TrE_TwrNazwa", c(1024)},
                                          {"TrE_TwrOpis", h},
                                          {"TrE_Jm", c(20)}});
        b.wplata(w.faktura, 1.5, {}, {{"BZp_NumerPelny", c(255)}, {"BZp_Opis", h}});
        wiersze.push_back(w);
    }

    // Rows whose every text is NULL, and documents dated at the edges of the date scale.
    int pustyTowar = b.towar({{"Twr_Kod", "NULL1"}});
    b.cena(pustyTowar, 1, 1.0);
    b.ilosc(pustyTowar, mag, 1.0);
    tekstyNaNull("Towary", "Twr_TwrId", pustyTowar);
    int pustyKontrahent = b.kontrahent({{"Knt_Kod", "NULL1"}});
    tekstyNaNull("Kontrahenci", "Knt_KntId", pustyKontrahent);
    tekstyNaNull("KntOsoby", "KnO_KnOId", b.osoba(pustyKontrahent));
    tekstyNaNull("Magazyny", "Mag_MagId", b.magazyn({{"Mag_Symbol", "NULL1"}}));
    int pustaFaktura = b.dokument({{"TrN_PodID", wiersze[0].kontrahent}, {"TrN_MagZrdId", mag}});
    tekstyNaNull("TraNag", "TrN_TrNID", pustaFaktura);
    tekstyNaNull("TraElem", "TrE_TrEID", b.pozycja(pustaFaktura, {{"TrE_TwrId", pustyTowar}}));
    // The oldest date SQL Server keeps. (A document dated 9999 would make the removal of
    // invoices walk every month up to it, one statement each, for hours.)
    for (double dzien : {zem::encodeDateTime({1753, 1, 1, 0, 0, 0, 0})}) {
        Value d = Value::dateTime(dzien);
        int f = b.dokument({{"TrN_PodID", wiersze[0].kontrahent},
                            {"TrN_MagZrdId", mag},
                            {"TrN_DataDok", d},
                            {"TrN_DataWys", d},
                            {"TrN_DataOpe", d},
                            {"TrN_Termin", d}});
        b.pozycja(f, {{"TrE_TwrId", wiersze[0].towar}, {"TrE_DataDok", d}});
        int pz = b.dokument({{"TrN_TypDokumentu", 307},
                             {"TrN_PodID", wiersze[0].kontrahent},
                             {"TrN_MagZrdId", mag},
                             {"TrN_DataDok", d},
                             {"TrN_DataWys", d},
                             {"TrN_DataOpe", d}});
        b.pozycja(pz, {{"TrE_TwrId", wiersze[0].towar}, {"TrE_DataDok", d}});
    }
    wierszeZNulli();

    Proces p({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config", "1", "--mode", "550",
              "--worker", sciezkaWorkera()});
    ASSERT_EQ(p.czekaj(std::chrono::seconds(600)), 0) << p.out() << p.err();
    std::string out = p.out(), err = p.err();
    EXPECT_NE(out.find("Cały import zakończony pomyślnie!"), std::string::npos) << out;
    EXPECT_EQ(err.find("error: "), std::string::npos) << err;
    EXPECT_EQ(out.find("Wyjątek"), std::string::npos) << out;
    EXPECT_EQ(err.find("signal"), std::string::npos) << err;

    // The texts are in Nemro as Optima held them, in Windows-1250.
    for (size_t i = 0; i < wrogie.size(); ++i) {
        const std::string& h = wrogie[i];
        const Wiersz& w = wiersze[i];
        SCOPED_TRACE(fmt::format("text {}: {}", i, h.substr(0, 40)));
        EXPECT_EQ(nemroTekst("TOWARY", "IDTOWARU", 42, w.towar, "NAZWA"),
                  wWin1250(jednaLinia(zem::cutChars(h, 250))));
        EXPECT_EQ(nemroTekst("KONTRAHENT", "IDKONTRAHENTA", 25, w.kontrahent, "ADRES"),
                  wWin1250(zem::cutChars(h, 40)));
        EXPECT_EQ(nemroTekst("KONTAKTY", "IDKONTAKTU", 24, w.osoba, "STANOWISKO"),
                  wWin1250(zem::cutChars(h, 20)));
        EXPECT_EQ(
            zem::upperText(nemroTekst("KONTRAHENT", "IDKONTRAHENTA", 25, w.kontrahent, "SKROT")),
            fmt::format("H{}", i));
        EXPECT_EQ(tekst(fmt::format("select NAZWA from SLOWNIK where IDTYPU = 18 and "
                                    "INFOSTRING = 'W{}'",
                                    i)),
                  wWin1250(zem::upperText(zem::trim(zem::cutChars(h, 50)))));
        EXPECT_NE(nemroTekst("FAKHEAD", "IDFAKTURY", 4, w.faktura, "NUMER_STR"), "");
        EXPECT_NE(nemroTekst("FAKDETAIL", "IDPOZYCJI", 3, w.pozycja, "IDPOZYCJI"), "");
    }
    // Nothing a text said was done: every table is whole.
    EXPECT_EQ(liczba("select count(*) from KONTRAHENT"), static_cast<int>(wrogie.size()) + 1);
    EXPECT_EQ(liczba("select count(*) from PARAMETRY where NAME = 'C_KNF_SYSDBA_PASSWORD'"), 1);
    EXPECT_GE(liczba("select count(*) from TOWARY"), static_cast<int>(wrogie.size()) + 1);
    EXPECT_GE(liczba("select count(*) from SLOWNIK where IDTYPU = 18"),
              static_cast<int>(wrogie.size()) + 1);

    // A second run finds it all unchanged.
    Proces p2({sciezkaZemctl(), "run", "--nemro", nemro.name, "--config", "1", "--mode", "550",
               "--worker", sciezkaWorkera()});
    ASSERT_EQ(p2.czekaj(std::chrono::seconds(600)), 0) << p2.out() << p2.err();
    EXPECT_EQ(p2.err().find("error: "), std::string::npos) << p2.err();
}
