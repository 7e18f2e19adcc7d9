#pragma once

// What the two client layers tell whoever watches the databases' share of the work: each Optima
// statement run and its rows, each Nemro statement, procedure call and commit. The scale
// benchmark's recorder (BenchCapture) is the one watcher; the layers know only this interface.
// With no watcher a report costs the layer one test of a pointer.

#include <cstdint>
#include <string_view>

#include "platform/base/NamedParams.h"

namespace zem {

class ClientObserver {
public:
    // Whether the watcher records what was asked (texts and values), not only how much: a layer
    // gathers a call's named values for it only then.
    virtual bool recording() const = 0;

    // An Optima statement ran on the data source and left `rows` rows on the client.
    virtual void optimaStatement(std::string_view dataSource, std::string_view sql,
                                 bool returnsRows, const NamedValues& params, uint64_t rows) = 0;
    // A Nemro statement other than a procedure call is about to run.
    virtual void nemroStatement(std::string_view sql, bool returnsRows,
                                const NamedValues& params) = 0;
    // `n` Nemro procedure calls are about to be sent, one network message or several.
    virtual void procedureCalls(uint64_t n) = 0;
    // One of them, with its inputs by name; only while recording().
    virtual void procedure(std::string_view name, const NamedValues& inputs) = 0;
    // A Nemro transaction was committed.
    virtual void committed(std::string_view transaction) = 0;

protected:
    ~ClientObserver() = default;
};

// The watcher, or null when there is none.
ClientObserver* clientObserver();
// Installs the watcher for the whole process (null: none), before any statement runs.
void setClientObserver(ClientObserver* observer);

} // namespace zem
