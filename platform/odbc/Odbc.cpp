/*
 * Connects to an ODBC data source and runs prepared statements on it, copying each result whole
 * into memory held by the client side. A Database owns the connection handle and keeps a set of
 * the statements registered on it, so that disconnecting can free their handles first and
 * destroying it can clear their back pointers. A run closes the old result, prepares if needed,
 * binds one value per marker, executes, fetches the rows and then releases the cursor and the
 * parameter bindings. Driver failures are turned into an Error from the handle's diagnostics,
 * which therefore have to be read before that handle is freed.
 */
#include "platform/odbc/Odbc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "platform/base/ClientObserver.h"
#include "platform/base/Cp1250.h"
#include "platform/base/DateTime.h"
#include "platform/base/NamedParams.h"
#include "platform/base/Text.h"

namespace zem::odbc {

namespace {

using WString = std::basic_string<SQLWCHAR>;

// Texts longer than these go as the "long" types, which SQL Server's drivers need beyond the
// limits of nvarchar(n) and varbinary(n).
constexpr size_t kMaxShortText = 4000; // UTF-16 units
constexpr size_t kMaxShortBinary = 8000;
// Piece size for reading long values.
constexpr size_t kChunk = 64 * 1024;

// One environment handle serves all connections and is allocated on first use. If the allocation
// throws, the static stays uninitialised and the next call tries again.
SQLHENV environment() {
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            throw Error("The ODBC driver manager could not be initialised", "", 0);
        // The ODBC version has to be declared before a connection handle can be allocated from the
        // environment.
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

// Converts UTF-8 to UTF-16 for the driver. Code points from 0x10000 up become a surrogate pair:
// U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and whose low ten bits 0x200
// give DE00.
WString toWide(std::string_view utf8) {
    WString out;
    // Valid UTF-8 never needs more UTF-16 units than it has bytes, so this reservation is enough
    // for it.
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = nextCodePoint(utf8, pos);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<SQLWCHAR>(cp));
        }
    }
    return out;
}

// Appends n UTF-16 units to out as UTF-8, without clearing what out already holds. A high
// surrogate followed by a low one is joined into one code point; a surrogate without its partner,
// including a high one at the very end, becomes U+FFFD.
void appendFromWide(std::string& out, const SQLWCHAR* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00u);
            // The low surrogate has been used with the high one, so the loop must step over it.
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
}

std::string fromWide(const SQLWCHAR* p, size_t n) {
    std::string out;
    out.reserve(n);
    appendFromWide(out, p, n);
    return out;
}

struct Diagnostics {
    std::string message;
    std::string sqlState;
    long native = 0;
};

// Collects the diagnostic records of a handle into one message, a line for each, while the state
// and native code come from the first record. A null handle gives an empty result. It must run
// before another ODBC call on the same handle, since that call discards the records.
Diagnostics diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostics d;
    for (SQLSMALLINT i = 1; handle; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048];
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text,
                                      static_cast<SQLSMALLINT>(std::size(text)), &len);
        if (!SQL_SUCCEEDED(rc)) break;
        // The driver reports the full length of the text even when it had to cut it, so the length
        // is held to what the buffer contains: at most 2047 units before the terminator.
        size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)),
                                    std::size(text) - 1);
        std::string st = fromWide(state, 5);
        if (i == 1) {
            d.sqlState = st;
            d.native = native;
        }
        if (!d.message.empty()) d.message += "\r\n";
        d.message += fmt::format("{} (SQLSTATE {})", trimRight(fromWide(text, n)), st);
    }
    return d;
}

// A driver that fails without a diagnostic still leaves the reader what failed, where, and the
// return code it gave.
[[noreturn]] void raise(SQLSMALLINT type, SQLHANDLE handle, std::string_view what,
                        const Database* db, SQLRETURN rc = SQL_ERROR) {
    // The diagnostics are copied out here, so a caller can catch the exception, free the handle
    // and rethrow without losing the message.
    Diagnostics d = diagnostics(type, handle);
    if (d.message.empty())
        d.message = db ? fmt::format("{} on data source \"{}\" failed (return code {})", what,
                                     db->dataSource, rc)
                       : fmt::format("{} failed (return code {})", what, rc);
    if (db) d.message = db->scrub(std::move(d.message));
    throw Error(d.message, d.sqlState, d.native);
}

// Failures found by this layer have no SQLSTATE and a native code of 0, which tells them apart
// from driver errors that carry a state.
[[noreturn]] void clientError(const std::string& message) {
    throw Error(message, "", 0);
}

// A connection string value in braces when it holds anything the parser would split on.
std::string attribute(std::string_view value) {
    // Outer blanks also call for braces, because they could otherwise be dropped when the
    // connection string is parsed.
    if (value.find_first_of(";{}=") == std::string_view::npos && trim(value) == value)
        return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out += c;
        // A closing brace inside a braced value is written twice so that it does not end the
        // value: pa;ss} becomes {pa;ss}}}.
        if (c == '}') out += '}';
    }
    return out + "}";
}

// Gives the upper-cased, trimmed name before the first equals sign. A line without that sign
// counts as a name in full.
std::string paramName(std::string_view line) {
    return upperAscii(trim(line.substr(0, line.find('='))));
}

bool isIntegerType(SQLSMALLINT t) {
    return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIT ||
           t == SQL_BIGINT;
}
bool isFloatType(SQLSMALLINT t) {
    return t == SQL_DECIMAL || t == SQL_NUMERIC || t == SQL_REAL || t == SQL_FLOAT ||
           t == SQL_DOUBLE;
}
bool isStampType(SQLSMALLINT t) {
    return t == SQL_TYPE_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TIMESTAMP || t == SQL_DATE;
}
bool isTimeType(SQLSMALLINT t) {
    return t == SQL_TYPE_TIME || t == SQL_TIME;
}
bool isBinaryType(SQLSMALLINT t) {
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

} // namespace

Error::Error(const std::string& message, std::string sqlState, long nativeCode)
    : zem::Error(message, 0, "EDBEngineError"), sqlState_(std::move(sqlState)),
      nativeCode_(nativeCode) {}

// The same exception can pass through the handlers of both prepare and run, so a later call must
// not replace the text noted first.
void Error::noteStatement(const std::string& sql) {
    if (statement_.empty()) statement_ = sql;
}

// ---------------------------------------------------------------- Database

Database::Database(std::string n) : name(std::move(n)) {}

// Statements may outlive their database. Their back pointers are cleared so that their own
// destructors do not touch the destroyed set and a later prepare reports a missing database.
Database::~Database() {
    try {
        disconnect();
    } catch (...) {
    }
    for (auto* s : statements_) s->db_ = nullptr;
}

// Replaces the first line whose name matches, in its place, or appends a new one. Parameters are
// read by connect, so a change made while connected takes effect at the next connection.
void Database::setParam(std::string_view paramName_, std::string_view value) {
    std::string key = upperAscii(trim(paramName_));
    auto it = std::find_if(params.begin(), params.end(),
                           [&](const std::string& l) { return paramName(l) == key; });
    if (value.empty()) {
        if (it != params.end()) params.erase(it);
        return;
    }
    std::string line = std::string(trim(paramName_)) + "=" + std::string(value);
    if (it != params.end())
        *it = std::move(line);
    else
        params.push_back(std::move(line));
}

std::string Database::param(std::string_view paramName_) const {
    std::string key = upperAscii(trim(paramName_));
    for (const auto& l : params)
        if (paramName(l) == key) {
            auto eq = l.find('=');
            return eq == std::string::npos ? std::string() : l.substr(eq + 1);
        }
    return {};
}

std::string Database::scrub(std::string message) const {
    std::string password = param("PASSWORD");
    if (password.empty()) return message;
    // The search resumes after the three asterisks just written. Without that step, a password
    // that itself consists of asterisks would be found in its own replacement and the loop would
    // not end.
    for (size_t p = message.find(password); p != std::string::npos;
         p = message.find(password, p + 3))
        message.replace(p, password.size(), "***");
    return message;
}

// Builds the connection string, connects, and then sets up the session. It does nothing when
// already connected. Unknown parameter names are refused before a connection handle is allocated,
// so that error leaves nothing to release.
void Database::connect() {
    if (connected()) return;
    if (trim(dataSource).empty()) clientError(fmt::format("{}: no data source given", name));
    std::string conn = "DSN=" + attribute(dataSource) + ";";
    // Stays at -1 when no size is given. The value is kept out of the connection string and is
    // used further down for SQL Server.
    long blobKb = -1;
    for (const auto& line : params) {
        std::string key = paramName(line);
        auto eq = line.find('=');
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (key.empty()) continue;
        if (key == "USER NAME")
            conn += "UID=" + attribute(value) + ";";
        else if (key == "PASSWORD")
            conn += "PWD=" + attribute(value) + ";";
        else if (key == "BLOB SIZE")
            blobKb = std::strtol(value.c_str(), nullptr, 10);
        else if (key != "BLOBS TO CACHE")
            clientError(fmt::format("{}: unknown connection parameter \"{}\"", name, key));
    }

    SQLHDBC h = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &h)))
        raise(SQL_HANDLE_ENV, environment(), "Allocating a connection", this);
    // For failures after the connection has been made: it builds the error while the handle still
    // has its diagnostics, then disconnects, frees the handle and rethrows, so control does not
    // come back to the caller.
    auto fail = [&](std::string_view what) {
        try {
            raise(SQL_HANDLE_DBC, h, what, this);
        } catch (...) {
            SQLDisconnect(h);
            SQLFreeHandle(SQL_HANDLE_DBC, h);
            throw;
        }
    };
    WString wconn = toWide(conn);
    // The string contains the password, so its characters are overwritten once the wide copy
    // exists. The wide copy is cleared in the same way, but only after the driver has read it.
    std::fill(conn.begin(), conn.end(), '\0');
    SQLRETURN rc =
        SQLDriverConnectW(h, nullptr, wconn.data(), static_cast<SQLSMALLINT>(wconn.size()), nullptr,
                          0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(wconn.begin(), wconn.end(), SQLWCHAR(0));
    if (!SQL_SUCCEEDED(rc)) {
        // The connection was not established, so the handle is freed without a disconnect, after
        // its diagnostics have been copied.
        Diagnostics d = diagnostics(SQL_HANDLE_DBC, h);
        SQLFreeHandle(SQL_HANDLE_DBC, h);
        if (d.message.empty())
            d.message = fmt::format("{}: connecting to data source \"{}\" failed (return code {})",
                                    name, dataSource, rc);
        throw Error(scrub(d.message), d.sqlState, d.native);
    }
    // Reads see uncommitted rows, as the original engine's dirty-read isolation did, so that
    // the import never waits for Optima's users.
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(h, SQL_ATTR_TXN_ISOLATION,
                                          reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_UNCOMMITTED),
                                          SQL_IS_UINTEGER)))
        fail("Setting the isolation level");
    SQLWCHAR dbms[256] = {};
    SQLSMALLINT len = 0;
    // SQLGetInfoW takes its buffer size and returns its length in bytes, not characters, hence the
    // division below. With two-byte units, a 20-character name comes back as 40.
    if (!SQL_SUCCEEDED(SQLGetInfoW(h, SQL_DBMS_NAME, dbms, sizeof dbms, &len)))
        fail("Reading the DBMS name");
    dbmsName_ = fromWide(
        dbms, std::min<size_t>(static_cast<size_t>(len) / sizeof(SQLWCHAR), std::size(dbms) - 1));
    if (dbmsName_ == kSqlServer) {
        // SQL Server cuts text and image values at its TEXTSIZE, which some drivers leave at
        // 64 KB; the pictures need their whole size.
        long bytes = blobKb > 0 ? std::min(blobKb * 1024L, 2147483647L) : 2147483647L;
        SQLHSTMT st = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, h, &st))) fail("Allocating a statement");
        std::string setSql = fmt::format("SET TEXTSIZE {}", bytes);
        WString set = toWide(setSql);
        rc = SQLExecDirectW(st, set.data(), static_cast<SQLINTEGER>(set.size()));
        // A statement that returns neither rows nor a count is SQL_NO_DATA to an ODBC 3
        // application under FreeTDS: it succeeded all the same.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            Diagnostics d = diagnostics(SQL_HANDLE_STMT, st);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            SQLDisconnect(h);
            SQLFreeHandle(SQL_HANDLE_DBC, h);
            if (d.message.empty())
                d.message = fmt::format("{}: \"{}\" on data source \"{}\" failed (return code {})",
                                        name, setSql, dataSource, rc);
            throw Error(scrub(d.message), d.sqlState, d.native);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    // The handle is stored last, so connected() stays false if a step above throws.
    dbc_ = h;
}

void Database::disconnect() {
    if (!connected()) return;
    // Statement handles belong to the connection and have to be freed before it goes, because
    // SQLDisconnect releases those still allocated and would leave the statements with dead
    // handles.
    for (auto* s : std::set<Statement*>(statements_)) s->databaseGone();
    // The member is cleared before the driver calls, so the object counts as disconnected whatever
    // they return.
    SQLHDBC h = dbc_;
    dbc_ = nullptr;
    // A connection that no longer answers is gone all the same.
    SQLDisconnect(h);
    SQLFreeHandle(SQL_HANDLE_DBC, h);
}

// ---------------------------------------------------------------- Statement

// One bound parameter and the memory the driver reads at execution.
struct Statement::Bound {
    WString text;
    std::string bytes;
    SQLINTEGER i32 = 0;
    SQLBIGINT i64 = 0;
    double f = 0;
    SQL_TIMESTAMP_STRUCT ts{};
    // Byte length for texts and binary data, or SQL_NULL_DATA. The driver reads it through its
    // address at execution, so it has to live as long as the value.
    SQLLEN ind = 0;
};

// The database keeps a plain pointer to the statement, which is why statements cannot be copied
// and must remove themselves when destroyed or moved to another database.
Statement::Statement(Database& db) : db_(&db) {
    db_->statements_.insert(this);
}

Statement::~Statement() {
    try {
        unprepare();
    } catch (...) {
    }
    if (db_) db_->statements_.erase(this);
}

void Statement::setDatabase(Database& db) {
    if (&db == db_) return;
    // The handle belongs to the old connection, so it is released before the pointer changes.
    unprepare();
    if (db_) db_->statements_.erase(this);
    db_ = &db;
    db_->statements_.insert(this);
}

// Text that differs only in outer blanks keeps the prepared handle, the open result and the old
// untrimmed text. Any other change drops both handle and result and takes the marker names from
// the new text.
void Statement::setSql(std::string_view text) {
    std::string t = trim(text);
    if (t == trimmed_ && !sql_.empty()) return;
    unprepare();
    sql_ = std::string(text);
    trimmed_ = std::move(t);
    takeMarkers(parseNamedParams(sql_).names);
}

// Allocates and prepares a handle, or returns at once if there is one. The handle is stored only
// after the driver has accepted the text, so a refused statement stays unprepared and can be tried
// again.
void Statement::prepare() try {
    if (prepared()) return;
    if (!db_) clientError("The statement has no database");
    if (trimmed_.empty()) clientError("Empty query");
    if (!db_->connected()) clientError(fmt::format("{} is not connected", db_->name));
    auto parsed = parseNamedParams(dialectSql(sql_, db_->dbmsName()));
    // Values are bound by position following the names taken from the original text. If the
    // dialect rewrite changed the order or number of markers, values would reach the wrong places,
    // so a mismatch is refused.
    if (parsed.names != markerNames_) clientError("Parameter markers do not match the statement");
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db_->dbc_, &h)))
        raise(SQL_HANDLE_DBC, db_->dbc_, "Allocating a statement", db_);
    WString w = toWide(parsed.sql);
    if (!SQL_SUCCEEDED(SQLPrepareW(h, w.data(), static_cast<SQLINTEGER>(w.size())))) {
        try {
            raise(SQL_HANDLE_STMT, h, "Preparing the statement", db_);
        } catch (...) {
            SQLFreeHandle(SQL_HANDLE_STMT, h);
            throw;
        }
    }
    stmt_ = h;
    // Published separately from stmt_ because cancel reads it from another thread. It is cleared
    // before the handle is freed.
    cancelHandle_ = h;
    preparedSql_ = std::move(parsed.sql);
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

void Statement::unprepare() {
    close();
    if (!stmt_) return;
    SQLHSTMT h = stmt_;
    stmt_ = nullptr;
    cancelHandle_ = nullptr;
    preparedSql_.clear();
    SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// Called by the database while it is still connected. Text, values and registration stay, so the
// next run after a reconnect prepares the statement again.
void Statement::databaseGone() {
    close();
    if (stmt_) {
        cancelHandle_ = nullptr;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = nullptr;
        preparedSql_.clear();
    }
}

// Lets parameter errors carry the statement text just as driver errors do.
void Statement::paramError(const std::string& message) const {
    Error e(message, "", 0);
    e.noteStatement(sql_);
    throw e;
}

void Statement::open() {
    run(true);
}

void Statement::execute() {
    run(false);
}

// Fills one Bound per marker and gives the driver its address. ODBC numbers parameters from 1, so
// entry i goes to parameter i + 1. The kind of the value selects the C type, the SQL type and the
// member that holds the data.
void Statement::bindValues(std::vector<Bound>& bound) {
    SQLHSTMT h = stmt_;
    for (size_t i = 0; i < markerNames_.size(); ++i) {
        const Value& v = param(markerNames_[i]);
        Bound& b = bound[i];
        SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR, digits = 0;
        SQLULEN size = 1;
        SQLPOINTER data = nullptr;
        SQLLEN bufLen = 0;
        switch (v.kind()) {
        case Value::Kind::Null:
            // With this indicator the driver ignores the data, so the types stay at their defaults
            // and the pointer merely has to be non-null.
            b.ind = SQL_NULL_DATA;
            data = &b.i32;
            break;
        case Value::Kind::Int: {
            int64_t x = v.asInt64();
            // Values that fit in 32 bits go as INTEGER, larger ones as BIGINT: 2147483647 is still
            // an INTEGER, 2147483648 is not.
            if (x >= std::numeric_limits<SQLINTEGER>::min() &&
                x <= std::numeric_limits<SQLINTEGER>::max()) {
                b.i32 = static_cast<SQLINTEGER>(x);
                cType = SQL_C_SLONG;
                sqlType = SQL_INTEGER;
                size = 10;
                data = &b.i32;
            } else {
                b.i64 = x;
                cType = SQL_C_SBIGINT;
                sqlType = SQL_BIGINT;
                size = 19;
                data = &b.i64;
            }
            break;
        }
        case Value::Kind::Float:
            b.f = v.asFloat();
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            size = 15;
            data = &b.f;
            break;
        case Value::Kind::Stamp: {
            DateParts p = decodeDateTime(v.asDateTime());
            b.ts.year = static_cast<SQLSMALLINT>(p.year);
            b.ts.month = static_cast<SQLUSMALLINT>(p.month);
            b.ts.day = static_cast<SQLUSMALLINT>(p.day);
            b.ts.hour = static_cast<SQLUSMALLINT>(p.hour);
            b.ts.minute = static_cast<SQLUSMALLINT>(p.minute);
            b.ts.second = static_cast<SQLUSMALLINT>(p.second);
            // The fraction is counted in nanoseconds, so 123 ms becomes 123000000.
            b.ts.fraction = static_cast<SQLUINTEGER>(p.millisecond) * 1000000u;
            cType = SQL_C_TYPE_TIMESTAMP;
            sqlType = SQL_TYPE_TIMESTAMP;
            // 23 is the length of a timestamp written with three decimals, yyyy-mm-dd
            // hh:mm:ss.fff, and matches the three digits below.
            size = 23;
            digits = 3;
            data = &b.ts;
            b.ind = sizeof b.ts;
            break;
        }
        case Value::Kind::Text:
            b.text = toWide(v.asString());
            cType = SQL_C_WCHAR;
            // Type and size are taken before the terminator is appended, so it does not count as
            // text. With two-byte units, "ab" gives size 2, an indicator of 4 bytes and a buffer
            // of 6. An empty text still declares size 1, as a zero size can be refused.
            sqlType = b.text.size() > kMaxShortText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            size = std::max<size_t>(b.text.size(), 1);
            b.text.push_back(0);
            data = b.text.data();
            b.ind = static_cast<SQLLEN>((b.text.size() - 1) * sizeof(SQLWCHAR));
            bufLen = static_cast<SQLLEN>(b.text.size() * sizeof(SQLWCHAR));
            break;
        case Value::Kind::Bytes:
            b.bytes = v.asBytes();
            cType = SQL_C_BINARY;
            sqlType = b.bytes.size() > kMaxShortBinary ? SQL_LONGVARBINARY : SQL_VARBINARY;
            size = std::max<size_t>(b.bytes.size(), 1);
            b.ind = static_cast<SQLLEN>(b.bytes.size());
            bufLen = b.ind;
            // An empty value gets one byte so that there is something to point at. The indicator
            // was set before this and stays 0, so the server receives an empty value and not that
            // byte.
            if (b.bytes.empty()) b.bytes.push_back('\0');
            data = b.bytes.data();
            break;
        }
        if (!SQL_SUCCEEDED(SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                            cType, sqlType, size, digits, data, bufLen, &b.ind)))
            raise(SQL_HANDLE_STMT, h, "Binding a parameter", db_);
    }
}

// Common path of open and execute; needRows makes a missing result set an error. That check comes
// after execution, so by then whatever the statement changed has already happened.
void Statement::run(bool needRows) try {
    close();
    prepare();
    SQLHSTMT h = stmt_;
    std::vector<Bound> bound(markerNames_.size());
    bindValues(bound);
    SQLRETURN rc = SQLExecute(h);
    // SQL_NO_DATA is a success here: an update or delete that matched no rows can return it. It is
    // treated below as zero rows affected and no columns.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        try {
            raise(SQL_HANDLE_STMT, h, "Running the statement", db_, rc);
        } catch (...) {
            SQLFreeStmt(h, SQL_CLOSE);
            SQLFreeStmt(h, SQL_RESET_PARAMS);
            throw;
        }
    }
    SQLLEN count = -1;
    // When the driver cannot give the count it stays at -1, which rowsAffected passes on.
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(SQLRowCount(h, &count))) count = -1;
    rowsAffected_ = rc == SQL_NO_DATA ? 0 : static_cast<long>(count);
    SQLSMALLINT cols = 0;
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(SQLNumResultCols(h, &cols))) cols = 0;
    try {
        if (cols > 0) {
            std::vector<std::string> names;
            fieldTypes_.clear();
            for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(cols); ++c) {
                // Names and types are collected for all columns before the first fetch, because
                // fetchRows chooses how to read each column from fieldTypes_.
                Column k = describeColumn(c);
                names.push_back(std::move(k.name));
                fieldTypes_.push_back(k.sqlType);
            }
            result_.setColumns(std::move(names));
            fetchRows();
        }
        // The rows are already in result_, so the cursor is closed to free the connection for
        // other statements. Resetting the parameters makes the driver drop its pointers into
        // bound, which is destroyed when this function returns.
        SQLFreeStmt(h, SQL_CLOSE);
        SQLFreeStmt(h, SQL_RESET_PARAMS);
    } catch (...) {
        SQLFreeStmt(h, SQL_CLOSE);
        SQLFreeStmt(h, SQL_RESET_PARAMS);
        // A failure halfway through fetching must not leave part of a result behind.
        result_.clear();
        throw;
    }
    if (ClientObserver* o = clientObserver())
        o->optimaStatement(db_->dataSource, sql_, needRows, values_, result_.size());
    if (cols > 0) {
        open_ = true;
        // Adding rows does not leave the result positioned for reading, so it is set to the first
        // row here.
        result_.first();
    } else if (needRows) {
        clientError("The statement does not return a cursor");
    }
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

Statement::Column Statement::describeColumn(unsigned short c) {
    SQLHSTMT h = stmt_;
    SQLWCHAR nameBuf[512];
    SQLSMALLINT nameLen = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN colSize = 0;
    if (!SQL_SUCCEEDED(SQLDescribeColW(h, c, nameBuf, static_cast<SQLSMALLINT>(std::size(nameBuf)),
                                       &nameLen, &type, &colSize, &scale, &nullable)))
        raise(SQL_HANDLE_STMT, h, "Describing the result", db_);
    // The reported length is that of the whole name even if it was cut, so it is limited to the
    // 511 units the buffer can hold beside its terminator.
    std::string n =
        fromWide(nameBuf, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLen, 0)),
                                           std::size(nameBuf) - 1));
    return {std::move(n), type};
}

std::vector<Statement::Column> Statement::describe() try {
    // Describing discards a result that is open on this statement, as a run does.
    close();
    prepare();
    SQLHSTMT h = stmt_;
    // Bound as a run binds them, so that the server infers the same parameter types.
    std::vector<Bound> bound(markerNames_.size());
    std::vector<Column> out;
    try {
        bindValues(bound);
        SQLSMALLINT cols = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(h, &cols)))
            raise(SQL_HANDLE_STMT, h, "Describing the result", db_);
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(cols); ++c)
            out.push_back(describeColumn(c));
    } catch (...) {
        SQLFreeStmt(h, SQL_RESET_PARAMS);
        throw;
    }
    // The bound values end with this function, so the driver's pointers to them are dropped on
    // success as well as on failure.
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    return out;
} catch (Error& e) {
    e.noteStatement(sql_);
    throw;
}

// Follows the same tests as fetchRows, and the two have to be changed together. Dates and times
// both become Stamp, decimals become Float, and a type that none of the tests knows is read as
// Text.
Value::Kind Statement::readsAs(short sqlType) {
    if (isIntegerType(sqlType)) return Value::Kind::Int;
    if (isFloatType(sqlType)) return Value::Kind::Float;
    if (isStampType(sqlType) || isTimeType(sqlType)) return Value::Kind::Stamp;
    if (isBinaryType(sqlType)) return Value::Kind::Bytes;
    return Value::Kind::Text;
}

// Copies the remaining rows into result_, adding exactly one value per column and then ending the
// row. Columns are read from left to right because many drivers allow SQLGetData only in ascending
// order.
void Statement::fetchRows() {
    SQLHSTMT h = stmt_;
    std::vector<char> buf(kChunk);
    // Reads a text (UTF-16) or binary value in pieces; false for NULL.
    auto readLong = [&](SQLUSMALLINT col, SQLSMALLINT cType, std::string& out) {
        // For wide text the driver ends each piece with a null unit, which takes up buffer space
        // but is not part of the value. Binary pieces have none.
        const size_t terminator = cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0;
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc =
                SQLGetData(h, col, cType, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
            if (rc == SQL_NO_DATA) return true;
            if (!SQL_SUCCEEDED(rc)) raise(SQL_HANDLE_STMT, h, "Reading a value", db_, rc);
            if (ind == SQL_NULL_DATA) return false;
            size_t room = buf.size() - terminator;
            if (terminator) room -= room % sizeof(SQLWCHAR);
            // The indicator gives the bytes left before this call, or SQL_NO_TOTAL. A larger
            // figure than the room means the buffer was filled and more follows: 100000 binary
            // bytes arrive as 65536 and then 34464. Text pieces hold 65534 bytes, because the
            // terminator needs two.
            if (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) {
                if (ind != SQL_NO_TOTAL && out.empty()) out.reserve(static_cast<size_t>(ind));
                out.append(buf.data(), room);
                continue;
            }
            // This is the last piece. A length of 0 also ends here and returns true, which keeps
            // an empty value distinct from NULL.
            out.append(buf.data(), static_cast<size_t>(ind));
            return true;
        }
    };
    const size_t cols = fieldTypes_.size();
    // Reused from row to row.
    std::string raw, text;
    for (;;) {
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) raise(SQL_HANDLE_STMT, h, "Fetching a row", db_, rc);
        for (size_t i = 0; i < cols; ++i) {
            auto col = static_cast<SQLUSMALLINT>(i + 1);
            SQLSMALLINT t = fieldTypes_[i];
            SQLLEN ind = 0;
            if (isIntegerType(t)) {
                SQLBIGINT x = 0;
                if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_SBIGINT, &x, sizeof x, &ind)))
                    raise(SQL_HANDLE_STMT, h, "Reading a value", db_);
                if (ind == SQL_NULL_DATA)
                    result_.addNull();
                else
                    result_.addInt(static_cast<int64_t>(x));
            } else if (isFloatType(t)) {
                double x = 0;
                if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_DOUBLE, &x, sizeof x, &ind)))
                    raise(SQL_HANDLE_STMT, h, "Reading a value", db_);
                if (ind == SQL_NULL_DATA)
                    result_.addNull();
                else
                    result_.addFloat(x);
            } else if (isStampType(t)) {
                SQL_TIMESTAMP_STRUCT x{};
                if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_TYPE_TIMESTAMP, &x, sizeof x, &ind)))
                    raise(SQL_HANDLE_STMT, h, "Reading a value", db_);
                if (ind == SQL_NULL_DATA) {
                    result_.addNull();
                } else {
                    // Nanoseconds are rounded to milliseconds. A fraction of 999600000 rounds to
                    // 1000, which is then held at 999 instead of being carried into the seconds.
                    // For a plain date the driver supplies zero time parts.
                    DateParts p{x.year,
                                x.month,
                                x.day,
                                x.hour,
                                x.minute,
                                x.second,
                                static_cast<int>(std::lround(x.fraction / 1e6))};
                    if (p.millisecond > 999) p.millisecond = 999;
                    result_.addStamp(encodeDateTime(p));
                }
            } else if (isTimeType(t)) {
                SQL_TIME_STRUCT x{};
                if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_TYPE_TIME, &x, sizeof x, &ind)))
                    raise(SQL_HANDLE_STMT, h, "Reading a value", db_);
                if (ind == SQL_NULL_DATA)
                    result_.addNull();
                else
                    result_.addStamp((x.hour * 3600.0 + x.minute * 60.0 + x.second) / 86400.0);
            } else if (isBinaryType(t)) {
                raw.clear();
                if (readLong(col, SQL_C_BINARY, raw))
                    result_.addBytes(raw);
                else
                    result_.addNull();
            } else {
                // The raw bytes are gathered in full before conversion, because a surrogate pair
                // may be split between two pieces.
                raw.clear();
                if (readLong(col, SQL_C_WCHAR, raw)) {
                    text.clear();
                    appendFromWide(text, reinterpret_cast<const SQLWCHAR*>(raw.data()),
                                   raw.size() / sizeof(SQLWCHAR));
                    result_.addText(text);
                } else {
                    result_.addNull();
                }
            }
        }
        result_.endRow();
    }
}

// Drops the rows held in memory but keeps the prepared handle for the next run. No driver call is
// needed, since run has already closed the cursor. The count of affected rows also stays.
void Statement::close() {
    open_ = false;
    result_.clear();
}

// The databases are not compared, so a caller that cares about the connection has to check it
// separately.
bool Statement::sameQuery(const Statement& other) const {
    return trimmed_ == other.trimmed_ && values_ == other.values_;
}

// Moves the rows without running anything; this statement's own text, values and prepared handle
// are untouched. Taking its own result does nothing, as the close below would otherwise destroy
// it. If the other statement is not open, the error comes before this one's result is dropped.
void Statement::takeResult(Statement& other) {
    if (&other == this) return;
    if (!other.open_) clientError("The statement whose result is taken is not open");
    close();
    fieldTypes_ = std::move(other.fieldTypes_);
    result_ = std::move(other.result_);
    rowsAffected_ = other.rowsAffected_;
    other.close();
    open_ = true;
    result_.first();
}

void Statement::cancel() {
    // Reads the atomic copy of the handle, not stmt_, which belongs to the thread running the
    // statement. Nothing is sent when the statement is not prepared.
    if (void* h = cancelHandle_.load()) SQLCancel(static_cast<SQLHSTMT>(h));
}

// An index at or beyond the field count means that the name was not found. This is turned into an
// error naming the field and carrying the statement text, so locate and field by name do not go on
// with a bad index.
size_t Statement::fieldIndex(std::string_view name) const {
    const size_t i = result_.column(name);
    if (i < result_.fieldCount()) return i;
    Error e(fmt::format("Field {} not found", name), "", 0);
    e.noteStatement(sql_);
    throw e;
}

} // namespace zem::odbc
