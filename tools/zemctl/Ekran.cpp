#include "tools/zemctl/Ekran.h"

#include <iostream>

#include <fmt/format.h>

#include "stages/TabelaEtapow.h"
#include "tools/zemctl/PusteOdrzuty.h"

namespace zemctl {

const char* nazwaEtapu(int64_t kod) {
    // The table's names are string literals, so each ends in its terminator.
    for (const auto& k : zem::kKomunikatyEtapow)
        if (k.Kod == kod) return k.Nazwa.data();
    return "?";
}

void Ekran::log(const std::string& tekst) {
    wyczysc();
    std::cout << tekst << std::endl;
}

void Ekran::odrzut(const std::string& tekst) {
    wyczysc();
    // An empty text is not left bare: the line says what it stands for (the summary counts them).
    if (pustyOdrzut(tekst))
        std::cout << "ODRZUT: (no text: " << znaczeniePustegoOdrzutu(kod_) << ")" << std::endl;
    else
        std::cout << "ODRZUT: " << tekst << std::endl;
}

void Ekran::blad(const std::string& tekst) {
    wyczysc();
    std::cerr << "error: " << tekst << std::endl;
}

void Ekran::etap(int64_t kod) {
    kod_ = kod;
    wyczysc();
    std::cout << "== stage " << kod << ": " << nazwaEtapu(kod) << std::endl;
}

void Ekran::postepStart(int64_t razem) {
    razem_ = razem;
    poz_ = -1;
}

void Ekran::postepKrok(int64_t poz) {
    if (razem_ <= 0) return;
    int procent = static_cast<int>(100 * poz / razem_);
    if (tty_) {
        int pelne = procent / 5;
        std::cout << fmt::format("\r[{:<20}] {:3}% {}/{}", std::string(pelne, '#'), procent, poz,
                                 razem_)
                  << std::flush;
        widoczny_ = true;
    } else if (procent / 10 != static_cast<int>(100 * poz_ / razem_) / 10 || poz == razem_) {
        std::cout << fmt::format("progress: {}/{}", poz, razem_) << std::endl;
    }
    poz_ = poz;
}

void Ekran::koniec(bool) {
    wyczysc();
}

void Ekran::wyczysc() {
    if (widoczny_) std::cout << "\r\x1b[K" << std::flush;
    widoczny_ = false;
}

} // namespace zemctl
