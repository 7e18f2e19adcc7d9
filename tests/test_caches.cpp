#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/ImportCache.h"

using namespace zem;

TEST(ImportCache, EmptyKindsAndTextKeys) {
    TImportCache c;
    int v = 0;
    EXPECT_FALSE(c.Znajdz(0, 1, v));
    EXPECT_EQ(v, -1);
    c.DodajTekst(5, "12", 7);
    EXPECT_TRUE(c.Znajdz(5, 12, v));
    EXPECT_EQ(v, 7);
    c.DodajTekst(3, "abc", 1);
    EXPECT_TRUE(c.ZnajdzTekst(3, "ABC", v));
    c.Dodaj(1, -5, 4);
    EXPECT_TRUE(c.ZnajdzTekst(1, "-5", v));
    EXPECT_THROW(c.Dodaj(14, 1, 1), std::out_of_range);
}

TEST(ImportCache, UnsortedAppendsSortedReplaces) {
    TImportCache c;
    int v = 0;
    c.Dodaj(0, 12, 7);
    c.Dodaj(0, 12, 9);
    EXPECT_EQ(c.Liczba(0), 2u);
    EXPECT_TRUE(c.Znajdz(0, 12, v));
    EXPECT_EQ(v, 7); // the first match wins
    TImportCache s;
    s.Dodaj(0, 12, 7);
    for (int i = 100; i > 20; --i) s.Dodaj(0, i, i * 2);
    s.Sortuj(0, true);
    s.Dodaj(0, 12, 9);
    s.Dodaj(0, 5, 10);
    EXPECT_EQ(s.Liczba(0), 82u);
    EXPECT_TRUE(s.Znajdz(0, 12, v));
    EXPECT_EQ(v, 9);
    EXPECT_TRUE(s.Znajdz(0, 5, v));
    EXPECT_EQ(v, 10);
    for (int i = 21; i <= 100; ++i) {
        ASSERT_TRUE(s.Znajdz(0, i, v));
        EXPECT_EQ(v, i * 2);
    }
    EXPECT_FALSE(s.Znajdz(0, 6, v));
}

TEST(StringFloatCache, AbsentReadsZero) {
    TStringFloatCache c(10);
    c.Dodaj("100", 12.5);
    EXPECT_EQ(c.Wartosc("100"), 12.5);
    EXPECT_EQ(c.Wartosc("101"), 0.0);
    c.Sortuj(true);
    EXPECT_EQ(c.Wartosc("100"), 12.5);
}

TEST(Magazyny, NamesIgnoreCaseAndListsAreByName) {
    TMagazyny m;
    m.Dodaj(3, "Magazyn Główny");
    m.Dodaj(5, "MAGAZYN GŁÓWNY");
    EXPECT_EQ(m.Liczba(), 1);
    EXPECT_EQ(m.ListaId(), "5");
    TMagazyny n;
    EXPECT_EQ(n.ListaId(), "");
    EXPECT_EQ(n.ListaNazw(), "");
    n.Dodaj(1, "B");
    n.Dodaj(2, "A");
    EXPECT_EQ(n.ListaId(), "2,1");
    TMagazyny q;
    q.Dodaj(1, "Magazyn 1");
    q.Dodaj(2, "Zapas");
    q.Dodaj(3, "a\"b");
    EXPECT_EQ(q.ListaNazw(), "\"a\"\"b\",\"Magazyn 1\",Zapas");
    TMagazyny e;
    e.Dodaj(1, "");
    EXPECT_EQ(e.ListaNazw(), "\"\"");
}

// Many entries, each key three times: lookups of an unsorted list answer the first entry of the
// key, before sorting and again after the list is switched back to unsorted.
TEST(ImportCache, UnsortedListsAnswerTheFirstEntryOfAKey) {
    ListaKluczy<int> l;
    for (int i = 0; i < 3000; ++i) l.dodaj(std::to_string(i % 1000), i);
    ASSERT_NE(l.znajdz("999"), nullptr);
    EXPECT_EQ(l.znajdz("999")->wartosc, 999);
    EXPECT_EQ(l.znajdz("1000"), nullptr);
    l.sortuj(true);
    l.dodaj("abc", 1);
    l.sortuj(false);
    l.dodaj("ABC", 2);
    EXPECT_EQ(l.size(), 3002u);
    EXPECT_EQ(l.znajdz("Abc")->wartosc, 1);
    EXPECT_EQ(l.znajdz("5")->wartosc, 5);
}

// The compact map answers every lookup as the list it replaces does, whatever the keys (whole
// numbers, numbers written otherwise, texts), their order and the switches between unsorted and
// sorted.
TEST(MapaKluczy, AnswersAsTheListOfKeys) {
    const std::vector<std::string> klucze = {"0",   "7",           "12",         "-5",  "007",
                                             "-0",  "2147483647",  "2147483648", "abc", "ABC",
                                             "12 ", "-2147483648", "99",         "100", "Ż1"};
    uint32_t los = 12345;
    auto nastepny = [&] {
        los = los * 1103515245u + 12345u;
        return (los >> 8) % 1000;
    };
    for (int proba = 0; proba < 40; ++proba) {
        SCOPED_TRACE(proba);
        ListaKluczy<int> wzor;
        MapaKluczy<int> mapa;
        // Every third try adds ascending numbers first, as identifiers from a sorted page come.
        if (proba % 3 == 0)
            for (int i = 1; i <= 50; ++i) {
                wzor.dodaj(std::to_string(i * 3), i);
                mapa.dodaj(i * 3, i);
            }
        for (int krok = 0; krok < 200; ++krok) {
            const auto r = nastepny();
            if (r < 15) {
                const bool s = r % 2 == 0;
                wzor.sortuj(s);
                mapa.sortuj(s);
                continue;
            }
            const auto& k = r < 600 ? klucze[r % klucze.size()] : std::to_string(r % 300);
            wzor.dodaj(k, static_cast<int>(krok));
            mapa.dodaj(k, static_cast<int>(krok));
            // Odd tries ask seldom, so that many entries, repeated keys among them, come
            // between one question and the next or before the list is sorted.
            if (proba % 2 == 1 && r % 9 != 0) continue;
            for (const auto& p : klucze) {
                const auto* w = wzor.znajdz(p);
                const std::optional<int> m = mapa.znajdz(p);
                ASSERT_EQ(w != nullptr, m.has_value()) << p;
                if (w) {
                    ASSERT_EQ(w->wartosc, *m) << p;
                }
            }
            for (int n = 0; n < 300; n += 7) {
                const auto* w = wzor.znajdz(std::to_string(n));
                const std::optional<int> m = mapa.znajdz(n);
                ASSERT_EQ(w != nullptr, m.has_value()) << n;
                if (w) {
                    ASSERT_EQ(w->wartosc, *m) << n;
                }
            }
        }
        EXPECT_EQ(mapa.size(), wzor.size());
    }
}

// Once sorted, a list whose whole-number keys do not repeat is packed: it answers as the list of
// keys does, for keys at the ends of an int and far apart, values that go up and down, lists
// shorter and longer than the stretch between two anchors, and through what comes after the
// packing: entries added (new keys, and keys packed already, which replace), texts beside them,
// the list unsorted, added to with repeated keys and sorted again.
TEST(MapaKluczy, APackedListAnswersAsTheListOfKeys) {
    const int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    uint32_t los = 777;
    auto nastepny = [&] {
        los = los * 1103515245u + 12345u;
        return los >> 8;
    };
    for (size_t ile : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{300}}) {
        for (bool rosnaco : {true, false}) {
            SCOPED_TRACE(::testing::Message() << ile << (rosnaco ? " ascending" : " shuffled"));
            // Distinct keys: consecutive runs, wide gaps and both ends of an int.
            std::vector<int> klucze;
            for (size_t i = 0; klucze.size() < ile; ++i) {
                const int k = i == 0   ? kMin
                              : i == 1 ? kMax
                                       : static_cast<int>(i % 5 == 0 ? i * 9973 : i) - 150;
                if (std::find(klucze.begin(), klucze.end(), k) == klucze.end()) klucze.push_back(k);
            }
            if (rosnaco)
                std::sort(klucze.begin(), klucze.end());
            else
                for (size_t i = klucze.size(); i > 1; --i)
                    std::swap(klucze[i - 1], klucze[nastepny() % i]);
            ListaKluczy<int> wzor;
            MapaKluczy<int> mapa;
            MapaKluczy<double> ulamki;
            ListaKluczy<double> wzorUlamkow;
            auto dodaj = [&](int k, int v) {
                wzor.dodaj(std::to_string(k), v);
                mapa.dodaj(k, v);
                wzorUlamkow.dodaj(std::to_string(k), v / 7.0);
                ulamki.dodaj(std::to_string(k), v / 7.0);
            };
            for (int k : klucze)
                dodaj(k, nastepny() % 3 == 0 ? kMin + static_cast<int>(nastepny() % 9)
                                             : static_cast<int>(nastepny() % 2000) - 1000);
            auto sprawdz = [&](const char* kiedy) {
                SCOPED_TRACE(kiedy);
                std::vector<int> pytania = klucze;
                for (int k : {kMin + 1, kMax - 1, 0, -151, 9973 * 5, 7, 12345678})
                    pytania.push_back(k);
                for (int k : pytania) {
                    const auto* w = wzor.znajdz(std::to_string(k));
                    const std::optional<int> m = mapa.znajdz(k);
                    ASSERT_EQ(w != nullptr, m.has_value()) << k;
                    if (w) {
                        ASSERT_EQ(w->wartosc, *m) << k;
                    }
                    const auto* wu = wzorUlamkow.znajdz(std::to_string(k));
                    const std::optional<double> u = ulamki.znajdz(std::to_string(k));
                    ASSERT_EQ(wu != nullptr, u.has_value()) << k;
                    if (wu) {
                        ASSERT_EQ(std::memcmp(&wu->wartosc, &*u, sizeof(double)), 0) << k;
                    }
                }
                for (const char* t : {"abc", "ABC", "007"}) {
                    const auto* w = wzor.znajdz(t);
                    const std::optional<int> m = mapa.znajdz(t);
                    ASSERT_EQ(w != nullptr, m.has_value()) << t;
                    if (w) {
                        ASSERT_EQ(w->wartosc, *m) << t;
                    }
                }
                ASSERT_EQ(mapa.size(), wzor.size());
                ASSERT_EQ(ulamki.size(), wzorUlamkow.size());
            };
            auto sortuj = [&](bool s) {
                wzor.sortuj(s);
                mapa.sortuj(s);
                wzorUlamkow.sortuj(s);
                ulamki.sortuj(s);
            };
            sortuj(true);
            sprawdz("packed");
            for (size_t i = 0; i < 40; ++i) {
                const int k = !klucze.empty() && i % 2 == 0 ? klucze[nastepny() % klucze.size()]
                                                            : static_cast<int>(nastepny() % 500);
                dodaj(k, static_cast<int>(i));
                if (i == 10) {
                    wzor.dodaj("abc", 1);
                    mapa.dodaj("abc", 1);
                }
            }
            sprawdz("added to after packing");
            sortuj(false);
            sprawdz("unsorted");
            for (size_t i = 0; i < 40; ++i)
                dodaj(static_cast<int>(nastepny() % 300) - 150, static_cast<int>(i) + 5000);
            sprawdz("added to, unsorted");
            sortuj(true);
            sprawdz("sorted again");
        }
    }
}

TEST(MapaKluczy, WholeNumbersAreWrittenPlainly) {
    struct Case {
        const char* klucz;
        std::optional<int> liczba;
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"17", 17},
        {"-5", -5},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", {}},
        {"007", {}},
        {"-0", {}},
        {"", {}},
        {"-", {}},
        {"1 ", {}},
        {"+1", {}},
        {"1e3", {}},
        {"99999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(kluczLiczbowy(c.klucz), c.liczba) << c.klucz;
}

// The comparing stages walk their Nemro objects in this list's order, which decides the order of
// their calls and log lines: it must be the order the list of two strings gave, numbers in their
// text order ("10" before "9"), equal keys in the order they came in, texts in upper case.
TEST(ListaObiektow, WalksInTheOrderOfTheListOfKeys) {
    const std::vector<std::string> klucze = {
        "9",   "10",  "100", "-5", "-10", "0",          "007",        "abc",         "ABC",
        "Abd", "12 ", "12",  "Ż1", "ż1",  "2147483647", "2147483648", "-2147483648", ""};
    for (bool sortowana : {false, true}) {
        SCOPED_TRACE(sortowana);
        ListaKluczy<int> wzor;
        ListaObiektow<int> lista;
        for (int powtorka = 0; powtorka < 2; ++powtorka)
            for (size_t i = 0; i < klucze.size(); ++i) {
                const int id = powtorka * 100 + static_cast<int>(i);
                wzor.dodaj(klucze[i], id);
                lista.dodaj(klucze[i], id);
            }
        wzor.sortuj(sortowana);
        if (sortowana) lista.sortuj();
        std::vector<std::pair<std::string, int>> oczekiwane, przejscie;
        for (const auto& w : wzor.wpisy()) oczekiwane.emplace_back(w.klucz, w.wartosc);
        lista.przejdz([&](std::string_view k, int id) { przejscie.emplace_back(k, id); });
        EXPECT_EQ(przejscie, oczekiwane);
        EXPECT_EQ(lista.size(), klucze.size() * 2);
    }
}
