/*
 * Splits an option list into items at commas and blanks, and looks up the value of a KEY=value
 * item in the result. Items are produced in text order and duplicates are kept, so the lookup's
 * first match wins.
 */
#include "platform/base/CommaText.h"

#include "platform/base/Text.h"

namespace zem {

namespace {

bool blank(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

} // namespace

std::vector<std::string> ElementyListy(std::string_view text) {
    // The original read the text as a C string: a NUL character ends it.
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> items;
    size_t p = 0;
    while (p < text.size() && blank(text[p])) ++p;
    while (p < text.size()) {
        std::string item;
        if (text[p] == '"') {
            ++p;
            // Inside quotes commas and blanks belong to the item and a doubled quote gives one
            // quote; without a closing quote the item runs to the end of the text.
            while (p < text.size()) {
                if (text[p] == '"') {
                    if (p + 1 < text.size() && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            // A blank ends an unquoted item just as a comma does: "a b" gives two items, and
            // "a,,b" gives an empty one in the middle.
            size_t start = p;
            while (p < text.size() && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',')
                ++p;
            item.assign(text.substr(start, p - start));
        }
        items.push_back(std::move(item));
        while (p < text.size() && blank(text[p])) ++p;
        if (p < text.size() && text[p] == ',') {
            // A comma as the very last character adds an empty item, so "a," gives "a" and "".
            if (p + 1 == text.size()) items.emplace_back();
            do ++p;
            while (p < text.size() && blank(text[p]));
        }
    }
    return items;
}

std::string WartoscOpcji(const std::vector<std::string>& items, std::string_view key) {
    for (const auto& item : items) {
        auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        // Only the first "=" splits, so "A=b=c" has the value "b=c".
        if (equalsNoCase(std::string_view(item).substr(0, eq), key)) return item.substr(eq + 1);
    }
    return {};
}

} // namespace zem
