#include "host/AdminNemro.h"

#include "platform/base/Text.h"

namespace zem {

std::string nazwaNemro() {
    const auto& n = nazwaBazyNemro();
    return n.host + n.path + n.file;
}

std::string jednaLinia(std::string tekst) {
    std::string w;
    w.reserve(tekst.size());
    for (size_t i = 0; i < tekst.size(); ++i) {
        char c = tekst[i];
        if (c == '\r' && i + 1 < tekst.size() && tekst[i + 1] == '\n') ++i; // a CR LF is one break
        w += c == '\r' || c == '\n' ? ' ' : c;
    }
    return trim(w);
}

OdczytNemro::OdczytNemro(TDMZem& dm, const char* nazwa)
    : tr(dm.BazaDanych, nazwa, {"read_committed", "rec_version", "nowait", "read"}),
      q(dm.BazaDanych, tr) {
    tr.start();
}

OdczytNemro::~OdczytNemro() {
    q.close();
    if (tr.active()) {
        try {
            tr.commit();
        } catch (...) {
        }
    }
}

} // namespace zem
