#pragma once

#include <string>

namespace zemtest {

// A directory of this test process, removed at exit.
std::string tempDir();
// A fresh reference Nemro database: a copy of one made once per process by scripts/nemro-db.
// Each call gives a new file.
std::string freshNemroDatabase();
// The same, of a Nemro database made of nothing but the tables, columns and procedures the
// program names, whose procedures give fixed answers (scripts/nemro-db create --contract).
std::string freshContractNemroDatabase();
// The private Firebird server of scripts/test ("127.0.0.1/port"), or empty when none runs.
std::string fbServer();
std::string fbSysdbaPassword();
// Runs a shell command of the test set-up; fails the test process when it fails.
void runOrDie(const std::string& command);

} // namespace zemtest
