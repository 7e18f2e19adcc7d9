#pragma once

#include <cstdint>

namespace zem {

// Message numbers between the controller and the worker.
namespace msg {
constexpr uint32_t WM_USER = 0x0400;
// Requests of the controller.
constexpr uint32_t INIPLIK = 0x0401;
constexpr uint32_t INI = 0x0402;
constexpr uint32_t START = 0x0403;
constexpr uint32_t TERMINATE = 0x0404;
constexpr uint32_t TERMINATED = 0x0405;
constexpr uint32_t CLOSE = 0x0406;
constexpr uint32_t LPODDZIALU = 0x040C;
// Reports of the worker.
constexpr uint32_t LOG = 1034;
constexpr uint32_t ODRZUT = 1035;
constexpr uint32_t KONIEC = 1125;
constexpr uint32_t POSTEP = 1126;
constexpr uint32_t ETAP = 1127;
constexpr uint32_t INNY_IMPORT = 1128;
constexpr uint32_t BLAD = 1130;
// The results the controller expects.
constexpr int64_t WYNIK_OK = 6666;
} // namespace msg

} // namespace zem
