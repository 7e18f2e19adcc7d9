#pragma once

// A thin layer over the Firebird client library: what the Nemro data module needs of a
// connection, transactions, queries with named parameters and stored procedures. Every
// statement runs in SQL dialect 1; texts are UTF-8 here and Windows-1250 on the wire.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/NamedParams.h"
#include "platform/base/Value.h"

namespace zem::fb {

class Statement;
class StoredProc;
class ProcBatch;

// Whether a blob of this sub-type and character set goes inside a call's message as a text when
// there is room: only where the server keeps its bytes as they are.
bool blobTravelsAsText(short subtype, short charset);

// The declared type of a statement's parameter or field as the server describes it.
struct ParamType {
    short sqltype = 0; // without the nullable bit
    short subtype = 0; // the character set of a text, the sub-type of a blob
    short scale = 0;   // the scale of a number, the character set of a text blob
    short length = 0;  // in bytes
};

// A failure reported by the database or by this layer. The message is the database's own text;
// the numeric code is Firebird's error code (0 for failures of this layer). A failure that
// leaves a statement or a stored procedure also says which one, apart from the message, so
// that the message stays the database's own.
class Error : public zem::Error {
public:
    Error(const std::string& message, long gdsCode, long sqlCode, bool clientSide = false);
    long gdsCode() const noexcept { return gdsCode_; }
    long sqlCode() const noexcept { return sqlCode_; }
    // A conflict with another transaction (an update or lock conflict, a deadlock, a lock wait
    // that timed out): the same statement may pass once that transaction has ended.
    bool conflict() const noexcept;
    // The text of the statement that failed, as it was given (named parameters, not markers);
    // empty when the failure came from no statement (connection, transaction).
    const std::string& statement() const noexcept { return statement_; }
    // The name of the stored procedure that failed; empty when it was no procedure's.
    const std::string& procedure() const noexcept { return procedure_; }

private:
    friend class Statement;
    friend class StoredProc;
    friend class ProcBatch;
    // The innermost statement or procedure is the one that failed: the first one noted stays.
    void noteStatement(const std::string& sql);
    void noteProcedure(const std::string& name);

    long gdsCode_;
    long sqlCode_;
    std::string statement_;
    std::string procedure_;
};

class Transaction;

class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // "host:path" goes through a server, a plain path opens the database embedded.
    std::string databaseName;
    // "name=value" lines: user_name, password, lc_ctype (the only ones this program uses).
    std::vector<std::string> params;

    void connect();
    void disconnect();
    bool connected() const { return handle_ != 0; }
    // Asks the server for a piece of database information; false when the connection no
    // longer answers.
    bool answers();

    unsigned handle() const { return handle_; }
    unsigned* handlePtr() { return &handle_; }

private:
    friend class Transaction;
    friend class Statement;
    unsigned handle_ = 0;
    std::set<Transaction*> transactions_;
    std::set<Statement*> statements_;
};

class Transaction {
public:
    enum class DefaultAction { Rollback, Commit };

    // Parameter words: "read_committed", "rec_version", "no_rec_version", "wait", "nowait",
    // "concurrency", "consistency", "read", "write".
    Transaction(Database& db, std::string name,
                std::vector<std::string> params = {"read_committed", "rec_version", "nowait"});
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void setParams(std::vector<std::string> params) { params_ = std::move(params); }
    const std::vector<std::string>& params() const { return params_; }
    void setDefaultAction(DefaultAction a) { defaultAction_ = a; }

    void start();
    void commit();
    void rollback();
    bool active() const { return handle_ != 0; }
    const std::string& name() const { return name_; }
    Database& database() { return db_; }
    unsigned* handlePtr() { return &handle_; }

private:
    friend class Database;
    friend class Statement;
    void ended();
    void detach();

    Database& db_;
    std::string name_;
    std::vector<std::string> params_;
    DefaultAction defaultAction_ = DefaultAction::Rollback;
    unsigned handle_ = 0;
    bool detached_ = false;
    std::set<Statement*> statements_;
};

// A statement with named parameters (":NAME", without regard to case). The text is prepared
// once and prepared again only when its trimmed text changes. A select keeps its cursor; rows
// arrive one by one or all at once.
class Statement : public StatementParams {
public:
    Statement(Database& db, Transaction& tr);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void setSql(std::string_view text);
    // A text whose "?" markers are its `markers` parameters, set by position with setParamAt;
    // nothing in it is read as a named parameter (a block's own ":VARIABLE"s stay as they are).
    void setSqlPositional(std::string_view text, size_t markers);
    const std::string& sql() const { return sql_; }
    Transaction& transaction() { return *tr_; }
    void setTransaction(Transaction& tr);

    void prepare();
    void unprepare();
    bool prepared() const { return handle_ != 0; }

    // Parameters by name (setParam, param, hasParam, paramNames, clearParams: StatementParams);
    // the same by the position of the name in paramNames(), without a search.
    void setParamAt(size_t index, Value v);

    // Runs a select and fetches its first row.
    void open();
    // Runs any other statement; an EXECUTE PROCEDURE leaves its outputs as the current row.
    void execute();
    void close();
    bool isOpen() const { return open_; }

    bool eof() const { return eof_; }
    bool isEmpty() const { return rows_.empty(); }
    void next();
    // Fetches the rest of the result into memory and returns the number of rows in it.
    size_t fetchAll();
    // Back to the first row; only after fetchAll or while on the first row.
    void first();
    size_t recordCount() const { return rows_.size(); }

    size_t fieldCount() const { return fieldNames_.size(); }
    const std::string& fieldName(size_t i) const { return fieldNames_.at(i); }
    bool hasField(std::string_view name) const;
    const Value& field(std::string_view name) const;
    const Value& field(size_t index) const;

    // Rows affected by the last execute (insert, update, delete), asked of the server when read;
    // a new text or a lost connection forgets it.
    long rowsAffected() const;

    // The described inputs and outputs of the prepared statement.
    std::vector<ParamType> inputTypes() const;
    std::vector<ParamType> outputTypes() const;

private:
    friend class Transaction;
    friend class Database;
    struct Impl;

    void requireOpenable();
    bool fetchOne();
    void transactionEnded();
    void databaseGone();
    std::vector<Value> readRow();
    void bindInputs();
    void bindBlobs(std::vector<std::pair<size_t, std::string>>& blobs);
    size_t fieldIndex(std::string_view name) const;
    long readRowsAffected() const;
    // Reported to the client observer; a procedure's own statements are reported as its calls.
    void observe(bool returnsRows) const;
    [[noreturn]] void paramError(const std::string& message) const override;

    Database& db_;
    Transaction* tr_;
    std::string sql_;
    std::string trimmed_;
    unsigned handle_ = 0;
    int statementType_ = 0;
    std::unique_ptr<Impl> impl_;
    std::vector<std::string> fieldNames_; // upper case
    std::vector<std::vector<Value>> rows_;
    size_t current_ = 0;
    bool rowsFromStart_ = false;
    bool keepAll_ = false;
    bool open_ = false;
    bool eof_ = true;
    bool cursorDone_ = true;
    // A procedure's count is asked for only when someone wants it: through a server every
    // question is a round trip, and the stages never ask.
    mutable long rowsAffected_ = 0;
    mutable bool rowsAffectedPending_ = false;
    // A procedure's own statements are recorded as its calls, not as statements.
    bool partOfProcedure_ = false;
    bool positional_ = false;
    friend class StoredProc;
    friend class ProcBatch;
};

// A stored procedure: its parameter list is read from the database (outputs first, then
// inputs, each in declared order); inputs are set by position among the inputs or by name,
// outputs read by name after execute.
class StoredProc {
public:
    struct Param {
        std::string name;
        bool output;
    };

    StoredProc(Database& db, Transaction& tr, std::string procName = {});

    void setProcName(std::string name);
    const std::string& procName() const { return name_; }
    Transaction& transaction() { return stmt_.transaction(); }

    void prepare();
    void unprepare();
    const std::vector<Param>& params();
    size_t inputCount();

    void setInput(size_t position, Value v);
    void setInput(std::string_view name, Value v);
    const Value& input(std::string_view name) const;
    void clearInputs();
    void execute();
    const Value& output(std::string_view name) const;
    void close();

    // The prepared call itself, for what its description tells.
    const Statement& statement() {
        prepare();
        return stmt_;
    }

private:
    void loadParams();

    std::string name_;
    Statement stmt_;
    Statement meta_;
    std::vector<Param> params_;
    std::vector<std::string> inputs_;
    // The inputs are the statement's parameters in the same order, so a position needs no search.
    bool inputsInOrder_ = false;
    bool loaded_ = false;
};

} // namespace zem::fb
