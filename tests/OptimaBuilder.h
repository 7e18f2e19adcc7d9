#pragma once

#include <map>
#include <string>

#include "platform/base/Text.h"
#include "platform/base/Value.h"
#include "platform/odbc/Odbc.h"

namespace zemtest {

// Puts Optima rows into a reference Optima database through the ODBC layer. Every row gets
// sensible values for the columns a test does not name; a test names only what it cares about:
//
//     OptimaBuilder b(db);
//     int mag = b.magazyn({{"Mag_Symbol", "MAG1"}});
//     int twr = b.towar({{"Twr_Stawka", 8.0}});
//     b.ilosc(twr, mag, 5);
//
// Column names are compared without regard to case; a NULL value (nullptr) stores NULL. Each
// method returns the key of the row it inserted; a key given among the columns is used as it is.
class OptimaBuilder {
public:
    struct NoCase {
        bool operator()(const std::string &a, const std::string &b) const {
            return zem::upperAscii(a) < zem::upperAscii(b);
        }
    };
    using Row = std::map<std::string, zem::Value, NoCase>;

    explicit OptimaBuilder(zem::odbc::Database &db) : db_(db) {}

    int magazyn(const Row &r = {});
    int grupa(const Row &r = {});
    int towar(const Row &r = {});
    // A price of the given price number, net and in PLN unless the row says otherwise.
    int cena(int twrId, int numer, double wartosc, const Row &r = {});
    // A stock row valid from yesterday.
    int ilosc(int twrId, int magId, double ilosc, const Row &r = {});
    // A stored file attached to the goods as a picture attribute (attribute "ZDJECIE" unless
    // DeA_Kod names another); the row's columns go to CDN.DaneBinarne. Returns DAB_DABID.
    int zdjecie(int twrId, const std::string &bytes, const Row &r = {});

    int formaPlatnosci(const Row &r = {});
    int kontrahent(const Row &r = {});
    int osoba(int kntId, const Row &r = {});
    int operatorOptimy(const Row &r = {});
    int definicja(const Row &r = {});

    // A trade or warehouse document (an invoice, type 302, unless the row says otherwise).
    int dokument(const Row &r = {});
    // A line of a document; its type follows the document's.
    int pozycja(int trnId, const Row &r = {});
    // A settlement of a document: the bank event of the document, a bank record and the
    // settlement between them. Returns BRK_BRKID.
    int wplata(int trnId, double kwota, const Row &zdarzenie = {}, const Row &zapis = {},
               const Row &rozliczenie = {});

    // The answer that SERVERPROPERTY(name) gives from now on.
    void serverProperty(const std::string &name, const std::string &value);

    // Any table: the defaults overridden by r; the key column gets the next free number unless r
    // gives it.
    int insert(const std::string &table, const std::string &key, Row defaults, const Row &r);

    static zem::Value today();

private:
    zem::odbc::Database &db_;
    std::map<std::string, int> nextKey_;
    std::map<int, zem::Value> typDokumentu_;
    int atrybutZdjecia_ = 0;
};

} // namespace zemtest
