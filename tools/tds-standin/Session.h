#pragma once

// One client connection of the stand-in: SQL Server's side of TDS 7.0 to 7.4 (no encryption)
// in front of a PostgreSQL database reached with libpq under the client's own login.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "Wire.h"

namespace zem::tds {

struct Options {
    std::string database; // when the login names none
    bool verbose = false;
};

// A parameter as it reaches PostgreSQL: its type and its value in text form.
struct Param {
    std::string name; // "@P1", lower case
    Oid type = 0;
    bool null = true;
    std::string text;
};

class Session {
public:
    Session(int fd, const Options& options, int id);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Serves the connection until the client leaves or the database goes away.
    void run();

private:
    struct Prepared {
        std::string pgName;
        std::vector<Param> defs;
        std::string setSql; // SET statements, which the stand-in keeps to itself
    };
    bool runPrepared(const Prepared& p, const std::vector<Param>& params);
    // A message of the client, packets joined.
    bool readMessage(uint8_t& type, std::string& data);
    void send(uint8_t type, const std::string& payload);
    // The response under way, sent in packets as it grows.
    void flushFull();
    void finish();

    void prelogin(const std::string& data);
    bool login(const std::string& data);
    void batch(const std::string& data);
    void rpc(const std::string& data);
    void transaction(const std::string& data);
    void attention();

    // Runs one statement (already PostgreSQL's) with parameters; results as tokens. inProc: the
    // DONE tokens of an RPC (DONEINPROC). false when the statement failed.
    bool execute(const std::string& sql, const std::vector<Param>& params, bool inProc,
                 const std::string& prepared = {}, bool last = true);
    bool describePrepared(const std::string& pgName, const std::string& original);
    void results(PGresult* r, const std::string& original, bool inProc, bool more);
    bool prepare(const std::string& tsql, std::vector<Param> defs, int& handle);
    // Errors and end tokens.
    void error(uint32_t number, uint8_t state, uint8_t cls, const std::string& text);
    void info(uint32_t number, uint8_t state, const std::string& text);
    void pgError(const PGresult* r, const std::string& original);
    void done(uint8_t token, uint16_t status, uint64_t count);
    void envchange(uint8_t type, const std::string& now, const std::string& before);
    std::string rewrite(const std::string& tsql, const std::vector<Param>& defs) const;
    bool handleSet(const std::string& tsql);
    bool lost();

    int fd_;
    Options options_;
    int id_;
    PGconn* pg_ = nullptr;
    uint32_t tdsVersion_ = 0x74000004;
    size_t packetSize_ = 4096;
    uint8_t outType_ = 0x04;
    Writer out_;
    std::string user_;
    std::string database_;
    long textSize_ = 4096;
    bool fmtOnly_ = false;
    bool attentionSeen_ = false;
    int nextHandle_ = 1;
    std::map<int, Prepared> prepared_;
    uint64_t transaction_ = 0;
    // What the stand-in costs a run: rows sent, and the time spent making and sending them
    // against the time PostgreSQL took.
    uint64_t rows_ = 0;
    double ownSeconds_ = 0, databaseSeconds_ = 0;
};

} // namespace zem::tds
