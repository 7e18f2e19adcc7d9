#include "tools/zemctl/Json.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace zemctl {

namespace {

// The length of the UTF-8 sequence at p, 0 when it is not one (overlong forms, surrogates and
// code points above U+10FFFF included).
size_t dlugoscUtf8(std::string_view s, size_t p) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(p);
    size_t n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, min = 0x80, cp = c & 0x1Fu;
    else if ((c & 0xF0) == 0xE0)
        n = 3, min = 0x800, cp = c & 0x0Fu;
    else if ((c & 0xF8) == 0xF0)
        n = 4, min = 0x10000, cp = c & 0x07u;
    else
        return 0;
    if (p + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(p + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(p + i) & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string czasIso() {
    auto t = std::chrono::system_clock::now();
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[40], strefa[8];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::strftime(strefa, sizeof strefa, "%z", &tm);
    std::string z = strefa;
    if (z.size() == 5) z.insert(3, ":");
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    return fmt::format("{}.{:03}{}", buf, ms, z);
}

} // namespace

std::string jsonTekst(std::string_view t) {
    std::string o = "\"";
    for (size_t p = 0; p < t.size();) {
        unsigned char c = static_cast<unsigned char>(t[p]);
        switch (c) {
        case '"':
            o += "\\\"";
            ++p;
            continue;
        case '\\':
            o += "\\\\";
            ++p;
            continue;
        case '\n':
            o += "\\n";
            ++p;
            continue;
        case '\r':
            o += "\\r";
            ++p;
            continue;
        case '\t':
            o += "\\t";
            ++p;
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            o += fmt::format("\\u{:04x}", c);
            ++p;
            continue;
        }
        size_t n = dlugoscUtf8(t, p);
        if (n == 0) {
            o += "\xEF\xBF\xBD";
            ++p;
        } else {
            o.append(t.substr(p, n));
            p += n;
        }
    }
    return o + "\"";
}

void JsonLines::wiersz(const char* typ, const std::string& pola) {
    std::string linia = fmt::format("{{\"type\":\"{}\",\"time\":\"{}\"{}{}}}\n", typ, czasIso(),
                                    pola.empty() ? "" : ",", pola);
    std::fputs(linia.c_str(), out_);
    std::fflush(out_);
}

void JsonLines::start(int konfiguracja, const std::string& nemro, const std::string& dziennik) {
    wiersz("start", fmt::format("\"config\":{},\"nemro\":{},\"journal\":{}", konfiguracja,
                                jsonTekst(nemro), jsonTekst(dziennik)));
}

void JsonLines::log(const std::string& t) {
    wiersz("log", "\"text\":" + jsonTekst(t));
}
void JsonLines::odrzut(const std::string& t) {
    wiersz("reject", "\"text\":" + jsonTekst(t));
}
void JsonLines::blad(const std::string& t) {
    wiersz("error", "\"text\":" + jsonTekst(t));
}

void JsonLines::etap(int64_t kod) {
    wiersz("stage", fmt::format("\"code\":{},\"name\":{}", kod, jsonTekst(nazwaEtapu(kod))));
}

void JsonLines::postepStart(int64_t razem) {
    razem_ = razem;
    wiersz("progress-start", fmt::format("\"total\":{}", razem));
}

void JsonLines::postepKrok(int64_t pozycja) {
    wiersz("progress", fmt::format("\"position\":{},\"total\":{}", pozycja, razem_));
}

void JsonLines::innyImport() {
    wiersz("other-import", "");
}

void JsonLines::koniec(bool przerwany) {
    wiersz("run-end", fmt::format("\"interrupted\":{}", przerwany ? "true" : "false"));
}

void JsonLines::zakonczenie(int status, const Podsumowanie& p, const std::string& dziennik) {
    std::string etapy;
    for (const auto& e : p.etapy())
        etapy += fmt::format("{}{{\"code\":{},\"name\":{},\"ms\":{}}}", etapy.empty() ? "" : ",",
                             e.kod, jsonTekst(nazwaEtapu(e.kod)), e.czas.count());
    wiersz("end",
           fmt::format("\"status\":{},\"meaning\":{},\"stages\":[{}],\"ms\":{},"
                       "\"rejects\":{},\"errors\":{},\"journal\":{}",
                       status, jsonTekst(opisStatusu(status)), etapy, p.calosc().count(),
                       p.odrzuty(), p.bledy(), dziennik.empty() ? "null" : jsonTekst(dziennik)));
}

} // namespace zemctl
