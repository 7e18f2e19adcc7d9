// What the administrative commands share about the Nemro database they were started on: its
// name as the user gave it, a database message on one line, and a read in a transaction of its
// own that never holds what a run writes.
#pragma once

#include <string>

#include "nemro/DataModuleZem.h"
#include "platform/firebird/Firebird.h"

namespace zem {

// The Nemro database as DBHOST, DBPATH and DBFILE named it.
std::string nazwaNemro();

// One line: a database's message may run over several.
std::string jednaLinia(std::string tekst);

// A read on the Nemro connection in a read-only transaction of its own, named for the trace.
struct OdczytNemro {
    explicit OdczytNemro(TDMZem& dm, const char* nazwa = "Admin");
    ~OdczytNemro();
    OdczytNemro(const OdczytNemro&) = delete;
    OdczytNemro& operator=(const OdczytNemro&) = delete;

    fb::Transaction tr;
    fb::Statement q;
};

} // namespace zem
