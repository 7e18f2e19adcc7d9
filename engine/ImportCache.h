#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/Text.h"

namespace zem {

// The list behind the run's lookup maps: filled unsorted (appending, first match wins) and
// switched to sorted once a stage has finished its pass; from then on an equal key replaces
// the value and lookups bisect. Keys compare without regard to letter case. While unsorted, a
// hash of the first entry of each key answers lookups, so that a stage that meets a list its
// own pass never sorted (a run without that pass) does not scan it for every row.
template <typename V> class ListaKluczy {
public:
    struct Wpis {
        std::string klucz;
        std::string porownanie;
        V wartosc;
    };

    void reserve(size_t n) { wpisy_.reserve(n); }

    void dodaj(std::string_view klucz, V wartosc) {
        std::string por = upperText(klucz);
        if (!posortowana_) {
            pierwsze_.try_emplace(por, wpisy_.size());
            wpisy_.push_back({std::string(klucz), std::move(por), std::move(wartosc)});
            return;
        }
        auto it = dolnaGranica(por);
        if (it != wpisy_.end() && it->porownanie == por)
            it->wartosc = std::move(wartosc);
        else
            wpisy_.insert(it, {std::string(klucz), std::move(por), std::move(wartosc)});
    }

    const Wpis* znajdz(std::string_view klucz) const {
        std::string por = upperText(klucz);
        if (posortowana_) {
            auto it = const_cast<ListaKluczy*>(this)->dolnaGranica(por);
            return it != wpisy_.end() && it->porownanie == por ? &*it : nullptr;
        }
        auto it = pierwsze_.find(por);
        return it == pierwsze_.end() ? nullptr : &wpisy_[it->second];
    }

    void sortuj(bool posortowana) {
        if (posortowana && !posortowana_) {
            std::stable_sort(wpisy_.begin(), wpisy_.end(), [](const Wpis& a, const Wpis& b) {
                return a.porownanie < b.porownanie;
            });
            decltype(pierwsze_)().swap(pierwsze_);
        } else if (!posortowana && posortowana_) {
            for (size_t i = 0; i < wpisy_.size(); ++i)
                pierwsze_.try_emplace(wpisy_[i].porownanie, i);
        }
        posortowana_ = posortowana;
    }

    bool posortowana() const { return posortowana_; }
    size_t size() const { return wpisy_.size(); }
    const std::vector<Wpis>& wpisy() const { return wpisy_; }

private:
    typename std::vector<Wpis>::iterator dolnaGranica(const std::string& por) {
        return std::lower_bound(
            wpisy_.begin(), wpisy_.end(), por,
            [](const Wpis& w, const std::string& k) { return w.porownanie < k; });
    }

    std::vector<Wpis> wpisy_;
    // Unsorted only: the place of the first entry of each key (in compared form).
    std::unordered_map<std::string, size_t> pierwsze_;
    bool posortowana_ = false;
};

// Fourteen numbered maps ("kinds") from an Optima identifier to the Nemro identifier an earlier
// stage obtained for it. Kinds: 0 goods, 1 contractors, 2 invoices, 5 warehouses, 8 operators,
// 12 warehouse documents; the others stay empty.
class TImportCache {
public:
    static constexpr int kLiczbaRodzajow = 14;

    bool Znajdz(int rodzaj, int klucz, int& wartosc) const;
    bool ZnajdzTekst(int rodzaj, std::string_view klucz, int& wartosc) const;
    void Dodaj(int rodzaj, int klucz, int wartosc);
    void DodajTekst(int rodzaj, std::string_view klucz, int wartosc);
    void Sortuj(int rodzaj, bool posortowana);
    size_t Liczba(int rodzaj) const { return lista(rodzaj).size(); }

private:
    const ListaKluczy<int>& lista(int rodzaj) const;
    ListaKluczy<int>& lista(int rodzaj);
    std::array<ListaKluczy<int>, kLiczbaRodzajow> listy_;
};

// Payment sums per Optima document.
class TStringFloatCache {
public:
    explicit TStringFloatCache(int pojemnosc = 0);
    void Dodaj(std::string_view klucz, double wartosc);
    // 0 when the key is absent.
    double Wartosc(std::string_view klucz) const;
    void Sortuj(bool posortowana) { lista_.sortuj(posortowana); }

private:
    ListaKluczy<double> lista_;
};

// The Optima warehouses selected for the run, by name.
class TMagazyny {
public:
    TMagazyny();
    void Dodaj(int id, std::string_view nazwa);
    int Liczba() const { return static_cast<int>(lista_.size()); }
    // The identifiers joined with "," in name order, for an "IN (...)" filter.
    std::string ListaId() const;
    // The names joined with ","; a name with a blank, a control character, a quote or a comma
    // is quoted.
    std::string ListaNazw() const;

private:
    ListaKluczy<int> lista_;
};

} // namespace zem
