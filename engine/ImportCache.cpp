#include "engine/ImportCache.h"

#include <climits>
#include <stdexcept>

namespace zem {

std::optional<int> kluczLiczbowy(std::string_view k) {
    const bool minus = !k.empty() && k[0] == '-';
    std::string_view cyfry = minus ? k.substr(1) : k;
    if (cyfry.empty() || cyfry.size() > 10 || (cyfry[0] == '0' && (cyfry.size() > 1 || minus)))
        return std::nullopt;
    long long v = 0;
    for (char c : cyfry) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (minus) v = -v;
    if (v < INT_MIN || v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}

const MapaKluczy<int>& TImportCache::lista(int rodzaj) const {
    if (rodzaj < 0 || rodzaj >= kLiczbaRodzajow) throw std::out_of_range("cache kind");
    return listy_[static_cast<size_t>(rodzaj)];
}

MapaKluczy<int>& TImportCache::lista(int rodzaj) {
    return const_cast<MapaKluczy<int>&>(static_cast<const TImportCache*>(this)->lista(rodzaj));
}

namespace {

bool wynik(std::optional<int> w, int& wartosc) {
    wartosc = w.value_or(-1);
    return w.has_value();
}

} // namespace

bool TImportCache::Znajdz(int rodzaj, int klucz, int& wartosc) const {
    return wynik(lista(rodzaj).znajdz(klucz), wartosc);
}

bool TImportCache::ZnajdzTekst(int rodzaj, std::string_view klucz, int& wartosc) const {
    return wynik(lista(rodzaj).znajdz(klucz), wartosc);
}

void TImportCache::Dodaj(int rodzaj, int klucz, int wartosc) {
    lista(rodzaj).dodaj(klucz, wartosc);
}

void TImportCache::DodajTekst(int rodzaj, std::string_view klucz, int wartosc) {
    lista(rodzaj).dodaj(klucz, wartosc);
}

void TImportCache::Sortuj(int rodzaj, bool posortowana) {
    lista(rodzaj).sortuj(posortowana);
}

TStringFloatCache::TStringFloatCache(int pojemnosc) {
    if (pojemnosc > 0) lista_.reserve(static_cast<size_t>(pojemnosc));
}

void TStringFloatCache::Dodaj(std::string_view klucz, double wartosc) {
    lista_.dodaj(klucz, wartosc);
}

double TStringFloatCache::Wartosc(std::string_view klucz) const {
    return lista_.znajdz(klucz).value_or(0.0);
}

TMagazyny::TMagazyny() {
    lista_.sortuj(true);
}

void TMagazyny::Dodaj(int id, std::string_view nazwa) {
    lista_.dodaj(nazwa, id);
}

std::string TMagazyny::ListaId() const {
    std::string out;
    for (const auto& w : lista_.wpisy()) {
        if (!out.empty()) out += ',';
        out += std::to_string(w.wartosc);
    }
    return out;
}

std::string TMagazyny::ListaNazw() const {
    std::string out;
    bool first = true;
    for (const auto& w : lista_.wpisy()) {
        if (!first) out += ',';
        first = false;
        bool quote = w.klucz.empty();
        for (char c : w.klucz)
            if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') quote = true;
        if (!quote) {
            out += w.klucz;
            continue;
        }
        out += '"';
        for (char c : w.klucz) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

} // namespace zem
