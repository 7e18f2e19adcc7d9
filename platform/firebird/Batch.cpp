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

std::string declaration(const ParamType& t, const std::map<int, CharacterSet>& sets,
                        const std::string& procName) {
    auto charset = [&](int id) -> const CharacterSet& {
        auto it = sets.find(id);
        if (it == sets.end())
            throw Error(fmt::format("{}: unknown character set {}", procName, id), 0, 0, true);
        return it->second;
    };
    auto number = [&](const char* plain, int digits) {
        return t.scale == 0 ? std::string(plain) : fmt::format("NUMERIC({}, {})", digits, -t.scale);
    };
    switch (t.sqltype) {
    case SQL_VARYING:
    case SQL_TEXT: {
        const auto& cs = charset(t.subtype & 0xFF);
        const int chars = std::max(1, t.length / std::max(1, cs.bytesPerChar));
        return fmt::format("{}({}) CHARACTER SET {}", t.sqltype == SQL_TEXT ? "CHAR" : "VARCHAR",
                           chars, cs.name);
    }
    case SQL_SHORT:
        return number("SMALLINT", 4);
    case SQL_LONG:
        return number("INTEGER", 9);
    case SQL_INT64:
        return number("BIGINT", 18);
    case SQL_FLOAT:
        return "FLOAT";
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        // A dialect 1 NUMERIC above nine digits is a double with a scale; the procedure's own
        // parameter rounds it as a direct call would.
        return "DOUBLE PRECISION";
    case SQL_TIMESTAMP:
        return "TIMESTAMP";
    case SQL_TYPE_DATE:
        return "DATE";
    case SQL_TYPE_TIME:
        return "TIME";
    case SQL_BOOLEAN:
        return "BOOLEAN";
    case SQL_BLOB:
        if (t.subtype == 1)
            return fmt::format("BLOB SUB_TYPE 1 CHARACTER SET {}", charset(t.scale & 0xFF).name);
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
    }
    if (own.active()) own.commit();

    inputDecl_.clear();
    outputDecl_.clear();
    outputNames_.clear();
    inputBytes_ = outputBytes_ = 0;
    for (const auto& t : in) {
        inputDecl_.push_back(declaration(t, sets, sp_.procName()));
        inputBytes_ += messageBytes(t);
    }
    for (const auto& t : out) {
        outputDecl_.push_back(declaration(t, sets, sp_.procName()));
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

std::string ProcBatch::blockText(size_t n) {
    describe();
    const size_t k = inputDecl_.size(), m = outputDecl_.size();
    // N says how many of the calls are meant: one statement serves every batch up to n calls,
    // so a pass prepares it once, whatever its last batch holds.
    std::string s = "EXECUTE BLOCK (N INTEGER = ?";
    for (size_t c = 0; c < n; ++c)
        for (size_t j = 0; j < k; ++j) s += fmt::format(", P{} {} = ?", c * k + j, inputDecl_[j]);
    s += ")";
    // All the calls' outputs in one row, handed over once at the end: a row handed over earlier
    // would keep its call's work even when a later call raises.
    if (m > 0) {
        s += "\nRETURNS (";
        for (size_t c = 0; c < n; ++c)
            for (size_t j = 0; j < m; ++j)
                s += fmt::format("{}R{} {}", c + j ? ", " : "", c * m + j, outputDecl_[j]);
        s += ")";
    }
    s += "\nAS\nBEGIN\n";
    const std::string name = upperAscii(trim(sp_.procName()));
    for (size_t c = 0; c < n; ++c) {
        if (c > 0) s += fmt::format("IF (N > {}) THEN ", c);
        s += "EXECUTE PROCEDURE " + name;
        for (size_t j = 0; j < k; ++j) s += fmt::format("{}:P{}", j ? ", " : " ", c * k + j);
        if (m > 0) {
            s += " RETURNING_VALUES";
            for (size_t j = 0; j < m; ++j) s += fmt::format("{}:R{}", j ? ", " : " ", c * m + j);
        }
        s += ";\n";
    }
    if (m > 0) s += "SUSPEND;\n";
    s += "END";
    return s;
}

size_t ProcBatch::capacity() {
    if (capacity_) return capacity_;
    describe();
    const size_t k = inputDecl_.size(), m = outputDecl_.size();
    size_t n = 1;
    while (n < wanted_) {
        const size_t next = n + 1;
        if (next * k + 1 > kMarkerLimit || next * m > kMarkerLimit) break;
        if (next * inputBytes_ + kCountBytes > kMessageLimit || next * outputBytes_ > kMessageLimit)
            break;
        if (blockText(next).size() > kTextLimit) break;
        n = next;
    }
    capacity_ = n;
    return capacity_;
}

const std::vector<std::string>& ProcBatch::outputNames() {
    describe();
    return outputNames_;
}

std::vector<std::vector<Value>> ProcBatch::execute(const std::vector<std::vector<Value>>& calls) {
    std::vector<std::vector<Value>> answers;
    answers.reserve(calls.size());
    const size_t cap = capacity();
    for (size_t from = 0; from < calls.size(); from += cap)
        runBlock(calls, from, std::min(cap, calls.size() - from), answers);
    return answers;
}

void ProcBatch::runBlock(const std::vector<std::vector<Value>>& calls, size_t from, size_t n,
                         std::vector<std::vector<Value>>& answers) try {
    const size_t k = inputDecl_.size(), m = outputDecl_.size(), cap = capacity();
    if (!statement_) {
        statement_ = std::make_unique<Statement>(sp_.transaction().database(), sp_.transaction());
        statement_->benchAsProcedure_ = true;
        statement_->setSqlPositional(blockText(cap), cap * k + 1);
    }
    Statement& st = *statement_;
    if (&st.transaction() != &sp_.transaction()) st.setTransaction(sp_.transaction());
    st.setParamAt(0, Value(static_cast<int>(n)));
    bench::procedureCalls(n);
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
        for (size_t j = 0; j < k; ++j) st.setParamAt(1 + c * k + j, in[j]);
    }
    // The slots of the calls the block skips go as nulls.
    for (size_t i = 1 + n * k; i < 1 + cap * k; ++i) st.setParamAt(i, Value());
    if (m == 0) {
        st.execute();
        answers.insert(answers.end(), n, std::vector<Value>{});
        return;
    }
    st.prepare();
    if (st.statementType_ == isc_info_sql_stmt_select)
        st.open();
    else
        st.execute();
    if (st.eof())
        throw Error(fmt::format("{}: the batch gave no answer", sp_.procName()), 0, 0, true);
    for (size_t c = 0; c < n; ++c) {
        std::vector<Value> row;
        row.reserve(m);
        for (size_t j = 0; j < m; ++j) row.push_back(st.field(c * m + j));
        answers.push_back(std::move(row));
    }
    st.close();
} catch (Error& e) {
    e.noteProcedure(sp_.procName());
    throw;
}

} // namespace zem::fb
