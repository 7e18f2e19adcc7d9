#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem {

// The warehouses that MagazynDef selects: its symbols sorted, each once without regard to
// letter case; empty when it selects all.
std::vector<std::string> WybraneMagazyny(std::string_view magazynDef);

} // namespace zem
