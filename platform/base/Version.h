#pragma once

#include <string>

namespace zem {

// "major.minor.release.build" stamped into the given file (the program's own when empty);
// empty when the file carries no version.
std::string WersjaProgramu(const std::string& file = {});

} // namespace zem
