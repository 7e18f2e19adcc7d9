#include "engine/ImportCache.h"

#include <stdexcept>

namespace zem {

const ListaKluczy<int>& TImportCache::lista(int rodzaj) const {
    if (rodzaj < 0 || rodzaj >= kLiczbaRodzajow) throw std::out_of_range("cache kind");
    return listy_[static_cast<size_t>(rodzaj)];
}

ListaKluczy<int>& TImportCache::lista(int rodzaj) {
    return const_cast<ListaKluczy<int>&>(static_cast<const TImportCache*>(this)->lista(rodzaj));
}

bool TImportCache::Znajdz(int rodzaj, int klucz, int& wartosc) const {
    return ZnajdzTekst(rodzaj, std::to_string(klucz), wartosc);
}

bool TImportCache::ZnajdzTekst(int rodzaj, std::string_view klucz, int& wartosc) const {
    if (const auto* w = lista(rodzaj).znajdz(klucz)) {
        wartosc = w->wartosc;
        return true;
    }
    wartosc = -1;
    return false;
}

void TImportCache::Dodaj(int rodzaj, int klucz, int wartosc) {
    DodajTekst(rodzaj, std::to_string(klucz), wartosc);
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
    const auto* w = lista_.znajdz(klucz);
    return w ? w->wartosc : 0.0;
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
