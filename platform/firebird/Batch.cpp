#include "platform/firebird/Batch.h"

#include <bit>
#include <cstdint>
#include <map>

#include <fmt/format.h>
#include <ibase.h>

#include "platform/base/ClientObserver.h"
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
// What the binding adds to a value in a message: a length word, alignment, a null indicator; a
// number or a date is bound in at most eight bytes.
constexpr size_t kPerValue = 2 + 8 + 2;
constexpr size_t kNumberData = 8;
constexpr size_t kNumberBytes = kNumberData + kPerValue;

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

// One value for the procedure: a float by its bits, so that -0.0 is not passed as 0.0.
bool sameValue(const Value& a, const Value& b) {
    if (a.kind() == Value::Kind::Float && b.kind() == Value::Kind::Float)
        return std::bit_cast<uint64_t>(a.asFloat()) == std::bit_cast<uint64_t>(b.asFloat());
    return a == b;
}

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
    shape_ = {};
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
        shape_.lengths.push_back(kNotSent);
        // A blob is passed for each call: its room in the message is reckoned call by call.
        shape_.shared.push_back(t.sqltype != SQL_BLOB);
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

std::string ProcBatch::declaration(size_t j, const Shape& shape) const {
    const Input& i = inputs_[j];
    if (!i.chars) return i.type;
    const int l = shape.lengths[j];
    return i.charset.empty() ? fmt::format("VARCHAR({})", l)
                             : fmt::format("VARCHAR({}) CHARACTER SET {}", l, i.charset);
}

ProcBatch::Counts ProcBatch::counts(const Shape& shape) const {
    Counts c;
    for (size_t j = 0; j < inputs_.size(); ++j) {
        if (shape.lengths[j] == kNotSent) continue;
        if (shape.shared[j])
            ++c.shared;
        else
            ++c.perCall;
    }
    return c;
}

size_t ProcBatch::markers(size_t n) const {
    const Counts c = counts(shape_);
    return 1 + c.shared + n * c.perCall;
}

std::string ProcBatch::blockText(size_t n) {
    describe();
    const size_t k = inputs_.size(), m = outputDecl_.size();
    const auto sent = [&](size_t j) { return shape_.lengths[j] != kNotSent; };
    std::vector<std::string> decl(k);
    for (size_t j = 0; j < k; ++j)
        if (sent(j)) decl[j] = declaration(j, shape_);
    const std::string name = upperAscii(trim(sp_.procName()));
    // N says how many of the calls are meant: one statement serves every batch up to n calls,
    // so a pass prepares it once, whatever its last batch holds. An input every call of the
    // block gives the same value is declared once (S) and passed to each call.
    std::string s = "EXECUTE BLOCK (N INT=?";
    for (size_t j = 0; j < k; ++j)
        if (sent(j) && shape_.shared[j]) s += fmt::format(",S{} {}=?", j, decl[j]);
    for (size_t c = 0; c < n; ++c)
        for (size_t j = 0; j < k; ++j)
            if (sent(j) && !shape_.shared[j]) s += fmt::format(",P{} {}=?", c * k + j, decl[j]);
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
        for (size_t j = 0; j < k; ++j) {
            const char* sep = j ? "," : " ";
            if (!sent(j))
                s += fmt::format("{}NULL", sep);
            else if (shape_.shared[j])
                s += fmt::format("{}:S{}", sep, j);
            else
                s += fmt::format("{}:P{}", sep, c * k + j);
        }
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

size_t ProcBatch::capacityFor(const Shape& shape) {
    const size_t k = inputs_.size(), m = outputDecl_.size();
    const Counts counts = this->counts(shape);
    size_t callBytes = 0, onceBytes = kCountBytes;
    const size_t name = trim(sp_.procName()).size();
    size_t text = 64 + name, n = 0;
    std::vector<size_t> decl(k);
    for (size_t j = 0; j < k; ++j) {
        if (shape.lengths[j] == kNotSent) continue;
        decl[j] = declaration(j, shape).size();
        // A number as the binding may pass it; a blob by its id (a blob that travels inside ends
        // the block where it no longer fits).
        const size_t bytes = inputs_[j].chars
                                 ? varyingBytes(shape.lengths[j], inputs_[j].bytesPerChar)
                                 : std::max(inputs_[j].fixedBytes, kNumberBytes);
        if (shape.shared[j]) {
            onceBytes += bytes;
            text += 2 + fmt::formatted_size("{}", j) + 1 + decl[j] + 2; // ",S1 TYPE=?"
        } else {
            callBytes += bytes;
        }
    }
    // The text grows by each call's declarations, outputs and statement; the numbers in the
    // names lengthen as calls are added, so each call is measured as it would be written.
    while (n < wanted_) {
        const size_t c = n, next = n + 1;
        if (1 + counts.shared + next * counts.perCall > kMarkerLimit || next * m > kMarkerLimit)
            break;
        if (next * callBytes + onceBytes > kMessageLimit || next * outputBytes_ > kMessageLimit)
            break;
        size_t add = 0;
        for (size_t j = 0; j < k; ++j) {
            if (shape.lengths[j] == kNotSent) {
                add += 5; // ",NULL"
                continue;
            }
            if (shape.shared[j]) {
                add += 2 + fmt::formatted_size("{}", j) + 1; // ",:S1"
                continue;
            }
            const size_t digits = fmt::formatted_size("{}", c * k + j);
            add += 2 + digits + 1 + decl[j] + 2; // ",P1 TYPE=?"
            add += 2 + digits + 1;               // ",:P1"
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
    if (!capacity_) capacity_ = capacityFor(shape_);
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

size_t ProcBatch::nullBytes(const Shape& shape) const {
    size_t b = 0;
    for (size_t j = 0; j < inputs_.size(); ++j)
        if (shape.lengths[j] != kNotSent && !shape.shared[j])
            b += inputs_[j].chars ? varyingBytes(shape.lengths[j], inputs_[j].bytesPerChar)
                                  : inputs_[j].fixedBytes;
    return b;
}

size_t ProcBatch::clientBytes(const std::vector<Value>& call, const Shape& shape,
                              bool shared) const {
    // An upper bound of what the statement's binding puts in the message: a text as long as it
    // is, a number or a date at most eight bytes, a null at its declared size, each with its
    // length word, alignment and null indicator; a blob that can travel inside at its length
    // when it may (the longest text a message takes), else its id. `shared` picks the inputs
    // the block passes once, else those it passes for each call.
    constexpr size_t kLongestText = 32765;
    size_t b = 0;
    for (size_t j = 0; j < inputs_.size() && j < call.size(); ++j) {
        if (shape.lengths[j] == kNotSent || static_cast<bool>(shape.shared[j]) != shared) continue;
        const Input& in = inputs_[j];
        const Value& v = call[j];
        const size_t declared =
            in.chars ? varyingBytes(shape.lengths[j], in.bytesPerChar) : in.fixedBytes;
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
            len = in.inlineBlob ? 32 : kNumberData;
            break;
        }
        if (in.inlineBlob && len > kLongestText) len = sizeof(ISC_QUAD);
        b += std::max(declared, len + kPerValue);
    }
    return b;
}

size_t ProcBatch::nextBlock(const std::vector<std::vector<Value>>& calls, size_t from) {
    size_t cap = capacity();
    Shape shape = shape_, changed;
    const std::vector<Value>* first = from < calls.size() ? &calls[from] : nullptr;
    size_t nulls = nullBytes(shape), n = 0;
    size_t sent = kCountBytes + (first ? clientBytes(*first, shape, true) : 0);
    for (size_t i = from; i < calls.size() && n < cap; ++i) {
        const auto& call = calls[i];
        bool grew = false;
        auto change = [&] {
            if (!grew) changed = shape, grew = true;
        };
        for (size_t j = 0; j < inputs_.size() && j < call.size(); ++j) {
            const Shape& now = grew ? changed : shape;
            // An input that parts from the block's first call is passed for each call from now
            // on: a pass whose input changes once in a while prepares its block once more.
            if (now.shared[j] && j < first->size() && !sameValue(call[j], (*first)[j])) {
                change();
                changed.shared[j] = 0;
            }
            if (call[j].isNull()) continue;
            const int l = (grew ? changed : shape).lengths[j];
            const int want = inputs_[j].chars
                                 ? std::max(l, step(needed(j, call[j]), inputs_[j].chars))
                                 : std::max(l, 0);
            if (want == l) continue;
            change();
            changed.lengths[j] = want;
        }
        size_t c = cap, nb = nulls, before = sent;
        if (grew) {
            c = capacityFor(changed);
            // The call that needs another shape of the statement than the calls before it
            // allow starts the next statement.
            if (n >= c) break;
            // The calls before it are now passed in the new shape.
            nb = nullBytes(changed);
            before = kCountBytes + clientBytes(*first, changed, true);
            for (size_t p = from; p < i; ++p) before += clientBytes(calls[p], changed, false);
        }
        // A blob that finds no room in the message is written apart, two round trips more than
        // the statement; the call whose blobs would not fit starts the next one. The calls the
        // block skips go as nulls at their declared sizes.
        const size_t bytes = clientBytes(call, grew ? changed : shape, false);
        if (n > 0 && before + bytes + (c - n - 1) * nb > kMessageLimit) break;
        sent = before + bytes;
        if (grew) {
            shape = std::move(changed);
            cap = c;
            nulls = nb;
        }
        ++n;
    }
    if (!(shape == shape_)) {
        shape_ = std::move(shape);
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
        statement_->partOfProcedure_ = true;
        statement_->setSqlPositional(blockText(cap), markers(cap));
    }
    Statement& st = *statement_;
    if (&st.transaction() != &sp_.transaction()) st.setTransaction(sp_.transaction());
    st.setParamAt(0, Value(static_cast<int>(n)));
    ClientObserver* observer = clientObserver();
    if (observer) observer->procedureCalls(n);
    const auto& first = calls[from];
    size_t marker = 1;
    for (size_t j = 0; j < k && j < first.size(); ++j)
        if (shape_.lengths[j] != kNotSent && shape_.shared[j]) st.setParamAt(marker++, first[j]);
    for (size_t c = 0; c < n; ++c) {
        const auto& in = calls[from + c];
        if (in.size() != k)
            throw Error(
                fmt::format("{} takes {} inputs, a call gave {}", sp_.procName(), k, in.size()), 0,
                0, true);
        if (observer && observer->recording()) {
            NamedValues named;
            size_t j = 0;
            for (const auto& p : sp_.params())
                if (!p.output) named.emplace_back(p.name, in[j++]);
            observer->procedure(sp_.procName(), named);
        }
        for (size_t j = 0; j < k; ++j) {
            if (shape_.lengths[j] == kNotSent) {
                if (!in[j].isNull())
                    throw Error(
                        fmt::format("{}: input {} of a batch is not sent", sp_.procName(), j), 0, 0,
                        true);
            } else if (shape_.shared[j]) {
                if (!sameValue(in[j], first[j]))
                    throw Error(fmt::format("{}: input {} of a batch is not the same in every call",
                                            sp_.procName(), j),
                                0, 0, true);
            } else {
                st.setParamAt(marker++, in[j]);
            }
        }
    }
    // The slots of the calls the block skips go as nulls.
    for (const size_t all = markers(cap); marker < all; ++marker) st.setParamAt(marker, Value());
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
