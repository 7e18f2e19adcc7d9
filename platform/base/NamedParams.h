#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Value.h"

namespace zem {

// A statement with ":NAME" parameters turned into one with "?" markers. Names are kept in
// upper case, one per marker, so a name used twice appears twice. Quoted texts, quoted
// identifiers, comments and "::" are left alone; values are never pasted into the text.
struct NamedParams {
    std::string sql;
    std::vector<std::string> names;
};

NamedParams parseNamedParams(std::string_view sql);

// A parameter's name and its value, in the order of the names' first occurrence.
using NamedValues = std::vector<std::pair<std::string, Value>>;

// The parameters of a statement as both client layers keep them: a value for each distinct name,
// carried to every marker that names it. A statement of either layer is one of these, so that a
// stage sets and reads its parameters the same way on Optima and on Nemro; the layer gives the
// names of a new text and raises its own error for a name the text does not have.
class StatementParams {
public:
    // Parameters by name, without regard to case.
    void setParam(std::string_view name, Value v);
    const Value& param(std::string_view name) const;
    bool hasParam(std::string_view name) const;
    // Distinct parameter names (upper case) in the order of their first occurrence.
    const std::vector<std::string>& paramNames() const { return names_; }
    void clearParams();

protected:
    StatementParams() = default;
    ~StatementParams() = default;
    StatementParams(const StatementParams&) = delete;
    StatementParams& operator=(const StatementParams&) = delete;

    // The names of a new text, one per marker (upper case): a name the text still uses keeps its
    // value, the others go.
    void takeMarkers(std::vector<std::string> markerNames);
    // A text whose markers are set by position: "#1" to "#n", every value NULL.
    void takePositionalMarkers(size_t n);
    // The name's place in paramNames(); paramNames().size() when the text does not have it.
    size_t paramIndex(std::string_view name) const;
    // "Parameter NAME not found" as the layer's own error; never returns.
    [[noreturn]] virtual void paramError(const std::string& message) const = 0;

    std::vector<std::string> markerNames_; // one per "?" marker
    std::vector<size_t> markerValues_;     // per marker: its name's place in paramNames()
    NamedValues values_;                   // by place in paramNames()

private:
    std::vector<std::string> names_;
};

} // namespace zem
