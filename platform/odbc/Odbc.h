#pragma once

// A thin layer over ODBC (unixODBC): what the Optima data module needs of a connection to a
// configured data source and of queries with named parameters. It takes the place of the
// original database engine and its SQL Server driver. Texts are UTF-8 here and UTF-16 at the
// driver, so the server's code page does not matter. Statements are written in T-SQL; for an
// engine other than SQL Server the few constructs that differ are rewritten (dialectSql).

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/NamedParams.h"
#include "platform/base/Value.h"
#include "platform/odbc/Result.h"

namespace zem::odbc {

class Statement;

// A failure reported by the driver manager, the driver or this layer. The message holds the
// driver's diagnostic texts, each with its SQLSTATE; the numeric code is the native error
// code of the first diagnostic (0 for failures of this layer). A failure that leaves a
// statement also says which one, apart from the message, so that the message stays the
// driver's own.
class Error : public zem::Error {
public:
    Error(const std::string& message, std::string sqlState, long nativeCode);
    const std::string& sqlState() const noexcept { return sqlState_; }
    long nativeCode() const noexcept { return nativeCode_; }
    // The text of the statement that failed, as it was given (T-SQL, named parameters); empty
    // when the failure came from no statement (connection).
    const std::string& statement() const noexcept { return statement_; }

private:
    friend class Statement;
    // The first statement noted stays.
    void noteStatement(const std::string& sql);

    std::string sqlState_;
    long nativeCode_;
    std::string statement_;
};

// The DBMS name that SQL Server's drivers report.
inline constexpr std::string_view kSqlServer = "Microsoft SQL Server";

// The statement as the engine named by dbmsName needs it. SQL Server gets the text unchanged.
// Any other engine gets it with "TOP n" (or "TOP (n)") taken out of each SELECT and "LIMIT n"
// put at the end of that same SELECT (inside its parentheses for a subquery), and with every
// "WITH (nolock)" table hint removed; everything else stays as written. Quoted texts, quoted
// names and comments are left alone.
std::string dialectSql(std::string_view sql, std::string_view dbmsName);

// A connection to a data source configured outside the program (odbc.ini), in the manner of
// the original engine's database component: a data source name and "NAME=value" parameters.
// Reads run at dirty-read isolation and with autocommit.
class Database {
public:
    explicit Database(std::string name = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The component's own name ("dbOptima"), used in this layer's messages.
    std::string name;
    // The data source (DSN) to connect to.
    std::string dataSource;
    // "NAME=value" lines. Understood: "USER NAME" and "PASSWORD" (the credentials), "BLOB SIZE"
    // (kilobytes a text or binary value may have; on SQL Server it becomes the server's
    // TEXTSIZE, elsewhere values always arrive whole) and "BLOBS TO CACHE" (accepted, no use
    // here). Names are compared without regard to case.
    std::vector<std::string> params;

    // Sets a parameter line; an empty value removes the line instead.
    void setParam(std::string_view paramName, std::string_view value);
    // The value of a parameter line, empty when there is none.
    std::string param(std::string_view paramName) const;

    void connect();
    // Closes the connection; the statements on it keep their texts and are prepared again on
    // their next use.
    void disconnect();
    bool connected() const { return dbc_ != nullptr; }

    // SQL_DBMS_NAME of the connected server ("Microsoft SQL Server", "PostgreSQL", ...).
    const std::string& dbmsName() const { return dbmsName_; }
    bool isSqlServer() const { return dbmsName_ == kSqlServer; }

    // A message with the password taken out, for anything that may be shown or logged.
    std::string scrub(std::string message) const;

private:
    friend class Statement;
    void* dbc_ = nullptr;
    std::string dbmsName_;
    std::set<Statement*> statements_;
};

// A query with named parameters (":NAME", without regard to case; a name used twice carries
// its value at every occurrence). Values are always bound, never pasted into the text. The
// text is prepared once and prepared again only when its trimmed text changes. Opening runs the
// statement and brings the whole result to the client, so that the row count is known at once
// and the connection is free for the next statement; rows are then read in memory, from a
// Result that keeps them packed and unpacks only the row stood on. A reference that field()
// returns is therefore good only until the statement moves to another row (next, first, last,
// a locate that finds one) or is opened, executed or closed: take a copy of a value that must
// outlive that.
class Statement : public StatementParams {
public:
    explicit Statement(Database& db);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Database& database() { return *db_; }
    // Moves the statement to another connection (unprepared, its text and values kept).
    void setDatabase(Database& db);

    void setSql(std::string_view text);
    const std::string& sql() const { return sql_; }
    // The text as the server received it (dialect applied, "?" markers); empty until prepared.
    const std::string& preparedSql() const { return preparedSql_; }

    void prepare();
    void unprepare();
    bool prepared() const { return stmt_ != nullptr; }

    // Parameters by name (setParam, param, hasParam, paramNames, clearParams: StatementParams).
    // The kind of the value decides how it is bound: integers, floats, texts, date-times,
    // binary data; a NULL value binds NULL.

    // Runs a statement that returns rows and fetches all of them; stands on the first row.
    void open();
    // Runs any statement; rows it returns are fetched as by open.
    void execute();
    void close();
    bool isOpen() const { return open_; }

    // Navigation as in the original data sets: next() past the last row sets eof and stays on
    // that row; last() stands on the last row and sets eof; first() stands on the first row.
    bool eof() const { return result_.eof(); }
    bool bof() const { return result_.bof(); }
    bool isEmpty() const { return result_.empty(); }
    void next() { result_.next(); }
    void first() { result_.first(); }
    void last() { result_.last(); }
    // The whole result is on the client after open: the number of its rows.
    size_t fetchAll() { return result_.size(); }
    size_t recordCount() const { return result_.size(); }
    // Stands on the first row whose field equals the value (numbers compared as numbers, texts
    // exactly); false, and the position unchanged, when there is none.
    bool locate(std::string_view fieldName, const Value& v) {
        return result_.locate(fieldIndex(fieldName), v);
    }

    size_t fieldCount() const { return result_.fieldCount(); }
    // The column name as the server reported it.
    const std::string& fieldName(size_t i) const { return result_.fieldName(i); }
    bool hasField(std::string_view name) const { return result_.hasField(name); }
    const Value& field(std::string_view name) const { return result_.field(fieldIndex(name)); }
    const Value& field(size_t index) const { return result_.field(index); }

    // A column of a result as the driver describes it: its name and its ODBC SQL type.
    struct Column {
        std::string name;
        short sqlType = 0;
    };
    // Prepares the statement with its current values bound and asks the driver what its result
    // would hold, without running it (SQLPrepare, SQLNumResultCols, SQLDescribeCol); empty for
    // a statement that returns no rows. A statement the server refuses raises here as open would.
    // With psqlODBC this needs server-side prepares (UseServerSidePrepare=1, its default);
    // without them the driver runs the statement to describe it.
    std::vector<Column> describe();
    // The kind of value a field of this SQL type is read as.
    static Value::Kind readsAs(short sqlType);

    // Rows changed by the last execute (insert, update, delete); -1 when the driver cannot tell.
    long rowsAffected() const { return rowsAffected_; }

    // Whether the two would run the same query: the same text (trimmed) with the same values.
    bool sameQuery(const Statement& other) const;
    // Takes over the result of `other`, open and read in full (on any connection), as if this
    // statement had been opened; `other` is left closed.
    void takeResult(Statement& other);
    // Asks the driver to stop what the statement is running, from another thread; nothing when
    // it runs nothing.
    void cancel();

    // How many bytes of each result stay in the worker's memory before the rest goes to a
    // temporary file; for all statements opened from then on.
    static size_t resultMemory() { return Result::memoryLimit(); }
    static void setResultMemory(size_t bytes) { Result::setMemoryLimit(bytes); }

private:
    friend class Database;
    struct Bound;
    void run(bool needRows);
    void bindValues(std::vector<Bound>& bound);
    Column describeColumn(unsigned short column);
    void fetchRows();
    void databaseGone();
    size_t fieldIndex(std::string_view name) const;
    [[noreturn]] void paramError(const std::string& message) const override;

    Database* db_;
    std::string sql_;
    std::string trimmed_;
    std::string preparedSql_;
    void* stmt_ = nullptr;
    // The handle as another thread may read it to cancel.
    std::atomic<void*> cancelHandle_ = nullptr;
    std::vector<short> fieldTypes_; // ODBC SQL types of the result's columns
    Result result_;
    bool open_ = false;
    long rowsAffected_ = 0;
};

} // namespace zem::odbc
