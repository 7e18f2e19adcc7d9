#include "platform/firebird/Batch.h"

#include <map>

#include <fmt/format.h>
#include <ibase.h>

#include "platform/base/BenchCapture.h"
#include "platform/base/Text.h"

namespace zem::fb {

namespace {

// Firebird 3 keeps a statement's text and each of its messages under 64 KB.
constexpr size_t kTextLimit = 65535;
constexpr size_t kMessageLimit = 65535;
// An XSQLDA counts its variables in a short.
constexpr size_t kMarkerLimit = 32767;
// The block's first input, how many of its calls are meant: an INTEGER and its null indicator.
constexpr size_t kCountBytes = 4 + 8 + 2;

struct CharacterSet {
    std::string name;
    int bytesPerChar = 1;
};

// The declared type of an input or output; a text's character set is left out when it is the
// database's own (the default of a block's parameters), to keep the block's text short.
std::string typeOf(const ParamType& t, const std::map<int, CharacterSet>& sets,
                   const std::string& ownSet, const std::string& procName) {
    auto charset = [&](int id) -> const CharacterSet& {
        auto it = sets.find(id);
        if (it == sets.end())
            throw Error(fmt::format("{}: unknown character set {}", procName, id), 0, 0, true);
        return it->second;
    };
    auto setClause = [&](int id) {
        const auto& name = charset(id).name;
        return name == ownSet ? std::string() : " CHARACTER SET " + name;
    };
    auto number = [&](const char* plain, int digits) {
        return t.scale == 0 ? std::string(plain) : fmt::format("NUMERIC({},{})", digits, -t.scale);
    };
    switch (t.sqltype) {
    case SQL_VARYING:
    case SQL_TEXT: {
        const auto& cs = charset(t.subtype & 0xFF);
        const int chars = std::max(1, t.length / std::max(1, cs.bytesPerChar));
        return fmt::format("{}({}){}", t.sqltype == SQL_TEXT ? "CHAR" : "VARCHAR", chars,
                           setClause(t.subtype & 0xFF));
    }
    case SQL_SHORT:
        return number("SMALLINT", 4);
    case SQL_LONG:
        return number("INT", 9);
    case SQL_INT64:
        return number("BIGINT", 18);
    case SQL_FLOAT:
        return "FLOAT";
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        // A dialect 1 NUMERIC above nine digits is a double with a scale; the procedure's own
        // parameter rounds it as a direct call would. FLOAT above seven digits is a double
        // precision, in fewer characters of the block's text.
        return "FLOAT(9)";
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
        // The statements are prepared in dialect 1, where DATE is a timestamp.
        return "DATE";
    case SQL_TYPE_TIME:
        return "TIME";
    case SQL_BOOLEAN:
        return "BOOLEAN";
    case SQL_BLOB:
        if (t.subtype == 1) return "BLOB SUB_TYPE 1" + setClause(t.scale & 0xFF);
        return fmt::format("BLOB SUB_TYPE {}", t.subtype);
    default:
        throw Error(
            fmt::format("{}: a parameter of type {} cannot be batched", procName, t.sqltype), 0, 0,
            true);
    }
}

// An upper bound of what one value takes in a message: its data aligned, a varying text's
// length word, and its null indicator.
size_t messageBytes(const ParamType& t) {
    size_t data = t.sqltype == SQL_BLOB ? sizeof(ISC_QUAD) : static_cast<size_t>(t.length);
    if (t.sqltype == SQL_VARYING) data += 2;
    return data + 8 + 2;
}

size_t varyingBytes(int chars, int bytesPerChar) {
    return static_cast<size_t>(chars) * static_cast<size_t>(bytesPerChar) + 2 + 8 + 2;
}

// A text input is declared at first this long, and lengthened by doubling.
constexpr int kFirstLength = 8;
// An input that every call so far left null is not declared: the block passes NULL for it.
constexpr int kNotSent = -1;

int step(int need, int declared) {
    int l = kFirstLength;
    while (l < need && l < declared) l *= 2;
    return std::min(l, declared);
}

} // namespace

ProcBatch::ProcBatch(StoredProc& sp, size_t wanted)
    : sp_(sp), wanted_(std::max<size_t>(1, wanted)) {}

ProcBatch::~ProcBatch() = default;

void ProcBatch::describe() try {
    if (described_) return;
    const Statement& call = sp_.statement();
    const auto in = call.inputTypes();
    const auto out = call.outputTypes();

    std::map<int, CharacterSet> sets;
    std::string ownSet;
    Transaction own(sp_.transaction().database(), "ProcBatchMeta",
                    {"read_committed", "rec_version", "nowait", "read"});
    Transaction* tr = &sp_.transaction();
    if (!tr->active()) {
        own.start();
        tr = &own;
    }
    {
        Statement q(sp_.transaction().database(), *tr);
        q.setSql("SELECT RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$BYTES_PER_CHARACTER "
                 "FROM RDB$CHARACTER_SETS");
        for (q.open(); !q.eof(); q.next())
            sets[static_cast<int>(q.field(size_t{0}).asInt())] = {
                trim(q.field(1).asString()), static_cast<int>(q.field(2).asInt())};
        Statement d(sp_.transaction().database(), *tr);
        d.setSql("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE");
        d.open();
        if (!d.eof() && !d.field(size_t{0}).isNull()) ownSet = trim(d.field(size_t{0}).asString());
    }
    if (own.active()) own.commit();

    inputs_.clear();
    lengths_.clear();
    outputDecl_.clear();
    outputNames_.clear();
    outputBytes_ = 0;
    for (const auto& t : in) {
        Input i;
        i.type = typeOf(t, sets, ownSet, sp_.procName());
        if (t.sqltype == SQL_VARYING) {
            const auto& cs = sets.at(t.subtype & 0xFF);
            i.bytesPerChar = std::max(1, cs.bytesPerChar);
            i.chars = std::max(1, t.length / i.bytesPerChar);
            i.charset = cs.name == ownSet ? std::string() : cs.name;
        }
        i.fixedBytes = messageBytes(t);
        i.inlineBlob = t.sqltype == SQL_BLOB &&
                       blobTravelsAsText(t.subtype, static_cast<short>(t.scale & 0xFF));
        lengths_.push_back(kNotSent);
        inputs_.push_back(std::move(i));
    }
    for (const auto& t : out) {
        outputDecl_.push_back(typeOf(t, sets, ownSet, sp_.procName()));
        outputBytes_ += messageBytes(t);
    }
    for (const auto& p : sp_.params())
        if (p.output) outputNames_.push_back(p.name);
    if (outputNames_.size() != outputDecl_.size())
        throw Error(fmt::format("{}: outputs do not match its description", sp_.procName()), 0, 0,
                    true);
    described_ = true;
} catch (Error& e) {
    e.noteProcedure(sp_.procName());
    throw;
}

std::string ProcBatch::declaration(size_t j, const std::vector<int>& lengths) const {
    const Input& i = inputs_[j];
    if (!i.chars) return i.type;
    return i.charset.empty() ? fmt::format("VARCHAR({})", lengths[j])
                             : fmt::format("VARCHAR({}) CHARACTER SET {}", lengths[j], i.charset);
}

size_t ProcBatch::sentInputs() const {
    size_t d = 0;
    for (int l : lengths_) d += l != kNotSent;
    return d;
}

std::string ProcBatch::blockText(size_t n) {
    describe();
    const size_t k = inputs_.size(), m = outputDecl_.size();
    std::vector<std::string> decl(k);
    for (size_t j = 0; j < k; ++j)
        if (lengths_[j] != kNotSent) decl[j] = declaration(j, lengths_);
    const std::string name = upperAscii(trim(sp_.procName()));
    // N says how many of the calls are meant: one statement serves every batch up to n calls,
    // so a pass prepares it once, whatever its last batch holds.
    std::string s = "EXECUTE BLOCK (N INT=?";
    for (size_t c = 0; c < n; ++c)
        for (size_t j = 0; j < k; ++j)
            if (lengths_[j] != kNotSent) s += fmt::format(",P{} {}=?", c * k + j, decl[j]);
    s += ")";
    // All the calls' outputs in one row, handed over once at the end: a row handed over earlier
    // would keep its call's work even when a later call raises.
    if (m > 0) {
        s += "\nRETURNS (";
        for (size_t c = 0; c < n; ++c)
            for (size_t j = 0; j < m; ++j)
                s += fmt::format("{}R{} {}", c + j ? "," : "", c * m + j, outputDecl_[j]);
        s += ")";
    }
    s += "\nAS\nBEGIN\n";
    for (size_t c = 0; c < n; ++c) {
        if (c > 0) s += fmt::format("IF (N>{}) THEN ", c);
        s += "EXECUTE PROCEDURE " + name;
        for (size_t j = 0; j < k; ++j)
            s += lengths_[j] == kNotSent ? fmt::format("{}NULL", j ? "," : " ")
                                         : fmt::format("{}:P{}", j ? "," : " ", c * k + j);
        if (m > 0) {
            s += " RETURNING_VALUES";
            for (size_t j = 0; j < m; ++j) s += fmt::format("{}:R{}", j ? "," : " ", c * m + j);
        }
        s += ";\n";
    }
    if (m > 0) s += "SUSPEND;\n";
    s += "END";
    return s;
}

size_t ProcBatch::capacityFor(const std::vector<int>& lengths) {
    const size_t k = inputs_.size(), m = outputDecl_.size();
    size_t callBytes = 0;
    size_t d = 0;
    std::vector<std::string> decl(k);
    for (size_t j = 0; j < k; ++j) {
        if (lengths[j] == kNotSent) continue;
        ++d;
        decl[j] = declaration(j, lengths);
        callBytes += inputs_[j].chars ? varyingBytes(lengths[j], inputs_[j].bytesPerChar)
                                      : inputs_[j].fixedBytes;
    }
    const size_t name = trim(sp_.procName()).size();
    // The text grows by each call's declarations, outputs and statement; the numbers in the
    // names lengthen as calls are added, so each call is measured as it would be written.
    size_t text = 64 + name, n = 0;
    while (n < wanted_) {
        const size_t c = n, next = n + 1;
        if (next * d + 1 > kMarkerLimit || next * m > kMarkerLimit) break;
        if (next * callBytes + kCountBytes > kMessageLimit || next * outputBytes_ > kMessageLimit)
            break;
        size_t add = 0;
        for (size_t j = 0; j < k; ++j) {
            if (lengths[j] == kNotSent) {
                add += 5; // ",NULL"
                continue;
            }
            const size_t digits = fmt::formatted_size("{}", c * k + j);
            add += 2 + digits + 1 + decl[j].size() + 2; // ",P1 TYPE=?"
            add += 2 + digits + 1;                      // ",:P1"
        }
        for (size_t j = 0; j < m; ++j) {
            const size_t digits = fmt::formatted_size("{}", c * m + j);
            add += 2 + digits + 1 + outputDecl_[j].size(); // ",R1 TYPE"
            add += 2 + digits + 1;                         // ",:R1"
        }
        // "IF (N>c) THEN EXECUTE PROCEDURE NAME RETURNING_VALUES;\n"
        add += 13 + fmt::formatted_size("{}", c) + 18 + name + 17 + 2;
        if (text + add > kTextLimit) break;
        text += add;
        n = next;
    }
    return std::max<size_t>(1, n);
}

size_t ProcBatch::capacity() {
    describe();
    if (!capacity_) capacity_ = capacityFor(lengths_);
    return capacity_;
}

const std::vector<std::string>& ProcBatch::outputNames() {
    describe();
    return outputNames_;
}

int ProcBatch::needed(size_t j, const Value& v) const {
    switch (v.kind()) {
    case Value::Kind::Null:
        return 0;
    case Value::Kind::Text: {
        // Characters, as the connection's single-byte character set carries them.
        int n = 0;
        for (unsigned char b : v.asString()) n += (b & 0xC0) != 0x80;
        return n;
    }
    case Value::Kind::Bytes:
        return static_cast<int>(v.asBytes().size());
    default:
        // A number or a date the server writes as text: the procedure's length, as before.
        return inputs_[j].chars;
    }
}

size_t ProcBatch::nullBytes(const std::vector<int>& lengths) const {
    size_t b = 0;
    for (size_t j = 0; j < inputs_.size(); ++j)
        if (lengths[j] != kNotSent)
            b += inputs_[j].chars ? varyingBytes(lengths[j], inputs_[j].bytesPerChar)
                                  : inputs_[j].fixedBytes;
    return b;
}

size_t ProcBatch::clientBytes(const std::vector<Value>& call,
                              const std::vector<int>& lengths) const {
    // An upper bound of what the statement's binding puts in the message: a text as long as it
    // is, a number or a date at most eight bytes, a null at its declared size, each with its
    // length word, alignment and null indicator; a blob that can travel inside at its length
    // when it may (the longest text a message takes), else its id.
    constexpr size_t kPerValue = 2 + 8 + 2, kLongestText = 32765;
    size_t b = 0;
    for (size_t j = 0; j < inputs_.size() && j < call.size(); ++j) {
        if (lengths[j] == kNotSent) continue;
        const Input& in = inputs_[j];
        const Value& v = call[j];
        const size_t declared =
            in.chars ? varyingBytes(lengths[j], in.bytesPerChar) : in.fixedBytes;
        size_t len = 0;
        switch (v.kind()) {
        case Value::Kind::Null:
            b += declared;
            continue;
        case Value::Kind::Text:
            len = static_cast<size_t>(needed(j, v));
            break;
        case Value::Kind::Bytes:
            len = v.asBytes().size();
            break;
        default:
            len = in.inlineBlob ? 32 : 8;
            break;
        }
        if (in.inlineBlob && len > kLongestText) len = sizeof(ISC_QUAD);
        b += std::max(declared, len + kPerValue);
    }
    return b;
}

size_t ProcBatch::nextBlock(const std::vector<std::vector<Value>>& calls, size_t from) {
    size_t cap = capacity();
    std::vector<int> lengths = lengths_, longer;
    size_t nulls = nullBytes(lengths), n = 0, sent = kCountBytes;
    for (size_t i = from; i < calls.size() && n < cap; ++i) {
        const auto& call = calls[i];
        bool grew = false;
        for (size_t j = 0; j < inputs_.size() && j < call.size(); ++j) {
            if (call[j].isNull()) continue;
            const int now = (grew ? longer : lengths)[j];
            const int want = inputs_[j].chars
                                 ? std::max(now, step(needed(j, call[j]), inputs_[j].chars))
                                 : std::max(now, 0);
            if (want == now) continue;
            if (!grew) longer = lengths, grew = true;
            longer[j] = want;
        }
        size_t c = cap, nb = nulls, before = sent;
        if (grew) {
            c = capacityFor(longer);
            // The call that needs longer declarations than the calls before it allow starts the
            // next statement.
            if (n >= c) break;
            // The nulls of the calls before it are now declared longer.
            nb = nullBytes(longer);
            before = kCountBytes;
            for (size_t p = from; p < i; ++p) before += clientBytes(calls[p], longer);
        }
        // A blob that finds no room in the message is written apart, two round trips more than
        // the statement; the call whose blobs would not fit starts the next one. The calls the
        // block skips go as nulls at their declared sizes.
        const size_t bytes = clientBytes(call, grew ? longer : lengths);
        if (n > 0 && before + bytes + (c - n - 1) * nb > kMessageLimit) break;
        sent = before + bytes;
        if (grew) {
            lengths.swap(longer);
            cap = c;
            nulls = nb;
        }
        ++n;
    }
    if (lengths != lengths_) {
        lengths_ = std::move(lengths);
        capacity_ = cap;
        statement_.reset();
    }
    return std::max<size_t>(1, n);
}

std::vector<std::vector<Value>> ProcBatch::execute(const std::vector<std::vector<Value>>& calls) {
    std::vector<std::vector<Value>> answers;
    answers.reserve(calls.size());
    for (size_t from = 0; from < calls.size();) {
        const size_t n = nextBlock(calls, from);
        auto a = executeBlock(calls, from, n);
        for (auto& r : a) answers.push_back(std::move(r));
        from += n;
    }
    return answers;
}

std::vector<std::vector<Value>>
ProcBatch::executeBlock(const std::vector<std::vector<Value>>& calls, size_t from, size_t n) try {
    std::vector<std::vector<Value>> answers;
    const size_t k = inputs_.size(), m = outputDecl_.size(), cap = capacity();
    if (n == 0 || n > cap || from + n > calls.size())
        throw Error(
            fmt::format("{}: a batch of {} calls does not fit its block", sp_.procName(), n), 0, 0,
            true);
    if (!statement_) {
        statement_ = std::make_unique<Statement>(sp_.transaction().database(), sp_.transaction());
        statement_->benchAsProcedure_ = true;
        statement_->setSqlPositional(blockText(cap), cap * sentInputs() + 1);
    }
    Statement& st = *statement_;
    if (&st.transaction() != &sp_.transaction()) st.setTransaction(sp_.transaction());
    st.setParamAt(0, Value(static_cast<int>(n)));
    bench::procedureCalls(n);
    const size_t d = sentInputs();
    size_t marker = 1;
    for (size_t c = 0; c < n; ++c) {
        const auto& in = calls[from + c];
        if (in.size() != k)
            throw Error(
                fmt::format("{} takes {} inputs, a call gave {}", sp_.procName(), k, in.size()), 0,
                0, true);
        if (bench::capture()) {
            std::vector<std::pair<std::string, Value>> named;
            size_t j = 0;
            for (const auto& p : sp_.params())
                if (!p.output) named.emplace_back(p.name, in[j++]);
            bench::procedure(sp_.procName(), named);
        }
        for (size_t j = 0; j < k; ++j) {
            if (lengths_[j] != kNotSent)
                st.setParamAt(marker++, in[j]);
            else if (!in[j].isNull())
                throw Error(fmt::format("{}: input {} of a batch is not sent", sp_.procName(), j),
                            0, 0, true);
        }
    }
    // The slots of the calls the block skips go as nulls.
    for (; marker < 1 + cap * d; ++marker) st.setParamAt(marker, Value());
    if (m == 0) {
        st.execute();
        answers.insert(answers.end(), n, std::vector<Value>{});
        return answers;
    }
    st.prepare();
    if (st.statementType_ == isc_info_sql_stmt_select)
        st.open();
    else
        st.execute();
    if (st.eof())
        throw Error(fmt::format("{}: the batch gave no answer", sp_.procName()), 0, 0, true);
    answers.reserve(n);
    for (size_t c = 0; c < n; ++c) {
        std::vector<Value> row;
        row.reserve(m);
        for (size_t j = 0; j < m; ++j) row.push_back(st.field(c * m + j));
        answers.push_back(std::move(row));
    }
    st.close();
    return answers;
} catch (Error& e) {
    e.noteProcedure(sp_.procName());
    throw;
}

} // namespace zem::fb
