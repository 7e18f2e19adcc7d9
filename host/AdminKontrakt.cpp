// What check proves before a first run. The stages say what they send and read (stages/
// Kontrakt.h); this file only asks the two databases whether they offer it.
#include "host/AdminKontrakt.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "engine/ImportCache.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "platform/base/Text.h"
#include "platform/firebird/Firebird.h"
#include "platform/odbc/Odbc.h"
#include "stages/Kontrakt.h"

namespace zem {

namespace {

// Line breaks become blanks first, then each run of blanks shrinks to one, so "a\r\n  b" gives "a
// b". The order matters, as a line break next to blanks must join their run. One leading blank can
// get through the loop; trim removes it. skrot relies on the single blanks.
std::string jednaLinia(std::string tekst) {
    for (char& c : tekst)
        if (c == '\r' || c == '\n') c = ' ';
    std::string w;
    for (char c : tekst)
        if (c != ' ' || w.empty() || w.back() != ' ') w += c;
    return trim(w);
}

// Whether a column of this kind gives the stage what it reads: a number stands for a date as days
// from 1899-12-30, as the program counts them.
bool czytelnaPozaSqlServerem(TOdczyt odczyt, Value::Kind k) {
    // Text is the widest of the typed readings: everything but binary data can be read as text.
    // Binary data in turn may also come from a text column.
    switch (odczyt) {
    case TOdczyt::Liczba:
        return k == Value::Kind::Int || k == Value::Kind::Float;
    case TOdczyt::Tekst:
        return k != Value::Kind::Bytes;
    case TOdczyt::Data:
        return k == Value::Kind::Stamp || k == Value::Kind::Int || k == Value::Kind::Float;
    case TOdczyt::Dane:
        return k == Value::Kind::Bytes || k == Value::Kind::Text;
    case TOdczyt::Dowolny:
        return true;
    }
    // Reached only by a value outside the enumeration; it counts as not readable.
    return false;
}

// What a declared parameter of a procedure takes, by its Firebird field type.
enum class Rodzaj { Liczba, Tekst, Data, Blob, Inny };

// Typ groups the field types for the comparison with a value. Typ0 keeps the raw type number,
// because przyjmuje must tell the floating types from the whole ones within the group Liczba.
struct Parametr {
    std::string Nazwa;
    Rodzaj Typ = Rodzaj::Inny;
    short Skala = 0;
    short Typ0 = 0;
    short PodTyp = 0;
    std::string Opis; // the type as Firebird would name it
};

// Both lists keep the declared order, which Dowod::procedura needs for calls that pass their
// inputs by position.
struct Procedura {
    std::vector<Parametr> Wejscia;
    std::vector<Parametr> Wyjscia;
};

// A type that is not in the table keeps the kind Inny and a description such as "type 99".
// przyjmuje then accepts nothing but NULL for it, so an unknown type shows up as a finding and
// does not pass unnoticed.
Parametr parametr(std::string nazwa, int typ, int podTyp, int skala, int dlugosc) {
    struct Typ {
        int numer;
        Rodzaj rodzaj;
        const char* opis;
    };
    static const Typ kTypy[] = {
        {7, Rodzaj::Liczba, "SMALLINT"},
        {8, Rodzaj::Liczba, "INTEGER"},
        {16, Rodzaj::Liczba, "BIGINT"},
        {10, Rodzaj::Liczba, "FLOAT"},
        {27, Rodzaj::Liczba, "DOUBLE PRECISION"},
        {14, Rodzaj::Tekst, "CHAR({})"},
        {37, Rodzaj::Tekst, "VARCHAR({})"},
        {12, Rodzaj::Data, "DATE"},
        {13, Rodzaj::Data, "TIME"},
        {35, Rodzaj::Data, "TIMESTAMP"},
        {261, Rodzaj::Blob, "BLOB"},
    };
    Parametr p{std::move(nazwa),           Rodzaj::Inny,
               static_cast<short>(skala),  static_cast<short>(typ),
               static_cast<short>(podTyp), fmt::format("type {}", typ)};
    for (const auto& t : kTypy)
        if (t.numer == typ) {
            p.Typ = t.rodzaj;
            // The pattern is chosen at run time, so fmt::runtime is needed. Type 37 with length 40
            // gives "VARCHAR(40)"; patterns without braces ignore the length.
            p.Opis = fmt::format(fmt::runtime(t.opis), dlugosc);
        }
    // Whole-number types with a scale are Firebird's NUMERIC and DECIMAL.
    if (skala != 0 && (typ == 7 || typ == 8 || typ == 16)) p.Opis = "NUMERIC";
    // Only the description changes here; a text blob keeps the kind Blob, which takes both text
    // and binary data.
    if (typ == 261 && podTyp == 1) p.Opis = "BLOB SUB_TYPE TEXT";
    return p;
}

// Every procedure of the database with its parameters in their declared order: two reads of
// the system tables for the whole check.
std::map<std::string, Procedura> proceduryNemro(TDMZem& dm) {
    // A read-only transaction of its own: it sees committed data only and does not wait for locks.
    // It must be started before the first open and is committed once both reads are done.
    fb::Transaction tr(dm.BazaDanych, "Admin", {"read_committed", "rec_version", "nowait", "read"});
    fb::Statement q(dm.BazaDanych, tr);
    tr.start();
    std::map<std::string, Procedura> wynik;
    q.setSql("select trim(RDB$PROCEDURE_NAME) as NAZWA from RDB$PROCEDURES");
    // Naming the entry is enough to create it. A procedure without parameters has no row in the
    // second read, and without this one it would be reported as missing.
    for (q.open(); !q.eof(); q.next()) wynik[q.field("NAZWA").asString()];
    q.close();
    // The system tables pad names with blanks, hence trim. The character length is preferred
    // because the field length counts bytes: a VARCHAR(40) in UTF8 has a field length of 160. The
    // ordering by parameter number gives the lists their declared order.
    q.setSql("select trim(p.RDB$PROCEDURE_NAME) as PROC, trim(p.RDB$PARAMETER_NAME) as NAZWA, "
             "p.RDB$PARAMETER_TYPE as WYJSCIE, f.RDB$FIELD_TYPE as TYP, "
             "f.RDB$FIELD_SUB_TYPE as PODTYP, f.RDB$FIELD_SCALE as SKALA, "
             "coalesce(f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_LENGTH) as DLUGOSC "
             "from RDB$PROCEDURE_PARAMETERS p "
             "left join RDB$FIELDS f on f.RDB$FIELD_NAME = p.RDB$FIELD_SOURCE "
             "order by p.RDB$PROCEDURE_NAME, p.RDB$PARAMETER_TYPE, p.RDB$PARAMETER_NUMBER");
    for (q.open(); !q.eof(); q.next()) {
        // Parameter type 1 marks an output and 0 an input. As the rows come sorted, appending each
        // one to its list keeps the positions.
        auto& proc = wynik[q.field("PROC").asString()];
        auto p =
            parametr(q.field("NAZWA").asString(), q.field("TYP").asInt(), q.field("PODTYP").asInt(),
                     q.field("SKALA").asInt(), q.field("DLUGOSC").asInt());
        (q.field("WYJSCIE").asInt() == 1 ? proc.Wyjscia : proc.Wejscia).push_back(std::move(p));
    }
    q.close();
    tr.commit();
    return wynik;
}

// Whole numbers and fractions share one wording, so a fraction sent to an INTEGER input is
// reported as "is INTEGER, the program sends a number".
const char* nazwaWartosci(Value::Kind k) {
    switch (k) {
    case Value::Kind::Int:
    case Value::Kind::Float:
        return "a number";
    case Value::Kind::Text:
        return "a text";
    case Value::Kind::Stamp:
        return "a date";
    case Value::Kind::Bytes:
        return "binary data";
    case Value::Kind::Null:
        break;
    }
    return "NULL";
}

// Whether an input of this type takes a value of this kind as the program means it: a number
// is no text, a text no number or date, a fraction no whole number.
bool przyjmuje(const Parametr& p, Value::Kind k) {
    // NULL fits every type, so an input sent as NULL is checked by name only. A whole number fits
    // every numeric type. A fraction needs a scale or a floating type: 1.25 fits a NUMERIC with
    // scale -2 or a DOUBLE PRECISION, but not a BIGINT.
    switch (k) {
    case Value::Kind::Null:
        return true;
    case Value::Kind::Int:
        return p.Typ == Rodzaj::Liczba;
    case Value::Kind::Float:
        return p.Typ == Rodzaj::Liczba && (p.Skala != 0 || p.Typ0 == 10 || p.Typ0 == 27);
    case Value::Kind::Text:
        return p.Typ == Rodzaj::Tekst || p.Typ == Rodzaj::Blob;
    case Value::Kind::Stamp:
        return p.Typ == Rodzaj::Data;
    case Value::Kind::Bytes:
        return p.Typ == Rodzaj::Blob;
    }
    return false;
}

// The name must match exactly, letter case included. The pointer leads into `lista` and is valid
// only as long as that list is unchanged; null means that there is no such parameter.
const Parametr* znajdz(const std::vector<Parametr>& lista, std::string_view nazwa) {
    for (const auto& p : lista)
        if (p.Nazwa == nazwa) return &p;
    return nullptr;
}

// Collects findings and does not stop at the first one, so a single check shows everything that is
// missing. A refused statement is a finding too, not an exception for the caller.
class Dowod {
public:
    std::vector<TUstalenie> Ustalenia;

    void dodaj(std::string obiekt, std::string problem, const std::string& etap) {
        TUstalenie u{std::move(obiekt), std::move(problem), etap};
        // Several steps can come across the same gap. A finding equal to one already held is
        // dropped, and the first keeps its place in the order.
        if (std::find(Ustalenia.begin(), Ustalenia.end(), u) == Ustalenia.end())
            Ustalenia.push_back(std::move(u));
    }

    void procedura(const std::map<std::string, Procedura>& nemro, const TProceduraNemro& p,
                   const std::string& etap) {
        const std::string obiekt = "Nemro procedure " + p.Nazwa;
        auto it = nemro.find(p.Nazwa);
        if (it == nemro.end()) return dodaj(obiekt, "is missing", etap);
        const auto& zadeklarowane = it->second.Wejscia;
        // Stays true only while the names sent and the names declared agree. An input of the wrong
        // type does not change it, as the name is still there. When it is false the lists may
        // differ in length, so comparing them by index would not be valid.
        bool wszystkie = true;
        for (const auto& w : p.Wejscia) {
            const Parametr* d = znajdz(zadeklarowane, w.Nazwa);
            if (!d) {
                dodaj(obiekt, fmt::format("has no input {}", w.Nazwa), etap);
                wszystkie = false;
            } else if (!przyjmuje(*d, w.Wartosc.kind())) {
                dodaj(obiekt,
                      fmt::format("input {} is {}, the program sends {}", w.Nazwa, d->Opis,
                                  nazwaWartosci(w.Wartosc.kind())),
                      etap);
            }
        }
        // A call by position must supply every declared input in order. A call by name is not held
        // to the order, and declared inputs it leaves out are not reported.
        if (!p.PoNazwie) {
            for (const auto& d : zadeklarowane)
                if (std::none_of(p.Wejscia.begin(), p.Wejscia.end(),
                                 [&](const TWejscie& w) { return w.Nazwa == d.Nazwa; })) {
                    dodaj(obiekt,
                          fmt::format("has input {}, which the program does not send", d.Nazwa),
                          etap);
                    wszystkie = false;
                }
            // Positions matter only once the names agree; otherwise every later one would differ.
            if (wszystkie)
                for (size_t i = 0; i < p.Wejscia.size(); ++i)
                    if (zadeklarowane[i].Nazwa != p.Wejscia[i].Nazwa) {
                        // Positions count from 1. If A, B, C are declared and A, C, B are sent,
                        // the finding is "has input B at position 2, the program sends C there".
                        dodaj(obiekt,
                              fmt::format("has input {} at position {}, the program sends {} there",
                                          zadeklarowane[i].Nazwa, i + 1, p.Wejscia[i].Nazwa),
                              etap);
                        // One misplaced input shifts others as well, so only the first difference
                        // is reported.
                        break;
                    }
        }
        // Outputs are looked up by name alone; outputs the program does not read are no finding.
        for (const auto& w : p.Wyjscia)
            if (!znajdz(it->second.Wyjscia, w))
                dodaj(obiekt, fmt::format("has no output {}", w), etap);
    }

    void hak(const std::map<std::string, Procedura>& nemro, std::string_view sufiks,
             const std::string& etap) {
        // A suffix X stands for two procedures, SP_ON_BEFORE_IX and SP_ON_AFTER_IX, and both have
        // to exist. The 0 given for AIDKONFIMPORT only supplies the kind of value: the declared
        // input must be numeric.
        for (const char* rodzaj : {"BEFORE", "AFTER"})
            procedura(nemro,
                      {fmt::format("SP_ON_{}_I{}", rodzaj, sufiks),
                       {{"AIDKONFIMPORT", 0}},
                       {"ORESULT", "OMESSAGE"}},
                      etap);
    }

    // Preparing is enough for Firebird to resolve every table, column and procedure.
    void zapytanieNemro(fb::Database& db, fb::Transaction& tr, const std::string& sql,
                        const std::string& etap) {
        // The caller must have started `tr`. The statement is prepared but never executed, so even
        // one that writes changes no data.
        fb::Statement q(db, tr);
        try {
            q.setSql(sql);
            q.prepare();
        } catch (const std::exception& e) {
            std::string tekst = e.what();
            // Firebird puts the name on the line after "Column unknown", which \s+ steps over, so
            // the search runs on the message as it came. The expression is static because building
            // it for every refused statement would be costly.
            static const std::regex kNieznany(R"((Column|Table|Procedure) unknown\s+(\S+))");
            std::smatch m;
            if (std::regex_search(tekst, m, kNieznany))
                return dodaj(fmt::format("Nemro {} {}",
                                         m[1].str() == "Column"  ? "column"
                                         : m[1].str() == "Table" ? "table"
                                                                 : "procedure",
                                         m[2].str()),
                             "is missing", etap);
            // Any other refusal, such as a syntax error, is reported with the whole message,
            // because no single object can be named for it.
            dodaj("Nemro statement \"" + skrot(sql) + "\"", "is refused: " + jednaLinia(tekst),
                  etap);
        }
    }

    void zapytanieOptimy(odbc::Database& db, const TZapytanieOptimy& z, const std::string& etap) {
        odbc::Statement q(db);
        std::vector<odbc::Statement::Column> kolumny;
        try {
            q.setSql(z.Sql);
            // Parameters the statement text does not mention are skipped, so a list of values may
            // hold more than this statement uses.
            for (const auto& [nazwa, wartosc] : z.Parametry)
                if (q.hasParam(nazwa)) q.setParam(nazwa, wartosc);
            kolumny = q.describe();
        } catch (const odbc::Error& e) {
            // Only odbc::Error carries the SQL state that odmowa looks at, so it is handled apart
            // from the other exceptions.
            return odmowa(e, z.Sql, etap);
        } catch (const std::exception& e) {
            return dodaj("Optima statement \"" + skrot(z.Sql) + "\"",
                         "is refused: " + jednaLinia(e.what()), etap);
        }
        for (const auto& k : z.Kolumny) {
            // Letter case is ignored because servers differ in it: PostgreSQL, for one, folds
            // unquoted names to lower case.
            auto it = std::find_if(kolumny.begin(), kolumny.end(), [&](const auto& c) {
                return upperAscii(c.name) == upperAscii(k.Nazwa);
            });
            const std::string obiekt = std::string("Optima column ") + k.Nazwa;
            if (it == kolumny.end()) {
                dodaj(obiekt, "is missing from the result of \"" + skrot(z.Sql) + "\"", etap);
                // Without the column there is no type to compare, so the next one is taken.
                continue;
            }
            const Value::Kind jest = odbc::Statement::readsAs(it->sqlType);
            if (!KolumnaCzytelna(k.Odczyt, jest, db.dbmsName())) {
                std::string problem =
                    fmt::format("is {} (ODBC type {}), the stage reads {}", nazwaWartosci(jest),
                                it->sqlType, nazwaOdczytu(k.Odczyt));
                // This can be true only on SQL Server, as elsewhere KolumnaCzytelna would have
                // accepted the number. The added text gives the reason: the program counts days
                // from 1899-12-30, so the same number would mean a date two days off.
                if (k.Odczyt == TOdczyt::Data && czytelnaPozaSqlServerem(k.Odczyt, jest))
                    problem += " (SQL Server counts a number as days from 1900-01-01)";
                dodaj(obiekt, std::move(problem), etap);
            }
        }
    }

private:
    // The statement as a finding names it: by its main table, the first one it reads outside
    // parentheses (a subquery's table would mislead), else the first one it reads at all.
    static std::string skrot(const std::string& sql) {
        const std::string s = jednaLinia(sql);
        // The first pass looks only outside parentheses: "select A, (select max(B) from C) from D
        // where ..." gives "... FROM D ...". If the outer FROM is followed by a subquery, that
        // pass finds nothing, and the second one accepts a table at any depth.
        for (bool tylkoZewnetrzne : {true, false}) {
            int glebokosc = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                if (s[i] == '(') ++glebokosc;
                if (s[i] == ')') --glebokosc;
                // FROM counts only as a word of its own, with a blank before and after it, so a
                // column such as DATE_FROM is passed over. The single blanks made by jednaLinia
                // keep this test simple.
                if ((tylkoZewnetrzne && glebokosc != 0) || (i > 0 && s[i - 1] != ' ') ||
                    upperAscii(s.substr(i, 5)) != "FROM ")
                    continue;
                size_t od = s.find_first_not_of(' ', i + 5);
                if (od == std::string::npos || s[od] == '(') continue;
                // The name ends at the next blank or opening parenthesis. When neither follows,
                // the count becomes very large and substr takes the rest of the statement.
                return "... FROM " + s.substr(od, s.find_first_of(" (", od) - od) + " ...";
            }
        }
        // A statement with no table is named by its first 60 characters.
        return s.size() > 60 ? s.substr(0, 60) + "..." : s;
    }

    void odmowa(const odbc::Error& e, const std::string& sql, const std::string& etap) {
        const std::string tekst = jednaLinia(e.what());
        // SQL Server: 42S22 "Invalid column name 'X'"; PostgreSQL: 42703 "column x does not
        // exist". A column the statement names and the table lacks is named as the column.
        static const std::regex kKolumna(
            R"re(Invalid column name '([^']+)'|column "?([A-Za-z0-9_.]+)"? does not exist)re",
            std::regex::icase);
        std::smatch m;
        // The state says that a column is unknown and the text says which one. Both must fit;
        // otherwise the whole message is reported below.
        if ((e.sqlState() == "42S22" || e.sqlState() == "42703") &&
            std::regex_search(tekst, m, kKolumna)) {
            // Which group matched depends on the server: the first is SQL Server's form, the
            // second PostgreSQL's. A qualifier is cut off at the last dot, so "t.kod" is reported
            // as "kod".
            std::string kolumna = m[1].matched ? m[1].str() : m[2].str();
            if (auto kropka = kolumna.rfind('.'); kropka != std::string::npos)
                kolumna = kolumna.substr(kropka + 1);
            return dodaj("Optima column " + kolumna,
                         "is missing (\"" + skrot(sql) + "\" is refused)", etap);
        }
        dodaj("Optima statement \"" + skrot(sql) + "\"", "is refused: " + tekst, etap);
    }

    // Uses the same words as nazwaWartosci, so that both halves of a finding compare like with
    // like.
    static const char* nazwaOdczytu(TOdczyt odczyt) {
        switch (odczyt) {
        case TOdczyt::Liczba:
            return "a number";
        case TOdczyt::Tekst:
            return "a text";
        case TOdczyt::Data:
            return "a date";
        case TOdczyt::Dane:
            return "binary data";
        case TOdczyt::Dowolny:
            break;
        }
        return "any value";
    }
};

} // namespace

bool KolumnaCzytelna(TOdczyt odczyt, Value::Kind jest, std::string_view dbmsName) {
    // On SQL Server a date must come from a real date column. For other servers and other readings
    // the general rule holds, which also takes a number as a date.
    if (dbmsName == odbc::kSqlServer && odczyt == TOdczyt::Data) return jest == Value::Kind::Stamp;
    return czytelnaPozaSqlServerem(odczyt, jest);
}

std::vector<TUstalenie> SprawdzKontrakt(TDMZem& dm, odbc::Database& firma,
                                        odbc::Database& konfiguracja, const TOpcjeGImp& o,
                                        int wersjaSerwera, const TMagazyny& magazyny) {
    Dowod d;
    // The procedures are read once, before the loop, and serve all steps. Exceptions from this
    // read or from building the contract are not caught here; they pass to WypiszDowod.
    const auto nemro = proceduryNemro(dm);
    // One read-only transaction serves all the Nemro statements, which are only prepared in it. It
    // has to be started before the loop and stay open until the loop ends.
    fb::Transaction tr(dm.BazaDanych, "Admin", {"read_committed", "rec_version", "nowait", "read"});
    tr.start();
    // Each step is checked against both databases before the next one, so the findings follow the
    // order of the steps.
    for (const auto& etap : KontraktPrzebiegu(dm, o, wersjaSerwera, magazyny)) {
        for (const auto& p : etap.Procedury) d.procedura(nemro, p, etap.Etap);
        for (std::string_view sufiks : etap.SufiksyHakow) d.hak(nemro, sufiks, etap.Etap);
        for (const auto& sql : etap.ZapytaniaNemro)
            d.zapytanieNemro(dm.BazaDanych, tr, sql, etap.Etap);
        for (const auto& z : etap.ZapytaniaOptimy)
            d.zapytanieOptimy(z.Konfiguracyjna ? konfiguracja : firma, z, etap.Etap);
    }
    tr.commit();
    return d.Ustalenia;
}

// One record is one line: the type, then a tab and name=value for each field.
void WypiszRekord(std::ostream& out, std::string_view typ,
                  std::initializer_list<std::pair<std::string_view, std::string>> pola) {
    out << typ;
    for (const auto& [nazwa, wartosc] : pola) {
        // Tabs and line breaks in a value become blanks, or one value could look like another
        // field or another record. An equals sign is kept, so the name of a field ends at the
        // first one.
        std::string w = wartosc;
        for (char& c : w)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        out << '\t' << nazwa << '=' << w;
    }
    out << '\n';
}

int WypiszDowod(TDMZem& dm, odbc::Database& firma, odbc::Database& konfiguracja,
                const TOpcjeGImp& o, const std::string& produkt, const TMagazyny& magazyny,
                std::ostream& rekordy) {
    // The steady clock is used because a change of the system time would falsify a measured
    // duration.
    const auto start = std::chrono::steady_clock::now();
    std::vector<TUstalenie> ustalenia;
    // An unknown version reads as an old server, as the run takes it.
    int wersja = WersjaSerweraSQL(produkt);
    if (wersja == 0) wersja = 2;
    try {
        ustalenia = SprawdzKontrakt(dm, firma, konfiguracja, o, wersja, magazyny);
    } catch (const std::exception& e) {
        // A proof that breaks off counts as one finding, so the check cannot end with 0. Findings
        // made before the exception are lost with it, as the list is handed over only when
        // SprawdzKontrakt returns.
        ustalenia.push_back({"the contract", "cannot be proven: " + jednaLinia(e.what()), "check"});
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The text shows tenths of a second, so 1234 ms reads as 1.2 s; the record below keeps the
    // milliseconds.
    std::cout << fmt::format("\nContract of the selected stages (proven in {:.1f} s)\n",
                             static_cast<double>(ms) / 1000.0);
    if (ustalenia.empty())
        std::cout
            << "  every procedure, hook, table, column and statement the run needs is there\n";
    for (const auto& u : ustalenia) {
        std::cout << "  - " << u.Obiekt << ": " << u.Problem << " (needed by " << u.Etap << ")\n";
        WypiszRekord(rekordy, "finding",
                     {{"object", u.Obiekt}, {"problem", u.Problem}, {"stage", u.Etap}});
    }
    // Written even when there are no findings, so a reader of the records can tell a proof that
    // found nothing from one that was not reached.
    WypiszRekord(rekordy, "contract",
                 {{"findings", std::to_string(ustalenia.size())}, {"ms", std::to_string(ms)}});
    return static_cast<int>(ustalenia.size());
}

} // namespace zem
