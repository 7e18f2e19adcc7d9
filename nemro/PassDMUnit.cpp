#include "nemro/PassDMUnit.h"

#include "nemro/InitConnectionUnit.h"
#include "platform/base/Settings.h"
#include "platform/base/Text.h"

namespace zem {

std::string HasloPlanera() {
    return Settings::instance().get("HasloPlanera", "vudnex7305");
}

std::string DomyslneHasloSYSDBA() {
    return Settings::instance().get("DomyslneHasloSYSDBA", "qobzuvaln");
}

namespace {

// isc_login: "Your user name and password are not defined ...": the server refused the login.
constexpr long kOdmowaLogowania = 335544472;

} // namespace

std::string WskazowkaPlanera(long kodBledu) {
    if (kodBledu != kOdmowaLogowania) return {};
    return "\nThe password of the Nemro user \"planer\" is " +
           Settings::instance().origin("HasloPlanera") +
           "; it must be the password that user has on the Firebird server.";
}

std::string WskazowkaSYSDBA(long kodBledu) {
    if (kodBledu != kOdmowaLogowania) return {};
    switch (TPassDM::instance().ZrodloHasla) {
    case TPassDM::Zrodlo::Parametry:
        return "\nThe SYSDBA password is the one this database stores in PARAMETRY (NAME "
               "C_KNF_SYSDBA_PASSWORD, IDREPKOPIE of this copy); it must be the server's SYSDBA "
               "password.";
    case TPassDM::Zrodlo::Ustawienie:
        return "\nThe SYSDBA password is " + Settings::instance().origin("DomyslneHasloSYSDBA") +
               ", used since PARAMETRY holds no C_KNF_SYSDBA_PASSWORD for this copy of the "
               "database; store the server's SYSDBA password there, or set it.";
    case TPassDM::Zrodlo::Brak:
        break;
    }
    return {};
}

TPassDM& TPassDM::instance() {
    static TPassDM dm;
    return dm;
}

TPassDM::TPassDM() : IBT(IBDB, "IBT"), IBQ(IBDB, IBT) {
    IBQ.setSql("select P.WARTSTRING from PARAMETRY P where P.NAME = 'C_KNF_SYSDBA_PASSWORD' "
               "and P.IDREPKOPIE = GEN_ID(BAZA_NR, 0)");
}

void TPassDM::reset() {
    HasloSYSDBA.clear();
    OpisBledu.clear();
    KodBledu = 0;
    ZrodloHasla = Zrodlo::Brak;
}

bool TPassDM::PobierzHaslo(const std::string& host, const std::string& pathAndFile) {
    if (!HasloSYSDBA.empty()) return true;
    try {
        IBDB.databaseName =
            host.find(':') != std::string::npos ? host + pathAndFile : host + ":" + pathAndFile;
        IBDB.params = {"user_name=planer", "password=" + HasloPlanera(), "lc_ctype=WIN1250"};
        IBDB.connect();
        InicjujPolaczenie(IBDB, "NEMRO Zem - CONFIG");
        IBT.start();
        IBQ.open();
        if (!IBQ.eof()) HasloSYSDBA = IBQ.field(size_t{0}).asString();
        ZrodloHasla = Zrodlo::Parametry;
        if (trim(HasloSYSDBA).empty()) {
            HasloSYSDBA = DomyslneHasloSYSDBA();
            ZrodloHasla = Zrodlo::Ustawienie;
        }
        IBQ.close();
        IBT.commit();
        IBDB.disconnect();
        return true;
    } catch (const std::exception& e) {
        HasloSYSDBA.clear();
        ZrodloHasla = Zrodlo::Brak;
        OpisBledu = e.what();
        auto* fe = dynamic_cast<const fb::Error*>(&e);
        KodBledu = fe ? fe->gdsCode() : 0;
        try {
            IBDB.disconnect();
        } catch (...) {
        }
        return false;
    }
}

} // namespace zem
