#include "optima/DMImportOptimaU.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "platform/base/CommandLine.h"

namespace zem {

namespace {

void otworz(odbc::Database& db, const std::string& zrodlo, const OpcjeOptima& o) {
    db.disconnect();
    db.dataSource = zrodlo;
    // An empty value removes its line, so that the driver's own default applies.
    db.setParam("USER NAME", o.Login);
    db.setParam("PASSWORD", o.Haslo);
    db.setParam("BLOB SIZE", "999");
    db.setParam("BLOBS TO CACHE", "65535");
    db.connect();
}

// A login that the Optima server refused: SQL Server says so with SQLSTATE 28000 ("Login failed
// for user"), PostgreSQL's driver only in its text.
bool odmowaLogowania(const odbc::Error& e) {
    if (e.sqlState().rfind("28", 0) == 0) return true;
    std::string tekst = e.what();
    for (char& c : tekst) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tekst.find("login failed") != std::string::npos ||
           tekst.find("authentication failed") != std::string::npos;
}

} // namespace

TDMImportOptima::TDMImportOptima()
    : dbOptima("dbOptima"), dbOptimaKonf("dbOptimaKonf"), quPytanie(dbOptima),
      quTowaryZdjeciaOpisy(dbOptima) {
    dbOptimaKonf.params = {"USER NAME=sa"};
    quPytanie.setSql("select * from CDN.Kontrahenci");
    quTowaryZdjeciaOpisy.setSql(ZapytanieZdjec({}, false));
}

TDMImportOptima::~TDMImportOptima() = default;

bool TDMImportOptima::Polacz(const OpcjeOptima& opcje) {
    opcje_ = opcje;
    try {
        otworz(dbOptima, opcje_.Serwer, opcje_);
        if (opcje_.JestSciezka) otworz(dbOptimaKonf, opcje_.Sciezka, opcje_);
    } catch (const odbc::Error& e) {
        if (WartoscParametru("SHOW") == "1")
            PokazBlad("Nie mogę nawiązać połączenia z serwerem baz danych Optima");
        if (!odmowaLogowania(e)) throw;
        // What supplies the login, never the password itself. An administrative command prints
        // the message whole, so the line goes after the driver's; a run reports its failed
        // start in one line of at most 250 characters, which the driver's message may fill, so
        // the line goes to standard error and the driver's exception on unchanged.
        std::string skad =
            opcje_.Login.empty()
                ? "No login was given: KONFIMPORT.LOGIN of the configuration is blank, so the "
                  "driver's default applied; set KONFIMPORT.LOGIN and KONFIMPORT.HASLO to a "
                  "login of the Optima server and its password."
                : fmt::format("The login \"{}\" and its password are KONFIMPORT.LOGIN and "
                              "KONFIMPORT.HASLO of the configuration; they must be a login of "
                              "the Optima server and its password.",
                              opcje_.Login);
        if (!JestParametr("ADMIN")) {
            fmt::print(stderr, "zemoptima: {}\n", skad);
            std::fflush(stderr);
            throw;
        }
        throw odbc::Error(fmt::format("{}\n{}", e.what(), skad), e.sqlState(), e.nativeCode());
    } catch (...) {
        if (WartoscParametru("SHOW") == "1")
            PokazBlad("Nie mogę nawiązać połączenia z serwerem baz danych Optima");
        throw;
    }
    return true;
}

void TDMImportOptima::PokazBlad(const std::string& tekst) {
    fmt::print(stderr, "Błąd!: {}\n", tekst);
    std::fflush(stderr);
}

void TDMImportOptima::attachNemro(fb::Database& bazaDanych, fb::Transaction* domyslnaTransakcja) {
    ibqKONFIMPORT.reset();
    ibqPytanie.reset();
    IBTransaction1 = std::make_unique<fb::Transaction>(
        bazaDanych, "IBTransaction1",
        std::vector<std::string>{"read_committed", "rec_version", "nowait"});
    ibqKONFIMPORT = std::make_unique<fb::Statement>(
        bazaDanych, domyslnaTransakcja ? *domyslnaTransakcja : *IBTransaction1);
    ibqKONFIMPORT->setSql("select * from KONFIMPORT WHERE IDKONFIMPORT = :aIDKONFIMPORT");
    ibqPytanie = std::make_unique<fb::Statement>(bazaDanych, *IBTransaction1);
}

std::string ZapytanieZdjec(const std::string& atrybutZdjecia, bool zgodnaNazwa) {
    std::vector<std::string> linie = {
        "SELECT TOP 500",
        "    RowNumber, Twr_TwrID,",
        "    Twr_Opis,",
        "    JestZdjecie,",
        "    DAB_Rozmiar,",
        "    DAB_RozmiarWartosci,",
        "    cast(DAB_Wartosc as image) as DAB_Wartosc,",
        "    DeA_Kod,",
        "    DATALENGTH(DAB_Wartosc) as RzeczywistaWielkosc,",
        "    CAST(Twr_Nazwa AS VARCHAR(255)) Twr_Nazwa, ",
        "    CAST(DAB_Nazwa AS VARCHAR(254)) DAB_Nazwa, ",
        "    CAST(DAB_NazwaPliku AS VARCHAR(254)) DAB_NazwaPliku, ",
        "    CAST(DeA_Nazwa AS VARCHAR(40)) DeA_Nazwa ",
        " FROM (",
        "  select",
        "    ROW_NUMBER() OVER (order by T.Twr_TwrId, A.TwA_TwAId) AS RowNumber,",
        "    T.Twr_TwrID,",
        "    T.Twr_Nazwa,",
        "    cast (T.Twr_Opis as text) Twr_Opis,",
        "    ISNULL(A.JestZdjecie, 0) as JestZdjecie,",
        "    A.DAB_Nazwa,",
        "    A.DAB_NazwaPliku,",
        "    A.DAB_Rozmiar,",
        "    A.DAB_RozmiarWartosci,",
        "    cast(A.DAB_Wartosc as image) as DAB_Wartosc,",
        "    A.DeA_Kod,",
        "    A.DeA_Nazwa",
        "  from CDN.Towary T WITH (nolock)",
        "  LEFT JOIN (",
        "    select",
        "      1 as JestZdjecie,",
        "      TA.TwA_TwrId,",
        "      TA.TwA_TwAId,",
        "      DB.DAB_Nazwa,",
        "      DB.DAB_NazwaPliku,",
        "      DB.DAB_Rozmiar,",
        "      DB.DAB_RozmiarWartosci,",
        "      cast(DB.DAB_Wartosc as image) as DAB_Wartosc,",
        "      DA.DeA_Kod,",
        "      DA.DeA_Nazwa",
        "    from CDN.TwrAtrybuty TA WITH (nolock)",
        "    left join CDN.Towary T1 WITH (nolock) on TA.TwA_TwrId = T1.Twr_TwrId",
        "    left JOIN CDN.DaneBinarne DB WITH (nolock) ON DB.DAB_DABID = TA.TwA_DABID",
        "    left JOIN CDN.DefAtrybuty DA WITH (nolock) ON DA.DeA_DeAId = TA.TwA_DeAId",
        "    where DA.DeA_Typ = 1",
    };
    // The attribute code is a value: it is bound, never written into the text.
    if (!atrybutZdjecia.empty()) linie.push_back("      and DA.DeA_Kod = :AtrybutZdjecia");
    if (zgodnaNazwa) linie.push_back("      and UPPER(DB.DAB_Nazwa) = UPPER(T1.Twr_Nazwa)");
    linie.insert(linie.end(), {"  ) A ON (T.Twr_TwrID = A.TwA_TwrId)", "  ) B",
                               "WHERE RowNumber > :RowNumber", "ORDER BY RowNumber"});
    std::string sql;
    for (const auto& l : linie) {
        if (!sql.empty()) sql += "\r\n";
        sql += l;
    }
    return sql;
}

} // namespace zem
