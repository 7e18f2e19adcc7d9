#pragma once

#include <string>

#include "platform/firebird/Firebird.h"

namespace zem {

// Every explicit start, commit and rollback of a Nemro transaction goes through these. Each
// acts only when it makes sense (start an inactive transaction, end an active one) and, when
// "debug_transaction.txt" exists next to the program, appends one line to it:
// date-time TAB operation TAB outcome TAB transaction name TAB label.
bool RozpocznijTransakcje(fb::Transaction& transaction, const std::string& label = {});
bool ZatwierdzTransakcje(fb::Transaction& transaction, const std::string& label = {});
bool WycofajTransakcje(fb::Transaction& transaction, const std::string& label = {});

// The trace file; it is written only when it exists.
std::string plikSladuTransakcji();

} // namespace zem
