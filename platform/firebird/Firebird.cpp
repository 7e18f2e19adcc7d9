/*
 * Drives a Firebird server through its C client library: connections, transactions, statements
 * with their cursors, and stored procedures built on statements. A statement can be prepared only
 * with its connection attached and its transaction active; prepare() has the server describe both
 * messages, bindInputs() fills the input one before an execution and readRow() turns the output
 * one into values. A connection keeps sets of its transactions and statements, and a transaction
 * one of its statements, so the end of either reaches what hangs on it. Text is UTF-8 in the
 * program and Windows-1250 on the way to the server, converted here. Server failures go out
 * through raise(), those found here through clientError(), and on the way up many methods add the
 * statement's text or the procedure's name.
 */
#include "platform/firebird/Firebird.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <ibase.h>

#include "platform/base/ClientObserver.h"
#include "platform/base/Cp1250.h"
#include "platform/base/NamedParams.h"
#include "platform/base/Text.h"

namespace zem::fb {

namespace {

// connect() asks for the same dialect. In dialect 1 a DATE holds a time as well, and double quotes
// delimit strings.
constexpr unsigned short kDialect = 1;
// Days between Firebird's date origin (17 November 1858) and 30 December 1899.
constexpr long kDateShift = 15018;
// The server counts time of day in ten-thousandths of a second, 864,000,000 to a day; noon is
// 432,000,000. It is a double so that a division by it keeps the fraction.
constexpr double kTicksPerDay = 86400.0 * 10000.0;
// Character set numbers as the server uses them: they stand in the low byte of a text's subtype,
// and of a blob's scale.
constexpr short kCharsetNone = 0;
constexpr short kCharsetOctets = 1;
constexpr short kCharsetWin1250 = 51;

// fb_interpret moves `p` along the status vector and gives one line at a time until it returns 0,
// so an error with several causes becomes several lines.
std::string statusMessage(const ISC_STATUS* status) {
    std::string message;
    const ISC_STATUS* p = status;
    char buf[1024];
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!message.empty()) message += "\r\n";
        message += cp1250ToUtf8(buf);
    }
    return message;
}

// status[1] holds the main error code, the one that conflict() compares. Cleanup calls made before
// a raise use a status array of their own, because they would overwrite the failure to be reported
// here.
[[noreturn]] void raise(const ISC_STATUS* status) {
    throw Error(statusMessage(status), static_cast<long>(status[1]), isc_sqlcode(status));
}

// Carries 0 for both codes, so conflict() is false for it and a caller that repeats work on a
// conflict does not repeat this.
[[noreturn]] void clientError(const std::string& message) {
    throw Error(message, 0, 0, true);
}

// An item is its code, one length byte and the text; a single byte cannot tell a length over 255,
// hence the check.
void addDpbText(std::string& dpb, char item, const std::string& text) {
    if (text.size() > 255) clientError("Connection parameter too long");
    dpb += item;
    dpb += static_cast<char>(text.size());
    dpb += text;
}

// The day number is signed but its fraction counts forward from midnight on both sides of zero:
// -1.25 is day -1 at 06:00, so it gives date 15017 and a quarter of the ticks. That is why
// negative values are truncated towards zero instead of floored.
ISC_TIMESTAMP toTimestamp(DateTime dt) {
    double days = std::floor(dt);
    double frac = dt >= 0 ? dt - days : std::fabs(dt - std::trunc(dt));
    if (dt < 0) days = std::trunc(dt);
    ISC_TIMESTAMP ts;
    ts.timestamp_date = static_cast<ISC_DATE>(static_cast<long>(days) + kDateShift);
    auto ticks = static_cast<long long>(std::llround(frac * kTicksPerDay));
    // A fraction just under 1 can round up to a full day, which is no valid time; it is held at
    // the day's last tick instead of passing to the next day.
    if (ticks >= static_cast<long long>(kTicksPerDay))
        ticks = static_cast<long long>(kTicksPerDay) - 1;
    ts.timestamp_time = static_cast<ISC_TIME>(ticks);
    return ts;
}

// The inverse of toTimestamp: before day 0 the fraction is subtracted, so date 15017 at 06:00
// gives -1.25. Values between -1 and 0 name the same moment as their positive counterparts and
// come back positive.
DateTime fromTimestamp(ISC_DATE date, ISC_TIME time) {
    double days = static_cast<double>(static_cast<long>(date) - kDateShift);
    double frac = static_cast<double>(time) / kTicksPerDay;
    return days >= 0 ? days + frac : days - frac;
}

// The descriptor has a variable length, so it lives in raw storage. resize() clears it and may
// move it: a pointer from get() must be taken again afterwards.
struct Sqlda {
    std::vector<char> storage;
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage.data()); }
    void resize(short n) {
        // A statement without inputs or outputs still needs a whole descriptor for the library to
        // write its count of 0 into.
        if (n < 1) n = 1;
        storage.assign(XSQLDA_LENGTH(n), 0);
        get()->version = SQLDA_VERSION1;
        get()->sqln = n;
    }
};

} // namespace

// True where another transaction stood in the way, so the same work may succeed when repeated in a
// new transaction.
bool Error::conflict() const noexcept {
    return gdsCode_ == isc_deadlock || gdsCode_ == isc_update_conflict ||
           gdsCode_ == isc_lock_conflict || gdsCode_ == isc_lock_timeout;
}

Error::Error(const std::string& message, long gdsCode, long sqlCode, bool clientSide)
    : zem::Error(message, 0, clientSide ? "EIBClientError" : "EIBInterBaseError"),
      gdsCode_(gdsCode), sqlCode_(sqlCode) {}

// The first note stays. Calls nest, as open() runs prepare() and both catch, and the innermost one
// knows the statement that failed.
void Error::noteStatement(const std::string& sql) {
    if (statement_.empty()) statement_ = sql;
}

// The first name stays here too, since execute() and loadParams() both add it to the same error.
void Error::noteProcedure(const std::string& name) {
    if (procedure_.empty()) procedure_ = name;
}

// ---------------------------------------------------------------- Database

Database::Database() = default;

// A destructor must not throw, so failures are swallowed. Transactions and statements take
// themselves out of this object's sets when they are destroyed, so the database has to outlive
// them.
Database::~Database() {
    try {
        disconnect();
    } catch (...) {
    }
}

// Does nothing when already connected. Each line of `params` is NAME=value: the name is trimmed
// and its case ignored, the value is taken as it stands, and a line without "=" gives an empty
// value. An unknown name, an empty line included, raises before the server is asked.
void Database::connect() {
    if (connected()) return;
    std::string dpb;
    dpb += static_cast<char>(isc_dpb_version1);
    for (const auto& line : params) {
        auto eq = line.find('=');
        std::string name = upperAscii(trim(line.substr(0, eq)));
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (name == "USER_NAME")
            addDpbText(dpb, isc_dpb_user_name, value);
        else if (name == "PASSWORD")
            addDpbText(dpb, isc_dpb_password, value);
        else if (name == "LC_CTYPE")
            addDpbText(dpb, isc_dpb_lc_ctype, value);
        else
            clientError(fmt::format("Unknown connection parameter \"{}\"", name));
    }
    dpb += static_cast<char>(isc_dpb_sql_dialect);
    dpb += static_cast<char>(4);
    // The number 1 in four bytes, lowest first. The length is given because the text contains zero
    // bytes, at which a plain append would stop.
    dpb.append("\x01\x00\x00\x00", 4);
    ISC_STATUS_ARRAY status;
    isc_db_handle h = 0;
    if (isc_attach_database(status, 0, databaseName.c_str(), &h, static_cast<short>(dpb.size()),
                            dpb.data()))
        raise(status);
    // Stored only after a successful attach, so a failed one leaves the object unconnected and
    // connect() can be called again.
    handle_ = h;
}

// The order matters: statements are freed while the connection still stands, then the transactions
// are ended, and only then comes the detach, which the server refuses while a transaction is open.
// Results are not checked, because the object ends up disconnected whatever the server says.
void Database::disconnect() {
    if (!connected()) return;
    // Sets each statement's handle to 0, so that a later unprepare() or destructor does not free
    // it a second time.
    for (auto* s : std::set<Statement*>(statements_)) s->databaseGone();
    for (auto* t : std::set<Transaction*>(transactions_)) {
        if (t->active()) {
            ISC_STATUS_ARRAY status;
            if (t->defaultAction_ == Transaction::DefaultAction::Commit)
                isc_commit_transaction(status, t->handlePtr());
            else
                isc_rollback_transaction(status, t->handlePtr());
            t->handle_ = 0;
        }
    }
    ISC_STATUS_ARRAY status;
    isc_db_handle h = handle_;
    isc_detach_database(status, &h);
    // A connection that no longer answers is gone all the same.
    handle_ = 0;
}

// A handle alone does not show that the server is still there, so a small question is sent to it.
// Only whether it succeeds counts; the answer is not read.
bool Database::answers() {
    if (!connected()) return false;
    ISC_STATUS_ARRAY status;
    char items[] = {isc_info_attachment_id, isc_info_end};
    char buf[64];
    isc_db_handle h = handle_;
    return isc_database_info(status, &h, sizeof items, items, sizeof buf, buf) == 0;
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(Database& db, std::string name, std::vector<std::string> params)
    : db_(db), name_(std::move(name)), params_(std::move(params)) {
    // Lets disconnect() find and end this transaction.
    db_.transactions_.insert(this);
}

// A transaction still active is ended by its default action, with failures swallowed because a
// destructor must not throw.
Transaction::~Transaction() {
    if (active()) {
        try {
            if (defaultAction_ == DefaultAction::Commit)
                commit();
            else
                rollback();
        } catch (...) {
        }
    }
    // Statements may outlive their transaction. With a null `tr_` they report that no transaction
    // is active instead of reaching a destroyed object.
    for (auto* s : statements_) s->tr_ = nullptr;
    db_.transactions_.erase(this);
}

// Builds the parameter block from words such as "read_committed" and "nowait", trimmed but matched
// in lower case only; an empty word is skipped and an unknown one raises before the server is
// called. The handle is stored only on success, so a failed start leaves the transaction inactive.
void Transaction::start() {
    if (active()) clientError(fmt::format("Transaction {} is active", name_));
    if (!db_.connected()) clientError("Database not connected");
    std::string tpb;
    tpb += static_cast<char>(isc_tpb_version3);
    bool accessGiven = false;
    for (const auto& word : params_) {
        std::string w = trim(word);
        if (w == "read_committed")
            tpb += static_cast<char>(isc_tpb_read_committed);
        else if (w == "rec_version")
            tpb += static_cast<char>(isc_tpb_rec_version);
        else if (w == "no_rec_version")
            tpb += static_cast<char>(isc_tpb_no_rec_version);
        else if (w == "wait")
            tpb += static_cast<char>(isc_tpb_wait);
        else if (w == "nowait")
            tpb += static_cast<char>(isc_tpb_nowait);
        else if (w == "concurrency")
            tpb += static_cast<char>(isc_tpb_concurrency);
        else if (w == "consistency")
            tpb += static_cast<char>(isc_tpb_consistency);
        else if (w == "read") {
            tpb += static_cast<char>(isc_tpb_read);
            accessGiven = true;
        } else if (w == "write") {
            tpb += static_cast<char>(isc_tpb_write);
            accessGiven = true;
        } else if (!w.empty())
            clientError(fmt::format("Unknown transaction parameter \"{}\"", w));
    }
    // Without "read" or "write" among the words the transaction may write.
    if (!accessGiven) tpb += static_cast<char>(isc_tpb_write);
    ISC_STATUS_ARRAY status;
    isc_tr_handle h = 0;
    isc_db_handle dbh = db_.handle_;
    if (isc_start_transaction(status, &h, 1, &dbh, static_cast<unsigned short>(tpb.size()),
                              tpb.data()))
        raise(status);
    handle_ = h;
}

// Runs once the server has finished the transaction. The handle goes first, then the statements
// mark their cursors as done, for the server closed those too.
void Transaction::ended() {
    handle_ = 0;
    for (auto* s : std::set<Statement*>(statements_)) s->transactionEnded();
}

void Transaction::commit() {
    if (!active()) clientError(fmt::format("Transaction {} is not active", name_));
    ISC_STATUS_ARRAY status;
    // On a failure ended() is not reached: the statements keep their state and the caller can
    // still roll back.
    if (isc_commit_transaction(status, &handle_)) raise(status);
    ended();
    // The observer hears only of commits that succeeded, after the statements have been told.
    if (ClientObserver* o = clientObserver()) o->committed(name_);
}

void Transaction::rollback() {
    if (!active()) clientError(fmt::format("Transaction {} is not active", name_));
    ISC_STATUS_ARRAY status;
    if (isc_rollback_transaction(status, &handle_)) {
        // A connection that broke takes its transaction with it; the work is undone either way.
        long code = static_cast<long>(status[1]);
        // These codes mean a lost or shut down connection. ended() still has to run so that no
        // statement goes on fetching from a cursor that is gone; other failures are raised.
        if (code == isc_network_error || code == isc_net_read_err || code == isc_net_write_err ||
            code == isc_bad_db_handle || code == isc_att_shutdown || code == isc_shutdown) {
            ended();
            return;
        }
        raise(status);
    }
    ended();
}

// ---------------------------------------------------------------- Statement

struct Statement::Impl {
    // The descriptors hold pointers into the buffers below. The output ones are set once in
    // prepare(), so their buffers must stay as they are until the next prepare; the input ones are
    // set anew at each bind.
    Sqlda in;
    Sqlda out;
    std::vector<std::vector<char>> inBuffers;
    std::vector<short> inNulls;
    std::vector<std::vector<char>> outBuffers;
    std::vector<short> outNulls;
    // Described input types, restored before every bind because binding coerces them.
    std::vector<XSQLVAR> described;
};

Statement::Statement(Database& db, Transaction& tr) : db_(db), tr_(&tr), impl_(new Impl) {
    db_.statements_.insert(this);
    tr_->statements_.insert(this);
}

// unprepare() comes first, while the connection is still known. `tr_` is null when the transaction
// was destroyed before the statement.
Statement::~Statement() {
    try {
        unprepare();
    } catch (...) {
    }
    if (tr_) tr_->statements_.erase(this);
    db_.statements_.erase(this);
}

// An open cursor belongs to the old transaction, so it is closed and its rows are dropped. The
// prepared statement stays and serves under the new one.
void Statement::setTransaction(Transaction& tr) {
    close();
    if (tr_) tr_->statements_.erase(this);
    tr_ = &tr;
    tr_->statements_.insert(this);
}

// The same text, outer blanks aside, changes nothing: the prepared statement, the values and an
// open cursor all stay. Setting the same SQL in a loop therefore costs no new prepare.
void Statement::setSql(std::string_view text) {
    std::string t = trim(text);
    if (t == trimmed_ && !sql_.empty() && !positional_) return;
    unprepare();
    positional_ = false;
    sql_ = std::string(text);
    trimmed_ = std::move(t);
    takeMarkers(parseNamedParams(sql_).names);
}

// For text whose markers are already question marks. It is sent unparsed, so names after colons,
// such as an EXECUTE BLOCK's own variables, are not taken for parameters. The count comes from the
// caller, hence it is compared along with the text, and prepare() checks it against the server's.
void Statement::setSqlPositional(std::string_view text, size_t markers) {
    std::string t = trim(text);
    if (positional_ && t == trimmed_ && !sql_.empty() && markerNames_.size() == markers) return;
    unprepare();
    positional_ = true;
    sql_ = std::string(text);
    trimmed_ = std::move(t);
    takePositionalMarkers(markers);
}

namespace {

std::vector<ParamType> typesOf(const XSQLDA* d) {
    std::vector<ParamType> types;
    for (short i = 0; i < d->sqld; ++i) {
        const XSQLVAR& v = d->sqlvar[i];
        // The lowest bit of sqltype only says that the value may be null; clearing it leaves the
        // type, as 497 becomes 496, SQL_LONG.
        types.push_back({static_cast<short>(v.sqltype & ~1), v.sqlsubtype, v.sqlscale, v.sqllen});
    }
    return types;
}

} // namespace

// Reads the saved description and not the live descriptor, in which bindInputs() has put the types
// of the values last sent.
std::vector<ParamType> Statement::inputTypes() const {
    std::vector<ParamType> types;
    for (const auto& v : impl_->described)
        types.push_back({static_cast<short>(v.sqltype & ~1), v.sqlsubtype, v.sqlscale, v.sqllen});
    return types;
}

// Needs a prepare() before it, which creates the descriptor read here.
std::vector<ParamType> Statement::outputTypes() const {
    return typesOf(impl_->out.get());
}

// Allocates a handle, prepares the text, learns the statement's kind and describes outputs and
// inputs. It returns at once when already prepared, so callers can run it before each execution.
void Statement::prepare() try {
    if (prepared()) return;
    if (trimmed_.empty()) clientError("Empty query");
    if (!db_.connected()) clientError("Database not connected");
    if (!tr_ || !tr_->active()) clientError("Transaction not active");
    ISC_STATUS_ARRAY status;
    isc_stmt_handle h = 0;
    isc_db_handle dbh = db_.handle_;
    if (isc_dsql_allocate_statement(status, &dbh, &h)) raise(status);
    auto sql = utf8ToCp1250(positional_ ? sql_ : parseNamedParams(sql_).sql);
    // Room for 32 columns at first, so that most statements need no second description.
    impl_->out.resize(32);
    if (isc_dsql_prepare(status, tr_->handlePtr(), &h, 0, sql.c_str(), kDialect,
                         impl_->out.get())) {
        // The handle is still local here, so it is dropped by hand, with a second status array to
        // keep the first failure for raise().
        ISC_STATUS_ARRAY s2;
        isc_dsql_free_statement(s2, &h, DSQL_drop);
        raise(status);
    }
    // From here the object owns the handle, and a failure further down frees it through
    // unprepare().
    handle_ = h;
    try {
        char items[] = {isc_info_sql_stmt_type};
        char buf[16];
        if (isc_dsql_sql_info(status, &h, sizeof items, items, sizeof buf, buf)) raise(status);
        statementType_ = 0;
        // The answer is the item's code, a two-byte length and the value. open() and execute() go
        // by this type to tell a select from the rest.
        if (buf[0] == isc_info_sql_stmt_type) {
            short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
            statementType_ = static_cast<int>(isc_vax_integer(buf + 3, len));
        }
        XSQLDA* out = impl_->out.get();
        // With 40 columns sqld says 40 while sqln is 32 and the descriptions do not fit, so the
        // descriptor is enlarged and the server asked again.
        if (out->sqld > out->sqln) {
            impl_->out.resize(out->sqld);
            if (isc_dsql_describe(status, &h, kDialect, impl_->out.get())) raise(status);
            out = impl_->out.get();
        }
        fieldNames_.clear();
        // Both vectors get their full size before the loop takes pointers into them; growing them
        // later would leave those pointers dangling.
        impl_->outBuffers.assign(static_cast<size_t>(out->sqld), {});
        impl_->outNulls.assign(static_cast<size_t>(out->sqld), 0);
        for (short i = 0; i < out->sqld; ++i) {
            XSQLVAR& v = out->sqlvar[i];
            std::string alias(v.aliasname, static_cast<size_t>(v.aliasname_length));
            fieldNames_.push_back(upperAscii(alias));
            // sqllen leaves out the two-byte length in front of a varying text: one of 10 bytes
            // needs 12, and with 8 spare ones gets 20.
            size_t size = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            impl_->outBuffers[i].assign(size + 8, 0);
            v.sqldata = impl_->outBuffers[i].data();
            v.sqlind = &impl_->outNulls[i];
        }
        impl_->in.resize(static_cast<short>(markerNames_.size()));
        if (isc_dsql_describe_bind(status, &h, kDialect, impl_->in.get())) raise(status);
        XSQLDA* in = impl_->in.get();
        if (in->sqld > in->sqln) {
            impl_->in.resize(in->sqld);
            if (isc_dsql_describe_bind(status, &h, kDialect, impl_->in.get())) raise(status);
            in = impl_->in.get();
        }
        // bindInputs() pairs the server's i-th input with the i-th marker, so the two counts must
        // agree before anything is bound.
        if (static_cast<size_t>(in->sqld) != markerNames_.size())
            clientError("Parameter markers do not match the statement");
        impl_->described.assign(in->sqlvar, in->sqlvar + in->sqld);
    } catch (...) {
        unprepare();
        throw;
    }
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

// Forgets the server's side only: the text and the parameter values stay, so the statement can be
// prepared again. close() goes first because it needs the handle, and a pending row count is
// dropped because it could be asked only through that handle.
void Statement::unprepare() {
    close();
    rowsAffectedPending_ = false;
    rowsAffected_ = 0;
    if (!handle_) return;
    ISC_STATUS_ARRAY status;
    isc_stmt_handle h = handle_;
    handle_ = 0;
    if (db_.connected()) isc_dsql_free_statement(status, &h, DSQL_drop);
}

// Called by disconnect() while the connection still stands. Unlike transactionEnded() it drops the
// fetched rows as well; the text stays, so the statement can be prepared again after a new
// connect.
void Statement::databaseGone() {
    rowsAffectedPending_ = false;
    rowsAffected_ = 0;
    open_ = false;
    eof_ = true;
    cursorDone_ = true;
    rows_.clear();
    if (handle_) {
        ISC_STATUS_ARRAY status;
        isc_stmt_handle h = handle_;
        isc_dsql_free_statement(status, &h, DSQL_drop);
        handle_ = 0;
    }
}

void Statement::transactionEnded() {
    // The server closed the cursor with its transaction; what was fetched stays readable.
    if (open_ && !cursorDone_) {
        ISC_STATUS_ARRAY status;
        isc_stmt_handle h = handle_;
        // DSQL_close ends the cursor but keeps the prepared statement, which DSQL_drop would free.
        isc_dsql_free_statement(status, &h, DSQL_close);
        // From now on fetchOne() returns false without asking the server, while rows_ and open_
        // are left as they were.
        cursorDone_ = true;
    }
}


void Statement::paramError(const std::string& message) const {
    Error e(message, 0, 0, true);
    e.noteStatement(sql_);
    throw e;
}

// `index` counts the values, not the markers: bindInputs() finds a marker's value through
// markerValues_, so one value can serve several markers. The value is only stored here; its
// conversion and its size are dealt with at the bind.
void Statement::setParamAt(size_t index, Value v) try {
    if (index >= values_.size()) clientError(fmt::format("Parameter {} not found", index));
    values_[index].second = std::move(v);
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

namespace {

// Creates the blob and leaves its id in `id` for the caller to send as the input. Empty data gives
// an empty blob, not a null.
void writeBlob(Database& db, Transaction& tr, ISC_QUAD* id, const std::string& data) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle bh = 0;
    isc_db_handle dbh = db.handle();
    if (isc_create_blob2(status, &dbh, tr.handlePtr(), &bh, id, 0, nullptr)) raise(status);
    size_t pos = 0;
    while (pos < data.size()) {
        // A segment's length is a 16-bit number, so the data goes in pieces: 70,000 bytes as
        // 32,000, 32,000 and 6,000.
        auto len = static_cast<unsigned short>(std::min<size_t>(32000, data.size() - pos));
        if (isc_put_segment(status, &bh, len, data.data() + pos)) {
            // Cancelling throws the half-written blob away; its own status array keeps the failure
            // of the write.
            ISC_STATUS_ARRAY s2;
            isc_cancel_blob(s2, &bh);
            raise(status);
        }
        pos += len;
    }
    if (isc_close_blob(status, &bh)) raise(status);
}

std::string readBlob(Database& db, Transaction& tr, ISC_QUAD* id) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle bh = 0;
    isc_db_handle dbh = db.handle();
    if (isc_open_blob2(status, &dbh, tr.handlePtr(), &bh, id, 0, nullptr)) raise(status);
    std::string data;
    char buf[32768];
    for (;;) {
        unsigned short got = 0;
        ISC_STATUS r = isc_get_segment(status, &bh, &got, sizeof buf, buf);
        // isc_segment means that the buffer is full and the segment has more, so those bytes count
        // as well and the next call brings the rest. The end of the blob is isc_segstr_eof.
        if (r == 0 || status[1] == isc_segment) {
            data.append(buf, got);
            continue;
        }
        if (status[1] == isc_segstr_eof) break;
        ISC_STATUS_ARRAY s2;
        isc_close_blob(s2, &bh);
        raise(status);
    }
    if (isc_close_blob(status, &bh)) raise(status);
    return data;
}

} // namespace

// Sends a value mostly in the type it has in the program and leaves the conversion to the declared
// type to the server: the text "12" for an integer input travels as text. Needs a prepared
// statement, and an active transaction because a blob may have to be written.
void Statement::bindInputs() {
    XSQLDA* in = impl_->in.get();
    size_t n = static_cast<size_t>(in->sqld);
    // The buffers of the last call are reused: a procedure runs once per row.
    if (impl_->inBuffers.size() != n) {
        impl_->inBuffers.resize(n);
        impl_->inNulls.resize(n);
    }
    // The blobs are bound last, once the rest of the message is known: see bindBlobs.
    std::vector<std::pair<size_t, std::string>> blobs;
    for (size_t i = 0; i < n; ++i) {
        XSQLVAR& v = in->sqlvar[i];
        // Restores the declared type, which the last bind replaced. Without it a blob input once
        // sent as text would pass for a text input from then on.
        v = impl_->described[i];
        const Value& val = values_[markerValues_[i]].second;
        auto& buf = impl_->inBuffers[i];
        short& ind = impl_->inNulls[i];
        v.sqlind = &ind;
        short baseType = static_cast<short>(v.sqltype & ~1);
        ind = 0;
        // Sends the bytes as a fixed text of exactly their own length, whatever length the input
        // was declared with.
        auto setBytes = [&](const std::string& bytes, short charset) {
            // Counts the bytes after conversion. sqllen is a signed 16-bit number, which the cast
            // below must not overflow.
            if (bytes.size() > 32765) clientError("Text parameter too long");
            v.sqltype = SQL_TEXT | 1;
            v.sqllen = static_cast<short>(bytes.size());
            v.sqlsubtype = charset;
            v.sqlscale = 0;
            buf.assign(bytes.begin(), bytes.end());
            // Gives even an empty text a byte of storage for sqldata to point at; sqllen does not
            // count it.
            buf.push_back('\0');
        };
        switch (val.kind()) {
        case Value::Kind::Null:
            buf.assign(static_cast<size_t>(v.sqllen) + 8, 0);
            // The server heeds the null indicator only when the type's lowest bit is set. The
            // declared type stays, with a buffer of its full size.
            v.sqltype = static_cast<short>(baseType | 1);
            ind = -1;
            break;
        case Value::Kind::Int:
        case Value::Kind::Float:
        case Value::Kind::Stamp:
            if (baseType == SQL_BLOB) {
                // A number or a date meant for a blob is stored as its text.
                blobs.emplace_back(i, utf8ToCp1250(val.asString()));
            } else if (val.kind() == Value::Kind::Stamp) {
                ISC_TIMESTAMP ts = toTimestamp(val.asDateTime());
                buf.assign(sizeof ts, 0);
                std::memcpy(buf.data(), &ts, sizeof ts);
                v.sqltype = SQL_TIMESTAMP | 1;
                v.sqllen = sizeof ts;
                v.sqlscale = 0;
                v.sqlsubtype = 0;
            } else if (val.kind() == Value::Kind::Int && val.asInt64() >= INT32_MIN &&
                       val.asInt64() <= INT32_MAX) {
                // Whole numbers that fit in 32 bits go as such, without a detour through floating
                // point.
                auto x = static_cast<ISC_LONG>(val.asInt64());
                buf.assign(sizeof x, 0);
                std::memcpy(buf.data(), &x, sizeof x);
                v.sqltype = SQL_LONG | 1;
                v.sqllen = sizeof x;
                v.sqlscale = 0;
                v.sqlsubtype = 0;
            } else {
                // Takes floats and also whole numbers beyond 32 bits, such as 3,000,000,000; a
                // double holds whole numbers exactly up to 2^53.
                double x = val.asFloat();
                buf.assign(sizeof x, 0);
                std::memcpy(buf.data(), &x, sizeof x);
                v.sqltype = SQL_DOUBLE | 1;
                v.sqllen = sizeof x;
                v.sqlscale = 0;
                v.sqlsubtype = 0;
            }
            break;
        case Value::Kind::Text:
        case Value::Kind::Bytes: {
            bool binary = val.kind() == Value::Kind::Bytes;
            if (baseType == SQL_BLOB) {
                std::string data = val.asBytes();
                // Subtype 1 is a text blob, and only text from the program is converted for it.
                // Binary values, and text meant for another subtype, keep their bytes.
                if (!binary && v.sqlsubtype == 1) data = utf8ToCp1250(data);
                blobs.emplace_back(i, std::move(data));
            } else if (binary) {
                setBytes(val.asBytes(), kCharsetOctets);
            } else {
                // The low byte of a text input's subtype is its character set, with the collation
                // above it. For an input that is not a text the number is 0, no character set.
                short charset = (baseType == SQL_TEXT || baseType == SQL_VARYING)
                                    ? static_cast<short>(v.sqlsubtype & 0xFF)
                                    : 0;
                if (charset == kCharsetOctets) charset = 0;
                setBytes(utf8ToCp1250(val.asString()), charset);
            }
            break;
        }
        }
        // Set after the switch, because filling the buffer may have moved it. For blobs
        // bindBlobs() sets it again.
        v.sqldata = buf.data();
    }
    if (!blobs.empty()) bindBlobs(blobs);
}

// Subtype 0 is binary and 1 is text; a blob of another subtype is refused here and so written
// separately. The character set matters only for text.
bool blobTravelsAsText(short subtype, short charset) {
    return subtype == 0 ||
           (subtype == 1 && (charset == kCharsetWin1250 || charset == kCharsetNone));
}

// Creating a blob from the client and closing it are a round trip each, on top of the call that
// carries its id. A blob that fits in what is left of the message goes in it as a text and the
// server makes the blob itself, with the same bytes; a longer one is written as before. Text goes
// in only where the server keeps its bytes as they are: a binary blob, or a text blob in
// Windows-1250 (the bytes of the text are that already) or in no character set.
void Statement::bindBlobs(std::vector<std::pair<size_t, std::string>>& blobs) {
    // A message is under 64 KB; each value also takes its alignment and null indicator.
    constexpr size_t kMessageLimit = 65535, kPerValue = 8 + 2;
    XSQLDA* in = impl_->in.get();
    // Starts from what the message holds already, a blob counted as its 8-byte id. The id stays
    // counted when the blob's bytes go in as well, so the sum leans to the high side.
    size_t used = 0;
    for (short i = 0; i < in->sqld; ++i) {
        const XSQLVAR& v = in->sqlvar[i];
        used +=
            ((v.sqltype & ~1) == SQL_BLOB ? sizeof(ISC_QUAD) : static_cast<size_t>(v.sqllen) + 2) +
            kPerValue;
    }
    // Room is given in the order of the inputs. Three blobs alone start at 54: with 32,000 bytes
    // each the first brings it to 32,054 and the second to 64,054, but the third would make 96,054
    // and is written separately. A shorter one after it may still fit.
    for (auto& [i, data] : blobs) {
        XSQLVAR& v = in->sqlvar[i];
        auto& buf = impl_->inBuffers[i];
        // For a blob the character set stands in the scale, not in the subtype. Both are read
        // before they are overwritten below.
        const short subtype = v.sqlsubtype, charset = static_cast<short>(v.sqlscale & 0xFF);
        if (blobTravelsAsText(subtype, charset) && data.size() <= 32765 &&
            used + data.size() <= kMessageLimit) {
            used += data.size();
            v.sqltype = SQL_TEXT | 1;
            v.sqllen = static_cast<short>(data.size());
            // A binary blob is labelled as octets, so the server does not convert its bytes
            // between character sets.
            v.sqlsubtype = subtype == 1 ? charset : kCharsetOctets;
            v.sqlscale = 0;
            buf.assign(data.begin(), data.end());
            buf.push_back('\0');
        } else {
            // The buffer must have its size before the call, for writeBlob() puts the new blob's
            // id straight into it.
            buf.assign(sizeof(ISC_QUAD), 0);
            writeBlob(db_, *tr_, reinterpret_cast<ISC_QUAD*>(buf.data()), data);
            v.sqltype = SQL_BLOB | 1;
        }
        v.sqldata = buf.data();
    }
}

// Copies the row out of the output buffers, which the next fetch overwrites, into values that
// stand on their own.
std::vector<Value> Statement::readRow() {
    XSQLDA* out = impl_->out.get();
    std::vector<Value> row;
    row.reserve(static_cast<size_t>(out->sqld));
    for (short i = 0; i < out->sqld; ++i) {
        XSQLVAR& v = out->sqlvar[i];
        // The indicator means something only when the type's lowest bit says that the column may
        // be null.
        if ((v.sqltype & 1) && *v.sqlind < 0) {
            row.emplace_back();
            continue;
        }
        const char* d = v.sqldata;
        auto scaled = [&](int64_t raw) -> Value {
            if (v.sqlscale == 0) return Value(raw);
            // The server keeps such numbers as whole ones with a negative power of ten: 12345 with
            // scale -2 becomes 123.45. Unscaled ones stay integers.
            return Value(static_cast<double>(raw) * std::pow(10.0, v.sqlscale));
        };
        switch (v.sqltype & ~1) {
        case SQL_TEXT: {
            // A CHAR comes padded with blanks to its full length and they are kept here; whoever
            // needs the bare text trims it, as loadParams() does.
            std::string bytes(d, static_cast<size_t>(v.sqllen));
            if ((v.sqlsubtype & 0xFF) == kCharsetOctets)
                row.push_back(Value::bytes(std::move(bytes)));
            else
                row.emplace_back(cp1250ToUtf8(bytes));
            break;
        }
        case SQL_VARYING: {
            // A varying text starts with its real length in two bytes; what lies beyond that
            // length in the buffer is left from before.
            unsigned short len;
            std::memcpy(&len, d, 2);
            std::string bytes(d + 2, len);
            if ((v.sqlsubtype & 0xFF) == kCharsetOctets)
                row.push_back(Value::bytes(std::move(bytes)));
            else
                row.emplace_back(cp1250ToUtf8(bytes));
            break;
        }
        case SQL_SHORT: {
            int16_t x;
            std::memcpy(&x, d, sizeof x);
            row.push_back(scaled(x));
            break;
        }
        case SQL_LONG: {
            int32_t x;
            std::memcpy(&x, d, sizeof x);
            row.push_back(scaled(x));
            break;
        }
        case SQL_INT64: {
            int64_t x;
            std::memcpy(&x, d, sizeof x);
            row.push_back(scaled(x));
            break;
        }
        case SQL_FLOAT: {
            float x;
            std::memcpy(&x, d, sizeof x);
            row.emplace_back(static_cast<double>(x));
            break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double x;
            std::memcpy(&x, d, sizeof x);
            row.emplace_back(x);
            break;
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, d, sizeof ts);
            row.push_back(Value::dateTime(fromTimestamp(ts.timestamp_date, ts.timestamp_time)));
            break;
        }
        case SQL_TYPE_DATE: {
            ISC_DATE x;
            std::memcpy(&x, d, sizeof x);
            row.push_back(Value::dateTime(fromTimestamp(x, 0)));
            break;
        }
        case SQL_TYPE_TIME: {
            ISC_TIME x;
            std::memcpy(&x, d, sizeof x);
            // A time alone becomes a fraction of a day with no date: noon is 0.5.
            row.push_back(Value::dateTime(static_cast<double>(x) / kTicksPerDay));
            break;
        }
        case SQL_BOOLEAN: {
            row.emplace_back(static_cast<int64_t>(*d != 0));
            break;
        }
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, d, sizeof id);
            // The content is fetched with the row, since the id can be opened only within an
            // active transaction, while the rows may be read after it ends.
            std::string data = readBlob(db_, *tr_, &id);
            if (v.sqlsubtype == 1)
                row.emplace_back(cp1250ToUtf8(data));
            else
                row.push_back(Value::bytes(std::move(data)));
            break;
        }
        default:
            clientError(fmt::format("Unsupported field type {} in {}", v.sqltype & ~1,
                                    fieldNames_[static_cast<size_t>(i)]));
        }
    }
    return row;
}

// prepare() returns early for a prepared statement and then checks nothing, so the transaction is
// checked here before each run.
void Statement::requireOpenable() {
    if (!tr_ || !tr_->active()) clientError("Transaction not active");
    prepare();
}

void Statement::observe(bool returnsRows) const {
    // StoredProc::execute() reports its call itself, so the statements a procedure works through
    // stay silent.
    if (partOfProcedure_) return;
    if (ClientObserver* o = clientObserver()) o->nemroStatement(sql_, returnsRows, values_);
}

// Runs a select and fetches its first row at once, so eof() is right straight after it and an
// empty result needs no next().
void Statement::open() try {
    close();
    requireOpenable();
    // A procedure's outputs come without a cursor, as the answer to the execution itself;
    // execute() takes those.
    if (statementType_ != isc_info_sql_stmt_select &&
        statementType_ != isc_info_sql_stmt_select_for_upd)
        clientError("The statement does not return a cursor");
    bindInputs();
    observe(true);
    ISC_STATUS_ARRAY status;
    if (isc_dsql_execute(status, tr_->handlePtr(), &handle_, kDialect, impl_->in.get()))
        raise(status);
    open_ = true;
    cursorDone_ = false;
    eof_ = false;
    // Starts in streaming mode, in which next() keeps one row at a time, until fetchAll() asks for
    // all to be kept.
    rowsFromStart_ = true;
    keepAll_ = false;
    rows_.clear();
    current_ = 0;
    if (!fetchOne()) eof_ = true;
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

// Adds one row to the end of rows_ and leaves current_ to the caller. Returns false at the end.
bool Statement::fetchOne() {
    if (cursorDone_) return false;
    ISC_STATUS_ARRAY status;
    ISC_STATUS r = isc_dsql_fetch(status, &handle_, kDialect, impl_->out.get());
    // 100 is the library's answer for no more rows. The cursor is closed right away, so the server
    // does not hold it until close().
    if (r == 100) {
        cursorDone_ = true;
        ISC_STATUS_ARRAY s2;
        isc_dsql_free_statement(s2, &handle_, DSQL_close);
        return false;
    }
    if (r) raise(status);
    rows_.push_back(readRow());
    return true;
}

// Runs a statement without a cursor. What it returns becomes a single row in rows_, which field()
// reads like a fetched one.
void Statement::execute() try {
    close();
    requireOpenable();
    bindInputs();
    observe(false);
    ISC_STATUS_ARRAY status;
    rows_.clear();
    current_ = 0;
    if (statementType_ == isc_info_sql_stmt_select ||
        statementType_ == isc_info_sql_stmt_select_for_upd) {
        // A select run for its effect: fetch nothing, leave no cursor behind.
        if (isc_dsql_execute(status, tr_->handlePtr(), &handle_, kDialect, impl_->in.get()))
            raise(status);
        isc_dsql_free_statement(status, &handle_, DSQL_close);
        eof_ = true;
        return;
    }
    // The library expects a null pointer, not an empty descriptor, when nothing comes back.
    XSQLDA* out = impl_->out.get()->sqld > 0 ? impl_->out.get() : nullptr;
    if (isc_dsql_execute2(status, tr_->handlePtr(), &handle_, kDialect, impl_->in.get(), out))
        raise(status);
    // The count is a question to the server of its own, a round trip that almost no caller
    // needs: it is asked when it is read.
    rowsAffected_ = 0;
    rowsAffectedPending_ = true;
    if (out) {
        rows_.push_back(readRow());
        // close() has left cursorDone_ true, so a next() after this row reaches the end without a
        // fetch.
        open_ = true;
        eof_ = false;
        rowsFromStart_ = true;
    } else {
        eof_ = true;
    }
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

// Adds up the rows inserted, updated and deleted by the last run; a question that fails counts as
// 0.
long Statement::readRowsAffected() const {
    long count = 0;
    ISC_STATUS_ARRAY status;
    char items[] = {isc_info_sql_records};
    char buf[128];
    isc_stmt_handle h = handle_;
    if (h && !isc_dsql_sql_info(status, &h, sizeof items, items, sizeof buf, buf) &&
        buf[0] == isc_info_sql_records) {
        // After a three-byte head come entries of a code, a two-byte length and a number, up to an
        // end mark. The count of rows selected is among them and is passed over: 2 updated and 3
        // inserted give 5.
        for (char* p = buf + 3; *p != isc_info_end && p < buf + sizeof buf - 3;) {
            char item = *p++;
            short len = static_cast<short>(isc_vax_integer(p, 2));
            p += 2;
            if (item == isc_info_req_update_count || item == isc_info_req_delete_count ||
                item == isc_info_req_insert_count)
                count += isc_vax_integer(p, len);
            p += len;
        }
    }
    return count;
}

// Asks the server on the first reading after an execute() and keeps the answer for later ones.
// Read it before the statement is unprepared, which resets the count to 0.
long Statement::rowsAffected() const {
    if (rowsAffectedPending_) {
        rowsAffectedPending_ = false;
        rowsAffected_ = readRowsAffected();
    }
    return rowsAffected_;
}

void Statement::close() {
    // Only a cursor still running is closed on the server: closing one twice is an error there,
    // and fetchOne() has closed those read to their end. The handle stays prepared.
    if (open_ && !cursorDone_ && handle_) {
        ISC_STATUS_ARRAY status;
        isc_dsql_free_statement(status, &handle_, DSQL_close);
    }
    open_ = false;
    cursorDone_ = true;
    eof_ = true;
    rows_.clear();
    current_ = 0;
}

// Moves through rows already in memory first. After those, either the next row is added to the
// kept ones or, when streaming, it takes the place of the current one.
void Statement::next() try {
    if (eof_) return;
    if (current_ + 1 < rows_.size()) {
        ++current_;
        return;
    }
    if (keepAll_) {
        if (fetchOne())
            ++current_;
        else
            eof_ = true;
        return;
    }
    // Streaming: a row nobody can go back to is not kept.
    std::vector<Value> last = std::move(rows_.back());
    // Emptied so that the new row lands at index 0, where current_ will point.
    rows_.clear();
    if (fetchOne()) {
        rowsFromStart_ = false;
        current_ = 0;
    } else {
        // At the end the last row is put back, so field() still gives its values when eof() is
        // true.
        rows_.push_back(std::move(last));
        eof_ = true;
    }
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

// Keeps the rows from the current one on and does not move. Of 5 rows it returns 5 right after
// open(), but 3 after two calls of next(), which let two rows go.
size_t Statement::fetchAll() try {
    keepAll_ = true;
    while (fetchOne()) {
    }
    return rows_.size();
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

void Statement::first() {
    // Going back works only while the first row is still held: before streaming has dropped it, or
    // when fetchAll() came in time.
    if (!rowsFromStart_) clientError("Cannot go back to the first row");
    current_ = 0;
    eof_ = rows_.empty();
}

size_t Statement::fieldIndex(std::string_view name) const try {
    // The names were put in upper case by prepare(). Of two columns with the same name the first
    // is found.
    for (size_t i = 0; i < fieldNames_.size(); ++i)
        if (sameUpperName(fieldNames_[i], name)) return i;
    clientError(fmt::format("Field {} not found", name));
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

bool Statement::hasField(std::string_view name) const {
    for (const auto& f : fieldNames_)
        if (sameUpperName(f, name)) return true;
    return false;
}

const Value& Statement::field(std::string_view name) const {
    return field(fieldIndex(name));
}

// The reference points into rows_, so copy the value before next(), close() or another run.
// Without a current row it gives null, but an index out of range raises even then.
const Value& Statement::field(size_t index) const {
    static const Value kNull;
    if (index >= fieldNames_.size()) clientError("Field index out of range");
    if (current_ >= rows_.size()) return kNull;
    return rows_[current_][index];
}

// ---------------------------------------------------------------- StoredProc

StoredProc::StoredProc(Database& db, Transaction& tr, std::string procName)
    : name_(std::move(procName)), stmt_(db, tr), meta_(db, tr) {
    // Keeps both statements out of observe(): execute() reports the call under the procedure's
    // name.
    stmt_.partOfProcedure_ = true;
    meta_.partOfProcedure_ = true;
}

void StoredProc::setProcName(std::string name) {
    // The same name in another case keeps the prepared statement and the parameter list. A new one
    // clears loaded_, and the next use reads its parameters.
    if (upperAscii(name) == upperAscii(name_)) return;
    unprepare();
    name_ = std::move(name);
    loaded_ = false;
}

// Reads the procedure's parameters from the system tables once per name and builds the calling
// statement from them. An unknown procedure just yields no parameters here; the server reports it
// when the statement is prepared.
void StoredProc::loadParams() try {
    if (loaded_) return;
    Transaction own(stmt_.transaction().database(), "StoredProcMeta",
                    {"read_committed", "rec_version", "nowait", "read"});
    Transaction* tr = &stmt_.transaction();
    // The parameters can be asked for before the caller has started its transaction: a short
    // read-only one then serves for this query alone.
    if (!tr->active()) {
        own.start();
        tr = &own;
    }
    meta_.setTransaction(*tr);
    // Type 0 is an input and 1 an output, so the descending order puts the outputs first in
    // params_. Within each kind the declared order holds, and setInput() counts positions by it.
    meta_.setSql("SELECT RDB$PARAMETER_NAME, RDB$PARAMETER_TYPE FROM RDB$PROCEDURE_PARAMETERS "
                 "WHERE RDB$PROCEDURE_NAME = :NAME "
                 "ORDER BY RDB$PARAMETER_TYPE DESC, RDB$PARAMETER_NUMBER");
    meta_.setParam("NAME", upperAscii(trim(name_)));
    params_.clear();
    inputs_.clear();
    for (meta_.open(); !meta_.eof(); meta_.next()) {
        Param p{trim(meta_.field(size_t{0}).asString()), meta_.field(1).asInt() == 1};
        if (!p.output) inputs_.push_back(p.name);
        params_.push_back(std::move(p));
    }
    meta_.close();
    // Moves the query back before `own` is destroyed at the end of this call, or it would be left
    // without a transaction.
    meta_.setTransaction(stmt_.transaction());
    if (own.active()) own.commit();
    std::string sql = "EXECUTE PROCEDURE " + upperAscii(trim(name_));
    // Gives, for instance, "EXECUTE PROCEDURE ADD_ITEM :NAME, :PRICE".
    for (size_t i = 0; i < inputs_.size(); ++i) sql += (i ? ", :" : " :") + inputs_[i];
    stmt_.setSql(sql);
    // When the statement's parameters match the declared inputs one for one, a position is also
    // the index of the value, and setInput() can skip the search by name.
    inputsInOrder_ = stmt_.paramNames() == inputs_;
    // Set last, so that a failure on the way leaves the next call to load again.
    loaded_ = true;
} catch (Error& e) {
    e.noteProcedure(name_);
    throw;
}

void StoredProc::prepare() try {
    // Goes first because it writes the text that is prepared.
    loadParams();
    stmt_.prepare();
} catch (Error& e) {
    e.noteProcedure(name_);
    throw;
}

// Keeps the loaded parameter list, so a new prepare does not read the system tables again.
void StoredProc::unprepare() {
    stmt_.unprepare();
}

// The first call may go to the server, since it loads the parameters. Outputs come before inputs
// in the list.
const std::vector<StoredProc::Param>& StoredProc::params() {
    loadParams();
    return params_;
}

size_t StoredProc::inputCount() {
    loadParams();
    return inputs_.size();
}

void StoredProc::setInput(size_t position, Value v) try {
    loadParams();
    if (position >= inputs_.size())
        clientError(fmt::format("{} has no input parameter at position {}", name_, position));
    if (inputsInOrder_)
        stmt_.setParamAt(position, std::move(v));
    else
        stmt_.setParam(inputs_[position], std::move(v));
} catch (Error& e) {
    e.noteProcedure(name_);
    throw;
}

void StoredProc::setInput(std::string_view name, Value v) {
    loadParams();
    stmt_.setParam(name, std::move(v));
}

// Being const it cannot load the parameters, so an earlier call must have done so.
const Value& StoredProc::input(std::string_view name) const {
    return stmt_.param(name);
}

void StoredProc::clearInputs() {
    loadParams();
    stmt_.clearParams();
}

// The short transaction of loadParams() does not cover the call itself: the caller's own must be
// active by now. The statement is prepared on the first run and reused after that.
void StoredProc::execute() try {
    loadParams();
    if (ClientObserver* o = clientObserver()) {
        o->procedureCalls(1);
        // The inputs are copied only for an observer that records them, to spare the copy on other
        // calls.
        if (o->recording()) {
            NamedValues in;
            for (const auto& n : inputs_) in.emplace_back(n, stmt_.param(n));
            o->procedure(name_, in);
        }
    }
    stmt_.execute();
} catch (Error& e) {
    e.noteProcedure(name_);
    throw;
}

// Reads from the row left by the last execute(); the reference holds until the next execute() or
// close().
const Value& StoredProc::output(std::string_view name) const {
    return stmt_.field(name);
}

void StoredProc::close() {
    stmt_.close();
}

} // namespace zem::fb
