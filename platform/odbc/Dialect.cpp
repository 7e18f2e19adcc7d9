#include <algorithm>

#include "platform/base/Text.h"
#include "platform/odbc/Odbc.h"

namespace zem::odbc {

namespace {

enum class Kind { Space, Comment, Text, Word, Number, Open, Close, Other };

struct Token {
    Kind kind;
    size_t begin, end;
};

bool isWordStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@' || c == '#' ||
           c >= 0x80;
}
bool isWordChar(unsigned char c) {
    return isWordStart(c) || (c >= '0' && c <= '9') || c == '$';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Splits the whole text into tokens, whitespace and comments included, so that edits can be
// placed by token and everything between them is copied as it stands.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t j = i + 1;
        Kind kind = Kind::Other;
        if (c <= ' ') {
            while (j < s.size() && static_cast<unsigned char>(s[j]) <= ' ')
                ++j;
            kind = Kind::Space;
        } else if (c == '-' && j < s.size() && s[j] == '-') {
            j = s.find('\n', i);
            if (j == std::string_view::npos)
                j = s.size();
            kind = Kind::Comment;
        } else if (c == '/' && j < s.size() && s[j] == '*') {
            // Block comments nest in T-SQL (and in PostgreSQL).
            int depth = 1;
            j = i + 2;
            while (j < s.size() && depth > 0) {
                if (s.compare(j, 2, "/*") == 0) {
                    ++depth;
                    j += 2;
                } else if (s.compare(j, 2, "*/") == 0) {
                    --depth;
                    j += 2;
                } else {
                    ++j;
                }
            }
            kind = Kind::Comment;
        } else if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : static_cast<char>(c);
            for (;;) {
                j = s.find(close, j);
                if (j == std::string_view::npos) {
                    j = s.size();
                    break;
                }
                // A doubled closing character stands for one inside the text or name.
                if (j + 1 < s.size() && s[j + 1] == close) {
                    j += 2;
                    continue;
                }
                ++j;
                break;
            }
            kind = Kind::Text;
        } else if (isDigit(c)) {
            while (j < s.size() && (isDigit(static_cast<unsigned char>(s[j])) || s[j] == '.'))
                ++j;
            kind = Kind::Number;
        } else if (isWordStart(c)) {
            while (j < s.size() && isWordChar(static_cast<unsigned char>(s[j])))
                ++j;
            kind = Kind::Word;
        } else if (c == '(') {
            kind = Kind::Open;
        } else if (c == ')') {
            kind = Kind::Close;
        }
        out.push_back({kind, i, j});
        i = j;
    }
    return out;
}

struct Edit {
    size_t begin, end; // replaced range of the original text
    std::string text;
};

class Rewriter {
public:
    explicit Rewriter(std::string_view sql) : s_(sql), all_(tokenize(sql)) {
        for (size_t i = 0; i < all_.size(); ++i)
            if (all_[i].kind != Kind::Space && all_[i].kind != Kind::Comment)
                sig_.push_back(i);
    }

    std::string run() {
        for (size_t k = 0; k < sig_.size(); ++k) {
            if (isWord(k, "SELECT"))
                rewriteTop(k);
            if (isWord(k, "WITH"))
                dropNolock(k);
        }
        std::sort(edits_.begin(), edits_.end(), [](const Edit &a, const Edit &b) {
            return a.begin != b.begin ? a.begin > b.begin : a.end > b.end;
        });
        std::string out(s_);
        for (const auto &e : edits_)
            out.replace(e.begin, e.end - e.begin, e.text);
        return out;
    }

private:
    const Token &tok(size_t k) const { return all_[sig_[k]]; }
    std::string_view text(size_t k) const {
        return s_.substr(tok(k).begin, tok(k).end - tok(k).begin);
    }
    bool isWord(size_t k, std::string_view w) const {
        return k < sig_.size() && tok(k).kind == Kind::Word && equalsNoCase(text(k), w);
    }
    bool is(size_t k, Kind kind) const { return k < sig_.size() && tok(k).kind == kind; }
    bool isInteger(size_t k) const {
        return is(k, Kind::Number) && text(k).find('.') == std::string_view::npos;
    }
    // Start of the whitespace right before a significant token (or the token itself).
    size_t spaceBefore(size_t k) const {
        size_t i = sig_[k];
        return i > 0 && all_[i - 1].kind == Kind::Space ? all_[i - 1].begin : all_[i].begin;
    }

    // SELECT [DISTINCT | ALL] TOP n | TOP (n): TOP goes, LIMIT n closes the same SELECT.
    void rewriteTop(size_t select) {
        size_t k = select + 1;
        if (isWord(k, "DISTINCT") || isWord(k, "ALL"))
            ++k;
        if (!isWord(k, "TOP"))
            return;
        size_t top = k;
        std::string_view n;
        size_t lastOfTop;
        if (isInteger(top + 1)) {
            n = text(top + 1);
            lastOfTop = top + 1;
        } else if (is(top + 1, Kind::Open) && isInteger(top + 2) && is(top + 3, Kind::Close)) {
            n = text(top + 2);
            lastOfTop = top + 3;
        } else {
            return; // TOP of an expression, PERCENT and the like: left for the server to judge
        }
        if (isWord(lastOfTop + 1, "PERCENT") || isWord(lastOfTop + 1, "WITH"))
            return;
        edits_.push_back({spaceBefore(top), tok(lastOfTop).end, {}});

        // The SELECT ends at the parenthesis that encloses it, at a set operator or a ";" of
        // its own level, or at the end of the text; LIMIT follows its last token, so that a
        // trailing comment cannot swallow it.
        size_t depth = 0, last = lastOfTop, k2 = lastOfTop + 1;
        bool setOperator = false;
        for (; k2 < sig_.size(); ++k2) {
            if (is(k2, Kind::Open)) {
                ++depth;
            } else if (is(k2, Kind::Close)) {
                if (depth == 0)
                    break;
                --depth;
            } else if (depth == 0 && text(k2) == ";") {
                break;
            } else if (depth == 0 &&
                       (isWord(k2, "UNION") || isWord(k2, "EXCEPT") || isWord(k2, "INTERSECT"))) {
                setOperator = true;
                break;
            }
            last = k2;
        }
        std::string limit = " LIMIT " + std::string(n);
        if (setOperator) {
            // Without parentheses LIMIT would apply to the whole set operation.
            edits_.push_back({tok(select).begin, tok(select).begin, "("});
            limit += ")";
        }
        edits_.push_back({tok(last).end, tok(last).end, std::move(limit)});
    }

    // The table hint WITH (nolock) means nothing elsewhere: it goes with the blank before it.
    void dropNolock(size_t with) {
        if (is(with + 1, Kind::Open) && isWord(with + 2, "NOLOCK") && is(with + 3, Kind::Close))
            edits_.push_back({spaceBefore(with), tok(with + 3).end, {}});
    }

    std::string_view s_;
    std::vector<Token> all_;
    std::vector<size_t> sig_; // indices of the tokens other than whitespace and comments
    std::vector<Edit> edits_;
};

} // namespace

std::string dialectSql(std::string_view sql, std::string_view dbmsName) {
    if (dbmsName == kSqlServer)
        return std::string(sql);
    return Rewriter(sql).run();
}

} // namespace zem::odbc
