#pragma once

#include <memory>
#include <string>

#include "platform/firebird/Firebird.h"
#include "platform/odbc/Odbc.h"

namespace zem {

// What the Optima connection takes from a run's options. The options record of a run
// (TOpcjeGImp) carries these fields under the same names; Polacz accepts it directly.
struct OpcjeOptima {
    std::string Serwer;       // data source of the company database
    std::string Sciezka;      // data source of the configuration database
    bool JestSciezka = false; // Sciezka was not blank: the configuration database is used
    std::string Login;        // SQL Server user of both databases
    std::string Haslo;        // and its password
};

// The Optima data module: the connections to Optima's company and configuration databases and
// the queries shared through it, plus the few Nemro components that live beside them. One
// instance lives for the whole process.
//
// The original platform adjusted its engine's registry settings before each connection and
// patched the 32-bit free-disk-space query; neither exists for ODBC on Linux, so the data
// sources are plain ODBC data sources and BLOB values always arrive whole.
class TDMImportOptima {
public:
    TDMImportOptima();
    TDMImportOptima(const TDMImportOptima&) = delete;
    TDMImportOptima& operator=(const TDMImportOptima&) = delete;

    // Opens dbOptima on the data source Serwer and, when JestSciezka, dbOptimaKonf on Sciezka,
    // both with Login and Haslo. A connection that is open is closed and opened anew. Never
    // returns false: a failure leaves by the driver's exception. Of a refused login, the
    // administrator also learns that KONFIMPORT.LOGIN and HASLO supply it: on a line after the
    // driver's message in an administrative command (-ADMIN), on standard error in a run.
    bool Polacz(const OpcjeOptima& opcje);
    template <class Opcje> bool Polacz(const Opcje& opcje) {
        return Polacz(
            OpcjeOptima{opcje.Serwer, opcje.Sciezka, opcje.JestSciezka, opcje.Login, opcje.Haslo});
    }

    // Tells the person at the machine about an error (a line on standard error).
    virtual void PokazBlad(const std::string& tekst);

    // Creates the Nemro components on the Nemro data module's connection: IBTransaction1,
    // ibqPytanie in it, and ibqKONFIMPORT in the module's default transaction (IBTransaction1
    // when none is given).
    void attachNemro(fb::Database& bazaDanych, fb::Transaction* domyslnaTransakcja = nullptr);

    virtual ~TDMImportOptima();

    odbc::Database dbOptima;
    odbc::Database dbOptimaKonf;
    odbc::Statement quPytanie;
    odbc::Statement quTowaryZdjeciaOpisy;

    std::unique_ptr<fb::Transaction> IBTransaction1;
    std::unique_ptr<fb::Statement> ibqKONFIMPORT;
    std::unique_ptr<fb::Statement> ibqPytanie;

private:
    OpcjeOptima opcje_;
};

// The paged statement of goods pictures and descriptions (rows after :RowNumber, 500 at a
// time). With an attribute code the pictures are limited to that attribute, bound as
// :AtrybutZdjecia; with zgodnaNazwa only files named like their goods count.
std::string ZapytanieZdjec(const std::string& atrybutZdjecia, bool zgodnaNazwa);

} // namespace zem
