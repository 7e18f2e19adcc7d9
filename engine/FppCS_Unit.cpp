#include "engine/FppCS_Unit.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/base/BenchCapture.h"
#include "platform/base/Cp1250.h"
#include "platform/base/Error.h"
#include "platform/base/Files.h"
#include "platform/base/Text.h"

namespace zem {

uint32_t GetTickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint32_t>(ms);
}

namespace {

std::string TekstPliku(const std::vector<std::string>& linie) {
    std::string data;
    for (const auto& l : linie) {
        data += utf8ToCp1250(crlfLineEnds(l));
        data += "\r\n";
    }
    return data;
}

// Writes all of data to fd; 0 or the errno of the failure.
int ZapiszWszystko(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) != 0 ? errno : 0;
}

} // namespace

void DopiszPlikTekstowy(const std::string& sciezka, const std::vector<std::string>& linie) {
    std::string data = TekstPliku(linie);
    // One write of the whole text: a run that ends beside another one keeps its lines together.
    int fd = ::open(sciezka.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error(fmt::format("Cannot create file \"{}\". {}", sciezka, std::strerror(errno)), 0,
                    "EFCreateError");
    int err = ZapiszWszystko(fd, data);
    if (::close(fd) != 0 && !err) err = errno;
    if (err)
        throw Error(fmt::format("Cannot write file \"{}\". {}", sciezka, std::strerror(err)), 0,
                    "EWriteError");
}

void ZapiszPlikTekstowy(const std::string& sciezka, const std::vector<std::string>& linie) {
    std::string data = TekstPliku(linie);
    std::string tmp = sciezka + ".tmp" + std::to_string(getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error(fmt::format("Cannot create file \"{}\". {}", sciezka, std::strerror(errno)), 0,
                    "EFCreateError");
    int err = ZapiszWszystko(fd, data);
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && std::rename(tmp.c_str(), sciezka.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        throw Error(fmt::format("Cannot write file \"{}\". {}", sciezka, std::strerror(err)), 0,
                    "EWriteError");
    }
}

std::string CzasPracy(uint32_t el) {
    return fmt::format("{:02}:{:02}:{:02}.{}", el / 3600000, el % 3600000 / 60000,
                       el % 60000 / 1000, el % 1000);
}

TFppCS::TFppCS(std::shared_ptr<KanalSterownika> kanal, uint32_t oknoSterujace)
    : OknoSterujace(oknoSterujace), kanal_(std::move(kanal)) {}

bool TFppCS::wyslij(uint32_t komunikat, int64_t w, int64_t l) {
    ostatniRuch_ = GetTickCount();
    return TrybSterownika && kanal_ && kanal_->wyslij(OknoSterujace, komunikat, w, l);
}

bool TFppCS::poczta(uint32_t komunikat, int64_t w, int64_t l) {
    ostatniRuch_ = GetTickCount();
    if (komunikat == msg::ETAP) bench::stage(static_cast<uint32_t>(w));
    return TrybSterownika && kanal_ && kanal_->poczta(OknoSterujace, komunikat, w, l);
}

bool TFppCS::wyslijAtom(uint32_t komunikat, const std::string& tekst) {
    // An atom holds at most 255 characters.
    std::string t = tekst.empty() ? std::string(" ") : cutChars(tekst, 255);
    ostatniRuch_ = GetTickCount();
    if (!TrybSterownika || !kanal_) return false;
    return kanal_->wyslij(OknoSterujace, komunikat, 0, static_cast<int64_t>(lengthChars(t)), &t);
}

void TFppCS::Loguj(const std::string& tekst) {
    DodajDoLogu(tekst);
    wyslijAtom(msg::LOG, tekst);
}

void TFppCS::DodajDoLogu(const std::string& tekst) {
    if (!listyZwolnione_) ListaLogu.push_back(tekst);
}

void TFppCS::LogujSzczegoly(const std::string& tekst) {
    if (opcje.LogSzczegolowy) DodajDoLogu(tekst);
}

void TFppCS::LogujOdrzut(const std::string& tekst) {
    DodajDoLogu("ODRZUT: " + tekst);
    if (!odrzuty_.insert(tekst).second) return;
    ListaOdrzutow.push_back(tekst);
    wyslijAtom(msg::ODRZUT, tekst);
}

void TFppCS::ZglosBlad(const std::string& tekst) {
    wyslijAtom(msg::BLAD, tekst);
}

void TFppCS::UstawPostep(int start, int razem) {
    if (razem == 0) return;
    pozycja_ = start;
    razem_ = razem;
    krok_ = razem / 500;
    wyslij(msg::POSTEP, 1, razem);
}

void TFppCS::KrokPostepu() {
    ostatniRuch_ = GetTickCount();
    ++pozycja_;
    if (krok_ == 0 || pozycja_ % krok_ == 0 || pozycja_ == razem_) poczta(msg::POSTEP, 2, pozycja_);
}

DateTime TFppCS::DataOd(int okres) const {
    DateParts d = decodeDateTime(zegar());
    if (okres < 0) return encodeDateTime({d.year, d.month, d.day}) + okres;
    int months = d.year * 12 + (d.month - 1) - okres;
    return encodeDateTime({months / 12, months % 12 + 1, 1});
}

std::string TFppCS::KatalogLogow() const {
    std::string k = opcje.KatalogLogow;
    if (!k.empty() && k.back() != '/') k += '/';
    return k;
}

std::string TFppCS::PlikLogu(bool poEtapie, DateTime teraz) const {
    std::string oddzial = NumerOddzialu >= 0 ? fmt::format("ODDZIAL#{}_", NumerOddzialu) : "";
    std::string nazwa = poEtapie ? "PRACUJE" : formatDateTime("yyyy-mm-dd_hh.nn", teraz);
    return KatalogLogow() + "optima_" + oddzial + nazwa + ".log";
}

void TFppCS::ZapiszLog(bool poEtapie) {
    uint32_t el = GetTickCount() - TickStartu;
    if (static_cast<int32_t>(el) <= 0) el = 0;
    if (poEtapie) {
        Loguj("Czas pracy importu: " + CzasPracy(el));
        Loguj("");
    }
    // The dated file is named to the minute: a second run in the same minute adds its log to
    // the first one's instead of replacing it. The in-progress file holds the current run only.
    if (poEtapie)
        ZapiszPlikTekstowy(PlikLogu(true, zegar()), ListaLogu);
    else if (opcje.LogSzczegolowy)
        DopiszPlikTekstowy(PlikLogu(false, zegar()), ListaLogu);
}

void TFppCS::dopiszDebug(const std::string& tekst) const {
    DopiszLinie(KatalogLogow() + "debug_import.log", dateTimeToStr(zegar()) + " " + tekst, false);
}

void TFppCS::ZakonczImport() {
    bool trace = PlikIstnieje(KatalogLogow() + "debug_import.txt");
    try {
        if (trace) dopiszDebug("Koniec sc 1");
        if (Terminated()) {
            Loguj("");
            Loguj("IMPORT PRZERWANY!");
            Loguj("");
        }
        ZapiszLog(false);
        if (trace) dopiszDebug("Koniec sc 2");
        if (!Terminated()) std::remove(PlikLogu(true, zegar()).c_str());
        if (trace) dopiszDebug("Koniec sc 3");
        koniecWyslany_ = true;
        koniecDostarczony_ = wyslij(msg::KONIEC, Terminated() ? 1 : 0, 0);
        if (trace) dopiszDebug("Koniec sc 4");
        ListaOdrzutow.clear();
        ListaLogu.clear();
        odrzuty_.clear();
        listyZwolnione_ = true;
        if (trace) dopiszDebug("Koniec sc 5");
    } catch (const std::exception& e) {
        ZglosBlad("Podczas pracy wystąpił wyjątek: \r\n" + std::string(e.what()) + "\r\n" +
                  exceptionClassName(e));
        // The controller waits for the end report whatever went wrong with the log files.
        if (!koniecWyslany_) koniecDostarczony_ = wyslij(msg::KONIEC, Terminated() ? 1 : 0, 0);
    }
}

} // namespace zem
