/*
 * Turns ":NAME" parameters into "?" markers and keeps the values that belong to them. The parser
 * yields one name per marker, and takeMarkers reduces such a list to distinct names, their values
 * and a map from marker to value. The names and values lists always have the same length and
 * order, which the lookups by name rely on.
 */
#include "platform/base/NamedParams.h"

#include <algorithm>

#include "platform/base/Text.h"

namespace zem {

namespace {
bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '$';
}
} // namespace

// One pass over the text: "A = :x OR B = :X" gives "A = ? OR B = ?" with the names X and X.
NamedParams parseNamedParams(std::string_view s) {
    NamedParams r;
    r.sql.reserve(s.size());
    size_t i = 0;
    // Copies the text from i up to end unchanged and moves i there, so nothing inside is seen as a
    // parameter.
    auto copyUntil = [&](size_t end) {
        r.sql.append(s.substr(i, end - i));
        i = end;
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            for (;;) {
                j = s.find(close, j);
                if (j == std::string_view::npos) {
                    // An unclosed quote or bracket takes the rest of the text.
                    j = s.size();
                    break;
                }
                // A doubled quote stands for one quote inside the text.
                if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
                    j += 2;
                    continue;
                }
                ++j;
                break;
            }
            copyUntil(j);
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            // Stops before the line break, which the next round copies as an ordinary character.
            size_t j = s.find('\n', i);
            copyUntil(j == std::string_view::npos ? s.size() : j);
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t j = s.find("*/", i + 2);
            copyUntil(j == std::string_view::npos ? s.size() : j + 2);
        } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            // Both colons are taken together; otherwise the second one in "x::INT" would start a
            // parameter.
            copyUntil(i + 2);
        } else if (c == ':' && i + 1 < s.size() && isNameStart(s[i + 1])) {
            size_t j = i + 1;
            while (j < s.size() && isNameChar(s[j])) ++j;
            r.names.push_back(upperAscii(s.substr(i + 1, j - i - 1)));
            r.sql += '?';
            i = j;
        } else {
            r.sql += c;
            ++i;
        }
    }
    return r;
}

void StatementParams::takeMarkers(std::vector<std::string> markerNames) {
    // The old values are set aside first, since values for names that stay are carried over by
    // name below.
    NamedValues old = std::move(values_);
    markerNames_ = std::move(markerNames);
    names_.clear();
    values_.clear();
    markerValues_.clear();
    for (const auto& n : markerNames_) {
        auto at = std::find(names_.begin(), names_.end(), n);
        if (at == names_.end()) {
            auto kept =
                std::find_if(old.begin(), old.end(), [&](const auto& p) { return p.first == n; });
            values_.emplace_back(n, kept == old.end() ? Value() : std::move(kept->second));
            names_.push_back(n);
            // Adding a name may move the list's storage, so the iterator is taken afresh.
            at = names_.end() - 1;
        }
        // Markers A, B, A give the names A, B and the places 0, 1, 0, so both A markers share one
        // value.
        markerValues_.push_back(static_cast<size_t>(at - names_.begin()));
    }
}

void StatementParams::takePositionalMarkers(size_t n) {
    markerNames_.clear();
    names_.clear();
    values_.clear();
    markerValues_.clear();
    for (size_t i = 0; i < n; ++i) {
        // Each marker has its own name and value here, so marker i maps to place i.
        markerNames_.push_back("#" + std::to_string(i + 1));
        names_.push_back(markerNames_.back());
        values_.emplace_back(markerNames_.back(), Value());
        markerValues_.push_back(i);
    }
}

size_t StatementParams::paramIndex(std::string_view name) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (sameUpperName(names_[i], name)) return i;
    return names_.size();
}

void StatementParams::setParam(std::string_view name, Value v) {
    const size_t i = paramIndex(name);
    // paramIndex returns the number of names when nothing matches, which equals values_.size().
    // paramError never returns, so the index below is in range.
    if (i == values_.size()) paramError("Parameter " + std::string(name) + " not found");
    values_[i].second = std::move(v);
}

const Value& StatementParams::param(std::string_view name) const {
    const size_t i = paramIndex(name);
    if (i == values_.size()) paramError("Parameter " + std::string(name) + " not found");
    return values_[i].second;
}

bool StatementParams::hasParam(std::string_view name) const {
    return paramIndex(name) != values_.size();
}

void StatementParams::clearParams() {
    // Only the values are reset; names and marker places stay, ready for the statement's next run.
    for (auto& p : values_) p.second = Value();
}

} // namespace zem
