#pragma once

// The numbers the stages share with Nemro and with each other: the kinds of the run's id cache,
// the Nemro table numbers a procedure is told an id belongs to, the number of the Optima source
// system, and how many rows a page of Optima holds. How many rows a stage sends between commits
// is the stage runner's (kWierszyNaZatwierdzenie).

namespace zem {

// Kinds of the run's id cache (Optima id to Nemro id).
inline constexpr int kRodzajTowarow = 0;
inline constexpr int kRodzajKontrahentow = 1;
inline constexpr int kRodzajFaktur = 2;
inline constexpr int kRodzajMagazynow = 5;
inline constexpr int kRodzajOperatorow = 8;
inline constexpr int kRodzajDokMag = 12;

// Nemro's numbers of its tables.
inline constexpr int kTabelaPozycjiFaktur = 3;
inline constexpr int kTabelaFaktur = 4;
inline constexpr int kTabelaWplat = 5;
inline constexpr int kTabelaKontrahentow = 25;
inline constexpr int kTabelaTowarow = 42;
inline constexpr int kTabelaDokMag = 79;
inline constexpr int kTabelaPozycjiDokMag = 80;

// Optima as Nemro knows the source system.
inline constexpr int kSystemOptima = 2;

// Rows of one page of a paged Optima statement.
inline constexpr int kWierszyNaStrone = 10000;

} // namespace zem
