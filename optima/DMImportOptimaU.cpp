#include "optima/DMImportOptimaU.h"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "platform/base/CommandLine.h"

namespace zem {

namespace {

void otworz(odbc::Database &db, const std::string &zrodlo, const OpcjeOptima &o) {
    db.disconnect();
    db.dataSource = zrodlo;
    // An empty value removes its line, so that the driver's own default applies.
    db.setParam("USER NAME", o.Login);
    db.setParam("PASSWORD", o.Haslo);
    db.setParam("BLOB SIZE", "999");
    db.setParam("BLOBS TO CACHE", "65535");
    db.connect();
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

bool TDMImportOptima::Polacz(const OpcjeOptima &opcje) {
    opcje_ = opcje;
    try {
        otworz(dbOptima, opcje_.Serwer, opcje_);
        if (opcje_.JestSciezka) otworz(dbOptimaKonf, opcje_.Sciezka, opcje_);
    } catch (...) {
        if (WartoscParametru("SHOW") == "1")
            PokazBlad("Nie mogę nawiązać połączenia z serwerem baz danych Optima");
        throw;
    }
    return true;
}

void TDMImportOptima::PokazBlad(const std::string &tekst) {
    fmt::print(stderr, "Błąd!: {}\n", tekst);
    std::fflush(stderr);
}

void TDMImportOptima::attachNemro(fb::Database &bazaDanych, fb::Transaction *domyslnaTransakcja) {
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

std::string ZapytanieZdjec(const std::string &atrybutZdjecia, bool zgodnaNazwa) {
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
    if (!atrybutZdjecia.empty())
        linie.push_back("      and DA.DeA_Kod = :AtrybutZdjecia");
    if (zgodnaNazwa)
        linie.push_back("      and UPPER(DB.DAB_Nazwa) = UPPER(T1.Twr_Nazwa)");
    linie.insert(linie.end(), {"  ) A ON (T.Twr_TwrID = A.TwA_TwrId)", "  ) B",
                               "WHERE RowNumber > :RowNumber", "ORDER BY RowNumber"});
    std::string sql;
    for (const auto &l : linie) {
        if (!sql.empty())
            sql += "\r\n";
        sql += l;
    }
    return sql;
}

} // namespace zem
