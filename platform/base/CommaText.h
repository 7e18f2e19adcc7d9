#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem {

// The items of a comma-separated option list, as the original list's comma text read them.
std::vector<std::string> ElementyListy(std::string_view tekst);
// The value of the first item "KEY=value" whose key matches without regard to case; empty when
// the key is absent or its value is empty.
std::string WartoscOpcji(const std::vector<std::string>& elementy, std::string_view klucz);

} // namespace zem
