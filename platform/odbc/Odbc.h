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
#include "platform/base/Value.h"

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
// and the connection is free for the next statement; rows are then read in memory. A result of
// a few hundred thousand rows must not cost a worker hundreds of megabytes, so the rows are kept
// packed (a tag and the bare value of each field, in blocks of a megabyte) and only the row the
// statement stands on is unpacked. A reference that field() returns is therefore good only until
// the statement moves to another row (next, first, last, a locate that finds one) or is opened,
// executed or closed: take a copy of a value that must outlive that. Past resultMemory() bytes
// a result's further blocks live in an unnamed temporary file (in TMPDIR, else /tmp) whose pages
// the system may drop once written, so a statement of millions of rows costs the worker a
// pointer for every 32 of its rows and the block it stands on; where no such file can be had,
// they stay in memory.
class Statement {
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

    // Parameters by name. The kind of the value decides how it is bound: integers, floats,
    // texts, date-times, binary data; a NULL value binds NULL.
    void setParam(std::string_view name, Value v);
    const Value& param(std::string_view name) const;
    bool hasParam(std::string_view name) const;
    // Distinct parameter names (upper case) in the order of their first occurrence.
    const std::vector<std::string>& paramNames() const { return distinctNames_; }
    void clearParams();

    // Runs a statement that returns rows and fetches all of them; stands on the first row.
    void open();
    // Runs any statement; rows it returns are fetched as by open.
    void execute();
    void close();
    bool isOpen() const { return open_; }

    // Navigation as in the original data sets: next() past the last row sets eof and stays on
    // that row; last() stands on the last row and sets eof; first() stands on the first row.
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty() const { return rowStarts_.empty(); }
    void next();
    void first();
    void last();
    // The whole result is on the client after open: the number of its rows.
    size_t fetchAll() { return rowStarts_.size(); }
    size_t recordCount() const { return rowStarts_.size(); }
    // Stands on the first row whose field equals the value (numbers compared as numbers, texts
    // exactly); false, and the position unchanged, when there is none.
    bool locate(std::string_view fieldName, const Value& v);

    size_t fieldCount() const { return fieldNames_.size(); }
    // The column name as the server reported it.
    const std::string& fieldName(size_t i) const { return fieldNames_.at(i); }
    bool hasField(std::string_view name) const;
    const Value& field(std::string_view name) const;
    const Value& field(size_t index) const;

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
    static size_t resultMemory();
    static void setResultMemory(size_t bytes);

private:
    friend class Database;
    struct Bound;
    void run(bool needRows);
    void bindValues(std::vector<Bound>& bound);
    Column describeColumn(unsigned short column);
    void fetchRows();
    void storeRow(std::string_view packed);
    void releaseRows();
    void standOn(size_t row);
    const char* rowAt(size_t row);
    void databaseGone();
    size_t fieldIndex(std::string_view name) const;

    Database* db_;
    std::string sql_;
    std::string trimmed_;
    std::string preparedSql_;
    void* stmt_ = nullptr;
    // The handle as another thread may read it to cancel.
    std::atomic<void*> cancelHandle_ = nullptr;
    std::vector<std::string> markerNames_;   // one per "?" marker
    std::vector<std::string> distinctNames_; // first occurrence order
    std::vector<std::pair<std::string, Value>> values_;
    std::vector<std::string> fieldNames_;
    std::vector<std::string> fieldKeys_; // upper case
    std::vector<short> fieldTypes_;
    // The fetched rows, packed one after another in blocks mapped from the system, so that
    // closing gives their memory back at once; a row never spans two blocks, and one larger
    // than a block gets a block of its own.
    struct Unmap {
        size_t size = 0;
        bool spilled = false; // mapped from the temporary file
        void operator()(char* p) const noexcept;
    };
    using Block = std::unique_ptr<char, Unmap>;
    std::vector<Block> blocks_;
    size_t blockUsed_ = 0; // bytes taken in the last block
    // The rows of the temporary file's blocks are reached through the same pointers as any
    // other; what the walk leaves behind is dropped from memory block by block, which needs the
    // first row of each block and the spilled block last reached.
    class SpillFile {
    public:
        SpillFile() = default;
        SpillFile& operator=(SpillFile&& o) noexcept;
        ~SpillFile();
        int fd = -1;
        size_t size = 0;      // bytes handed out to blocks
        bool refused = false; // no file, or no room in it: the rest stays in memory
    };
    SpillFile spill_;
    size_t inMemory_ = 0; // bytes of blocks in memory
    size_t spilledBlocks_ = 0;
    std::vector<size_t> blockFirstRow_;
    size_t reached_ = SIZE_MAX; // the spilled block whose pages the walk may hold
    Block newBlock(size_t size);
    Block spilledBlock(size_t size);
    void dropPages(size_t block);
    // Where rows begin. Rows lie one after another and a row never spans two blocks, so the
    // start of every kStep-th row is enough: a row between is reached by skipping the rows
    // before it, and a walk from row to row goes on from the row it reached last. A pointer a
    // row would cost a result of millions of rows more memory than its packed rows kept in it.
    class RowStarts {
    public:
        static constexpr size_t kStep = 32;
        void push_back(const char* row) {
            if (size_ % kStep == 0) samples_.push_back(row);
            ++size_;
        }
        // The start of the sampled row at or before row i.
        const char* sample(size_t i) const { return samples_[i / kStep]; }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        void clear() {
            samples_.clear();
            samples_.shrink_to_fit();
            size_ = 0;
        }

    private:
        std::vector<const char*> samples_;
        size_t size_ = 0;
    };
    RowStarts rowStarts_;
    // The row rowAt reached last, with its block and start.
    struct Reached {
        size_t row = SIZE_MAX;
        size_t block = 0;
        const char* start = nullptr;
    };
    Reached at_;
    std::vector<Value> row_;     // the current row, unpacked
    size_t unpacked_ = SIZE_MAX; // which row that is; SIZE_MAX for none
    size_t current_ = 0;
    bool open_ = false;
    bool eof_ = true;
    bool bof_ = true;
    long rowsAffected_ = 0;
};

} // namespace zem::odbc
