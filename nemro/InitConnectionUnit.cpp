#include "nemro/InitConnectionUnit.h"

#include <unistd.h>

#include "platform/base/Settings.h"
#include "platform/base/Text.h"
#include "platform/base/Version.h"

namespace zem {

std::string InicjujPolaczenie(fb::Database& connection, const std::string& applicationName) {
    char host[256] = {0};
    std::string computer = gethostname(host, sizeof host - 1) == 0 ? host : "";
    std::string version = WersjaProgramu();
    std::string app = applicationName;
    if (app.empty()) {
        std::string p = programPath();
        app = p.substr(p.rfind('/') + 1);
        if (auto dot = app.rfind('.'); dot != std::string::npos && dot > 0) app.resize(dot);
    }
    int result = 0;
    std::string message;
    try {
        fb::Transaction t(connection, "InicjujPolaczenie");
        t.start();
        try {
            fb::Statement q(connection, t);
            q.setSql("select ORESULT, OMESSAGE from SP_INITCONNECTION(:AWERSJA, :AKOMPUTER, "
                     ":APROGRAM, 0)");
            q.setParam("AWERSJA", cutChars(version, 30));
            q.setParam("AKOMPUTER", cutChars(computer, 80));
            q.setParam("APROGRAM", cutChars(app, 80));
            q.open();
            if (!q.eof()) {
                result = q.field("ORESULT").asInt();
                message = q.field("OMESSAGE").asString();
            }
            q.close();
            t.commit();
        } catch (...) {
            try {
                t.rollback();
            } catch (...) {
            }
            return {};
        }
    } catch (...) {
        return {};
    }
    return result == -1 || result == 1 ? message : std::string();
}

} // namespace zem
