// zemctl run: starts the worker, drives one run through its window and shows it.
#pragma once

#include <optional>
#include <string>

#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Ekran.h"
#include "tools/zemctl/Zdarzenia.h"

namespace zemctl {

struct OpcjeRun : OpcjeBazy {
    int mode = 550;
    std::string workerId;
    int session = 0;
    bool branchList = false;
    std::optional<std::string> ini;
    // Where the run's journal goes (empty: the default directory), and JSON Lines on standard
    // output instead of the terminal display.
    std::string journalDir;
    bool json = false;
    // Where the run's metrics file goes (empty: the setting KatalogMetryk, else none).
    std::string metricsDir;
    bool workerPodany = false; // --worker was given
};

// The options after "run" (argv[od] is the first); exits with 2 on a mistake.
OpcjeRun czytajOpcjeRun(int argc, char** argv, int od);

// The run's exit status: 0 normal end, 1 interrupted, 2 not started, 3 another import held the
// configuration. Every report goes to zdarzenia; ekran is told before zemctl writes a line of
// its own.
int uruchom(const OpcjeRun& o, ZdarzeniaRunu& zdarzenia, Ekran& ekran);

} // namespace zemctl
