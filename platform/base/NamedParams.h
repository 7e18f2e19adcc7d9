#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem {

// A statement with ":NAME" parameters turned into one with "?" markers. Names are kept in
// upper case, one per marker, so a name used twice appears twice. Quoted texts, quoted
// identifiers, comments and "::" are left alone; values are never pasted into the text.
struct NamedParams {
    std::string sql;
    std::vector<std::string> names;
};

NamedParams parseNamedParams(std::string_view sql);

} // namespace zem
