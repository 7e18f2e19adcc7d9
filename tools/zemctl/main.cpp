// zemctl: the controller of the ZemOptima worker, for a person at a terminal or a script.
#include <iostream>
#include <string>
#include <unistd.h>

#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Ekran.h"
#include "tools/zemctl/Run.h"
#include "tools/zemctl/Unlock.h"

namespace {

constexpr const char* kHelp = R"(zemctl - runs a ZemOptima import and shows it

Usage:
  zemctl run --nemro DB --config ID [--mode 550|502|503|510] [--worker-id N] [--session N]
             [--branch-list] [--ini TEXT] [--worker PATH]
  zemctl unlock --nemro DB --config ID [--force] [--worker PATH]
  zemctl --help

zemctl run starts the worker (by default the zemoptima program next to zemctl), passes on
its own environment (ODBC and settings variables reach the worker), finds the worker's window
and drives it: configuration file text (--ini), branch list (--branch-list), the
KONFIMPORT configuration ID, and the start of a run in the given mode. It then shows the run:
log lines as they come, rejected records marked "ODRZUT", errors on standard error, the stage
being worked on, and a progress bar on a terminal (plain lines otherwise).

  --nemro DB       the Nemro database: host:path through a Firebird server (host/port:path
                   for another port), or a file path opened embedded
  --config ID      the key of the KONFIMPORT row that selects what to import
  --mode M         550 full run (default), 502 goods, 503 contractors and contact persons,
                   510 invoices
  --worker-id N    the worker's identifier, part of its window caption (default: this
                   process's id)
  --session N      the Nemro session id for the run lock (default 0)
  --branch-list    tell the worker that the branch list is in use
  --ini TEXT       a configuration file text to hand to the worker
  --worker PATH    the worker program to start

Before the worker starts, zemctl checks that the KONFIMPORT row exists, that its log directory
can be written and that no worker runs under the same --worker-id.

The worker runs in a session of its own. Ctrl-C, SIGTERM and SIGHUP to zemctl ask the worker
to stop the run: it ends the run ("IMPORT PRZERWANY!"), releases the configuration's lock and
exits. A second signal stops waiting for it; the worker still ends its run by itself.

Exit status of run: 0 the run ended normally, 1 it was interrupted (or the worker failed),
2 it did not start, 3 another import held the configuration (zemctl says who holds it).

zemctl unlock releases the run lock of a configuration (its BLOKADY row, and the run mark of
KONFIMPORT) that a worker which no longer exists left behind. It refuses while a worker of the
configuration runs on this machine, and while another worker is connected to the Nemro
database: --force releases the lock anyway, for a worker on another machine that is known to
be gone (a worker running here is never overridden). Exit status: 0 released or nothing to
release, 2 refused or failed.
)";

} // namespace

int main(int argc, char** argv) {
    using namespace zemctl;
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cout << kHelp;
        return argc < 2 ? 2 : 0;
    }
    std::string polecenie = argv[1];
    if (polecenie == "--version") {
        std::cout << "zemctl " << ZEM_VERSION_TEXT << std::endl;
        return 0;
    }
    try {
        if (polecenie == "run") {
            OpcjeRun o = czytajOpcjeRun(argc, argv, 2);
            Ekran ekran(isatty(STDOUT_FILENO));
            Rozgaleznik zdarzenia;
            zdarzenia.dodaj(ekran);
            return uruchom(o, zdarzenia, ekran);
        }
        if (polecenie == "unlock") return odblokuj(czytajOpcjeUnlock(argc, argv, 2));
    } catch (const std::exception& e) {
        std::cerr << "zemctl: " << e.what() << std::endl;
        return 2;
    }
    zlyArgument("unknown command " + polecenie);
}
