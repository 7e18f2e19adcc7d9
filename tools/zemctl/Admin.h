// The commands that need the Nemro or Optima databases: zemctl links no database client, so
// the worker program does that work in its administrative mode, as a child of zemctl.
#pragma once

#include <map>
#include <spawn.h>
#include <string>
#include <vector>

#include "tools/zemctl/Cli.h"

namespace zemctl {

// Runs the worker's administrative command with the extra switches ("-KONFIG=7", ...) and
// returns its exit status (2 when it could not be started or ended by a signal). Its standard
// error is zemctl's; its standard output too, unless wyjscie is given to collect it.
// What a child of zemctl starts with: no blocked signals, the default action for the signals
// zemctl itself handles (a worker started from a shell that ignores SIGHUP must not ignore it
// too), and, for the worker of a run, a session of its own, so that a terminal's signals reach
// zemctl alone and zemctl decides what the run does with them.
void atrybutyDziecka(posix_spawnattr_t& atrybuty, bool wlasnaSesja);

int polecenieWorkera(const std::string& worker, const NazwaBazy& baza, const std::string& polecenie,
                     const std::vector<std::string>& przelaczniki, std::string* wyjscie = nullptr);

// The "name=value" lines of an administrative command's answer, by name.
std::map<std::string, std::string> polaOdpowiedzi(const std::string& wyjscie);

} // namespace zemctl
