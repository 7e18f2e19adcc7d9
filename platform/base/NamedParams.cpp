#include "platform/base/NamedParams.h"

#include "platform/base/Text.h"

namespace zem {

namespace {
bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '$'; }
} // namespace

NamedParams parseNamedParams(std::string_view s) {
    NamedParams r;
    r.sql.reserve(s.size());
    size_t i = 0;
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
            size_t j = s.find('\n', i);
            copyUntil(j == std::string_view::npos ? s.size() : j);
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t j = s.find("*/", i + 2);
            copyUntil(j == std::string_view::npos ? s.size() : j + 2);
        } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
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

} // namespace zem
