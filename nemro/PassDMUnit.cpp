#include "nemro/PassDMUnit.h"

#include "nemro/InitConnectionUnit.h"
#include "platform/base/Settings.h"
#include "platform/base/Text.h"

namespace zem {

std::string HasloPlanera() { return Settings::instance().get("HasloPlanera", "vudnex7305"); }

std::string DomyslneHasloSYSDBA() {
    return Settings::instance().get("DomyslneHasloSYSDBA", "qobzuvaln");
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
        if (trim(HasloSYSDBA).empty()) HasloSYSDBA = DomyslneHasloSYSDBA();
        IBQ.close();
        IBT.commit();
        IBDB.disconnect();
        return true;
    } catch (const std::exception& e) {
        HasloSYSDBA.clear();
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
