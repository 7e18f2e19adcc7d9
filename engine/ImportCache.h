#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/base/Text.h"
#include "platform/base/Varint.h"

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

// A key that is a whole number written plainly ("0", "17", "-5": no sign before a positive
// number, no leading zero, within an int) as that number; nothing for any other key.
std::optional<int> kluczLiczbowy(std::string_view klucz);

// The whole-number entries of a sorted lookup map, packed: the keys ascend, so each is written as
// its distance from the one before, and a whole-number value (a Nemro id, mostly ascending with
// its key) as its difference from the one before; other values keep their bytes. Every 64th
// entry stands whole in a list of anchors that a lookup bisects, and the entries after it are
// read from there. An Optima identifier and its Nemro id then take some 2 bytes instead of 8, a
// payment sum 9 instead of 16: the run keeps one for every goods item, contractor, invoice and
// document it imported, so that this is most of what a larger company costs the worker.
template <typename V> class ZamrozoneLiczby {
public:
    // From entries in ascending order of their keys; false, and nothing kept, when a key
    // repeats or comes out of order.
    bool zamroz(const std::vector<std::pair<int, V>>& wpisy) {
        clear();
        size_t bajtow = 0;
        for (size_t i = 1; i < wpisy.size(); ++i) {
            if (wpisy[i].first <= wpisy[i - 1].first) return false;
            if (i % kCo != 0) bajtow += dlugoscWpisu(wpisy[i - 1], wpisy[i]);
        }
        if (bajtow > UINT32_MAX) return false; // beyond what an anchor can point at
        kotwice_.reserve((wpisy.size() + kCo - 1) / kCo);
        bajty_.reserve(bajtow);
        for (size_t i = 0; i < wpisy.size(); ++i) {
            if (i % kCo == 0)
                kotwice_.push_back(
                    {wpisy[i].first, static_cast<uint32_t>(bajty_.size()), wpisy[i].second});
            else
                zapiszWpis(wpisy[i - 1], wpisy[i]);
        }
        n_ = wpisy.size();
        return true;
    }

    std::optional<V> znajdz(int klucz) const {
        auto it = std::upper_bound(kotwice_.begin(), kotwice_.end(), klucz,
                                   [](int k, const Kotwica& a) { return k < a.klucz; });
        if (it == kotwice_.begin()) return std::nullopt;
        const Kotwica& a = *--it;
        std::pair<int, V> w{a.klucz, a.wartosc};
        const uint8_t* p = bajty_.data() + a.miejsce;
        const size_t blok = static_cast<size_t>(it - kotwice_.begin());
        const size_t wBloku = std::min(kCo, n_ - blok * kCo);
        for (size_t i = 1; w.first < klucz && i < wBloku; ++i) czytajWpis(p, w);
        if (w.first == klucz) return w.second;
        return std::nullopt;
    }

    // f(int klucz, const V& wartosc) for each entry in the order of the keys.
    template <typename F> void przejdz(F&& f) const {
        for (size_t b = 0; b < kotwice_.size(); ++b) {
            std::pair<int, V> w{kotwice_[b].klucz, kotwice_[b].wartosc};
            const uint8_t* p = bajty_.data() + kotwice_[b].miejsce;
            f(w.first, w.second);
            for (size_t i = 1; i < std::min(kCo, n_ - b * kCo); ++i) {
                czytajWpis(p, w);
                f(w.first, w.second);
            }
        }
    }

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void clear() {
        decltype(kotwice_)().swap(kotwice_);
        decltype(bajty_)().swap(bajty_);
        n_ = 0;
    }

private:
    static constexpr size_t kCo = 64;
    struct Kotwica {
        int klucz;
        uint32_t miejsce; // where the entries after it begin in bajty_
        V wartosc;
    };

    // The distance between ascending keys, less one: 0 for consecutive identifiers.
    static uint64_t odstep(int poprzedni, int klucz) {
        return static_cast<uint64_t>(static_cast<int64_t>(klucz) - poprzedni - 1);
    }
    static size_t dlugoscWpisu(const std::pair<int, V>& a, const std::pair<int, V>& b) {
        if constexpr (std::is_same_v<V, int>)
            return varint::length(odstep(a.first, b.first)) +
                   varint::length(varint::zigzag(static_cast<int64_t>(b.second) - a.second));
        else
            return varint::length(odstep(a.first, b.first)) + sizeof(V);
    }
    void zapiszWpis(const std::pair<int, V>& a, const std::pair<int, V>& b) {
        varint::write(bajty_, odstep(a.first, b.first));
        if constexpr (std::is_same_v<V, int>) {
            varint::write(bajty_, varint::zigzag(static_cast<int64_t>(b.second) - a.second));
        } else {
            const auto* z = reinterpret_cast<const uint8_t*>(&b.second);
            bajty_.insert(bajty_.end(), z, z + sizeof(V));
        }
    }
    static void czytajWpis(const uint8_t*& p, std::pair<int, V>& w) {
        w.first = static_cast<int>(static_cast<int64_t>(w.first) + 1 +
                                   static_cast<int64_t>(varint::read(p)));
        if constexpr (std::is_same_v<V, int>) {
            const int64_t roznica = varint::unzigzag(varint::read(p));
            w.second = static_cast<int>(static_cast<int64_t>(w.second) + roznica);
        } else {
            std::memcpy(&w.second, p, sizeof(V));
            p += sizeof(V);
        }
    }

    std::vector<Kotwica> kotwice_;
    std::vector<uint8_t> bajty_;
    size_t n_ = 0;
};

// A lookup map with the semantics of ListaKluczy (appending while unsorted, the first entry of
// a key answers; once sorted, an equal key replaces), without its order of entries: the keys
// that are whole numbers, which the identifiers of Optima and Nemro are, take 4 bytes and their
// value, packed once the list is sorted (ZamrozoneLiczby), the others go to a ListaKluczy. A run
// keeps one entry for every goods item, contractor, invoice and document it imported, and the
// comparing stages every identifier of Optima's lists, so this is what grows with the company.
template <typename V> class MapaKluczy {
    static_assert(std::is_trivially_copyable_v<V>);

public:
    void reserve(size_t n) { liczby_.reserve(n); }

    void dodaj(std::string_view klucz, V wartosc) {
        if (auto k = kluczLiczbowy(klucz))
            dodaj(*k, std::move(wartosc));
        else
            teksty_.dodaj(klucz, std::move(wartosc));
    }

    void dodaj(int klucz, V wartosc) {
        if (posortowana_) {
            // Once packed, the entries added go beside the packed ones, in order; one whose key
            // is packed already stands for it, as replacing it would.
            auto it = dolnaGranica(klucz);
            if (it != liczby_.end() && it->first == klucz) {
                it->second = std::move(wartosc);
                return;
            }
            if (!zamrozone_.empty() && zamrozone_.znajdz(klucz)) ++zaslaniajacych_;
            liczby_.insert(it, {klucz, std::move(wartosc)});
            return;
        }
        // Identifiers mostly come in ascending order: then the list answers by bisection. Once
        // the order breaks, the hash of first entries answers, built at the first question: a
        // list only sorted before it is asked (a comparing stage's millions of Optima lines)
        // never pays for it.
        if (rosnaca_ && !liczby_.empty() && klucz <= liczby_.back().first) rosnaca_ = false;
        if (!rosnaca_ && pierwszeGotowe_) pierwsze_.try_emplace(klucz, liczby_.size());
        liczby_.emplace_back(klucz, std::move(wartosc));
    }

    std::optional<V> znajdz(std::string_view klucz) const {
        if (auto k = kluczLiczbowy(klucz)) return znajdz(*k);
        if (const auto* w = teksty_.znajdz(klucz)) return w->wartosc;
        return std::nullopt;
    }

    std::optional<V> znajdz(int klucz) const {
        if (posortowana_ || rosnaca_) {
            auto it = const_cast<MapaKluczy*>(this)->dolnaGranica(klucz);
            if (it != liczby_.end() && it->first == klucz) return it->second;
            if (!zamrozone_.empty()) return zamrozone_.znajdz(klucz);
            return std::nullopt;
        }
        if (!pierwszeGotowe_) {
            for (size_t i = 0; i < liczby_.size(); ++i) pierwsze_.try_emplace(liczby_[i].first, i);
            pierwszeGotowe_ = true;
        }
        auto it = pierwsze_.find(klucz);
        if (it == pierwsze_.end()) return std::nullopt;
        return liczby_[it->second].second;
    }

    void sortuj(bool posortowana) {
        teksty_.sortuj(posortowana);
        if (posortowana && !posortowana_) {
            if (!rosnaca_)
                std::stable_sort(liczby_.begin(), liczby_.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            decltype(pierwsze_)().swap(pierwsze_);
            pierwszeGotowe_ = false;
            // A key that repeats keeps the entries as they are: the first answers.
            if (zamrozone_.zamroz(liczby_))
                decltype(liczby_)().swap(liczby_);
            else
                liczby_.shrink_to_fit();
        } else if (!posortowana && posortowana_) {
            rozmroz();
            rosnaca_ = true;
            for (size_t i = 1; i < liczby_.size() && rosnaca_; ++i)
                rosnaca_ = liczby_[i - 1].first < liczby_[i].first;
        }
        posortowana_ = posortowana;
    }

    size_t size() const {
        return liczby_.size() + zamrozone_.size() - zaslaniajacych_ + teksty_.size();
    }

private:
    using Para = std::pair<int, V>;
    typename std::vector<Para>::iterator dolnaGranica(int klucz) {
        return std::lower_bound(liczby_.begin(), liczby_.end(), klucz,
                                [](const Para& p, int k) { return p.first < k; });
    }

    // Back to one list in the order of the keys, an entry added since the packing in the place
    // of the packed one it stands for.
    void rozmroz() {
        if (zamrozone_.empty()) return;
        std::vector<Para> wszystkie;
        wszystkie.reserve(zamrozone_.size() + liczby_.size() - zaslaniajacych_);
        auto dodane = liczby_.begin();
        zamrozone_.przejdz([&](int klucz, const V& wartosc) {
            for (; dodane != liczby_.end() && dodane->first < klucz; ++dodane)
                wszystkie.push_back(*dodane);
            if (dodane != liczby_.end() && dodane->first == klucz)
                wszystkie.push_back(*dodane++);
            else
                wszystkie.emplace_back(klucz, wartosc);
        });
        wszystkie.insert(wszystkie.end(), dodane, liczby_.end());
        liczby_ = std::move(wszystkie);
        zamrozone_.clear();
        zaslaniajacych_ = 0;
    }

    // Unsorted, and sorted unless packed: the entries. Packed: those added since.
    std::vector<Para> liczby_;
    ZamrozoneLiczby<V> zamrozone_; // sorted only
    size_t zaslaniajacych_ = 0;    // added since the packing with a key packed already
    ListaKluczy<V> teksty_;
    // Unsorted and out of order only, once asked: the place of the first entry of each number.
    mutable std::unordered_map<int, size_t> pierwsze_;
    mutable bool pierwszeGotowe_ = false;
    bool posortowana_ = false;
    bool rosnaca_ = true; // unsorted, and every number so far above the one before
};

// The Nemro objects a comparing stage walks: appended as read, optionally put into the order of
// their keys (compared in upper case, equal keys keeping the order they came in, as ListaKluczy
// sorts), then walked. The walk's order is the order of the stage's calls and log lines,
// so it must be the keys' text order even where they are numbers ("10" before "9"). A key that
// is a whole number written plainly is kept as that number, the others as text beside the list,
// so that an entry of a list of a million Nemro objects takes 12 bytes instead of two strings.
template <typename V> class ListaObiektow {
public:
    void dodaj(std::string_view klucz, V wartosc) {
        if (auto k = kluczLiczbowy(klucz)) {
            wpisy_.push_back({*k, -1, std::move(wartosc)});
            return;
        }
        wpisy_.push_back({0, static_cast<int32_t>(teksty_.size()), std::move(wartosc)});
        teksty_.push_back({std::string(klucz), upperText(klucz)});
    }

    void sortuj() {
        std::stable_sort(wpisy_.begin(), wpisy_.end(), [this](const Wpis& a, const Wpis& b) {
            Cyfry ca, cb;
            return porownanie(a, ca) < porownanie(b, cb);
        });
    }

    // f(std::string_view klucz, const V& wartosc) for each entry in the list's order.
    template <typename F> void przejdz(F&& f) const {
        for (const Wpis& w : wpisy_) {
            Cyfry c;
            f(w.tekst < 0 ? c.zapisz(w.liczba) : std::string_view(teksty_[w.tekst].first),
              w.wartosc);
        }
    }

    size_t size() const { return wpisy_.size(); }

private:
    struct Wpis {
        int32_t liczba;
        int32_t tekst; // the place in teksty_, -1 for a number
        V wartosc;
    };
    struct Cyfry {
        char bufor[12];
        std::string_view zapisz(int v) {
            auto r = std::to_chars(bufor, bufor + sizeof bufor, v);
            return {bufor, static_cast<size_t>(r.ptr - bufor)};
        }
    };
    // A number's plain form is its own upper case.
    std::string_view porownanie(const Wpis& w, Cyfry& c) const {
        return w.tekst < 0 ? c.zapisz(w.liczba) : std::string_view(teksty_[w.tekst].second);
    }

    std::vector<Wpis> wpisy_;
    std::vector<std::pair<std::string, std::string>> teksty_; // as given, upper case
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
    const MapaKluczy<int>& lista(int rodzaj) const;
    MapaKluczy<int>& lista(int rodzaj);
    std::array<MapaKluczy<int>, kLiczbaRodzajow> listy_;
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
    MapaKluczy<double> lista_;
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
