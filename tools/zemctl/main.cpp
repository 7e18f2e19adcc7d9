// zemctl: the controller of the ZemOptima worker, for a person at a terminal or a script.
#include <iostream>
#include <string>

#include "platform/base/Version.h"
#include "tools/zemctl/Cli.h"
#include "tools/zemctl/Historia.h"
#include "tools/zemctl/Polecenia.h"
#include "tools/zemctl/Run.h"
#include "tools/zemctl/Unlock.h"

namespace {

constexpr const char* kHelp =
    R"(zemctl - runs ZemOptima imports, shows them, keeps their journals and schedules them

Usage:
  zemctl run     --nemro DB --config ID [--mode 550|502|503|510] [--worker-id N] [--session N]
                 [--branch-list] [--ini TEXT] [--worker PATH] [--journal-dir DIR] [--json]
                 [--metrics-dir DIR]
  zemctl check   --nemro DB --config ID [--worker PATH] [--json]
  zemctl preview --nemro DB --config ID [--mode M] [--tmpdir DIR] [--keep DIR] [--worker PATH]
  zemctl list    --nemro DB [--worker PATH]
  zemctl run-due --nemro DB [--parallel N] [--journal-dir DIR] [--metrics-dir DIR]
                 [--worker PATH]
  zemctl history [--journal-dir DIR] [--config ID] [--last N]
  zemctl reconcile --nemro DB --config ID [--journal-dir DIR] [--json] [--show N]
                 [--worker PATH]
  zemctl unlock  --nemro DB --config ID [--lock N] [--force] [--worker PATH]
  zemctl --version
  zemctl --help

zemctl run starts the worker (by default the zemoptima program next to zemctl), passes on
its own environment (ODBC and settings variables reach the worker), finds the worker's window
and drives it: configuration file text (--ini), branch list (--branch-list), the
KONFIMPORT configuration ID, and the start of a run in the given mode. It then shows the run:
log lines as they come, rejected records marked "ODRZUT", errors on standard error, the stage
being worked on, and a progress bar on a terminal (plain lines otherwise). At the end it
prints a summary: each stage with its time (in a full run also the step it opened, by its
name in the table of stages), the number of rejected records and of errors, the exit status
and the journal's path.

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
  --journal-dir DIR  where the run's journal goes (default: $XDG_STATE_HOME/zemoptima, else
                   /var/lib/zemoptima for root, else ~/.local/state/zemoptima; a directory
                   zemctl creates gets mode 0700)
  --json           print the run's events as JSON Lines on standard output instead of the
                   display; the summary and zemctl's own messages go to standard error
  --metrics-dir DIR  write the run's figures for monitoring to DIR/zemoptima_config_<ID>.prom
                   (default: the setting KatalogMetryk; none when that is empty)

Before the worker starts, zemctl checks that the KONFIMPORT row exists, that its log directory
can be written and that no worker runs under the same --worker-id.

The journal: every run leaves one UTF-8 file, "<config>-<YYYYMMDD-HHMMSS>.log" ("-2", "-3"...
added when two runs start in one second; never overwritten), with everything the worker
reported, each line with its time and kind: start, log, reject, error, stage (code and name),
progress (the end of each counted pass, or where it stopped), other-import, run-end (the
worker's end report), summary and exit (zemctl's exit status). It is complete whether or not
the configuration's detailed log is on. The newest LiczbaDziennikow journals of a
configuration are kept (setting in the settings file or ZEM_LICZBADZIENNIKOW; 100 unless
set, 0 keeps all). A run whose journal cannot be created does not start (status 2).

JSON Lines (--json): one object per line, each with "type" and "time" (local, ISO 8601):
start (config, nemro, journal), log, reject, error (text), stage (code, name),
progress-start (total), progress (position, total), other-import, run-end (interrupted),
and last end (status, meaning, stages with their "ms", whole "ms", rejects, errors, journal).

zemctl check asks the worker to connect as a run would (Nemro, the Optima company database
SERWER and the configuration database SCIEZKA) and prints the server versions, the
configuration in words (what is imported, the warehouses, the price numbers, the update
options, the analysis period, the log directory) and its warnings: nothing selected to
import; no warehouse selected; a log directory that cannot be written; another configuration
of the same Nemro database with the same WERSJAZRODLA and IDODDZIALU that reads another
Optima company (the two would remove each other's documents). Nothing is imported.
With --json it prints its answer as JSON Lines: configuration (id, name, nemro), connection
(database, data_source, version), finding (object, problem, stage), contract (findings, ms),
warning (text) and last summary (status, findings, warnings).

zemctl preview shows what a run would do before it runs into a production database. The
worker copies the Nemro database with Firebird's gbak (backup piped into a restore; a
consistent copy, also of a database in use, which is only read) into a new folder under
--tmpdir (else $TMPDIR, else /tmp); points the copy's KATALOG1 of the configuration into that
folder; runs the import on the copy as zemctl run does (the same options: --mode, --ini,
--branch-list, --session, --worker-id); and prints how long the copy and the run took, and per
stage what the run would add, update, leave unchanged and reject, with the rejected records
and errors. Procedures, triggers and hooks that act outside the database (other databases,
files, mail) act from the copy too: the preview names those the system tables show. The
folder is removed at the end, also after Ctrl-C, SIGTERM or SIGHUP. The copy needs about the
database's size and a tenth more, plus a reserve (setting PodgladZapasMB, 64 unless set); with
less free space the preview refuses before it copies anything. gbak is found on PATH (setting
ProgramGbak); the SYSDBA password reaches it in its environment, as a run obtains it.

  --tmpdir DIR     where the preview's folder goes (default: $TMPDIR, else /tmp)
  --keep DIR       keep the run's journal and the worker's logs in DIR (the copy goes anyway)

zemctl list prints every configuration of KONFIMPORT: ID, name, last run, next run,
interval, run mark (JESTURUCHOMIONY) and the holder of its run lock, if any.

zemctl run-due, for a timer or cron every minute (* * * * * zemctl run-due --nemro DB),
starts "zemctl run --nemro DB --config ID" for every configuration whose DATANASTEPNEGO has
come (a run due within the next 30 seconds counts) and whose INTERWALAUTOIMP is above zero,
at most N at once (--parallel, default 1), each with its own journal in --journal-dir, and
waits for them. A run that did not start (status 2) moves no date in KONFIMPORT, so run-due
notes the attempt in the journal directory and tries that configuration again only after its
interval. SIGTERM or SIGINT is passed on to the runs, which stop cleanly; no further run is
started.

  --parallel N     how many runs at once (default 1)
  --metrics-dir DIR  passed on to every run

zemctl history prints a table of the recent runs, read from their journals: configuration,
start, duration, exit status, rejected records, errors, the slowest stage and the journal.
A journal without an exit status (a run still going, or a zemctl that was killed) shows "-"
and counts its duration up to its last line.

  --journal-dir DIR  the journals to read (default as for run)
  --config ID      only the runs of this configuration
  --last N         the newest N runs (default 20), the oldest of them first

Metrics: with --metrics-dir (or the setting KatalogMetryk) every run replaces one file per
configuration, in the text format of node_exporter's textfile collector
(--collector.textfile.directory): the time of the last run and of the last run that ended
normally, exit status, duration of the run and of each stage, rows read, added, updated and
rejected per stage, rejected records and errors, and the runs counted by exit status.

zemctl reconcile answers "is everything there": for each kind the configuration imports (goods,
contractors, contact persons, invoices, invoice lines, invoice payments, warehouse documents
and their lines) it compares the Optima ids a full run would read now (each stage's own
selection: its document types, the warehouses, the documents' import-since date, receipts,
the buffer) with the ids Nemro has linked to this source in IMPEKSP (IDSYSTEMOUT 2, the
configuration's WERSJAZRODLA). Per kind it prints how many are in both, in Optima only (never
imported, or refused: with the last rejected record for the id in the configuration's
journals) and in Nemro only (gone from Optima or out of the run's scope now, with what
archiving or removal will do to them), and the first ids of each difference. It reads ids
only, writes to neither database and takes no run lock: it can run beside a run, whose
figures it then catches half way.

  --journal-dir DIR  the journals whose rejected records are shown (default as for run)
  --show N         how many ids of each difference are listed (default 10)
  --json           JSON Lines: scope (config, nemro, since, warehouses, source_version), one
                   kind per kind (kind, table, stage, optima, nemro, both, optima_only,
                   nemro_only, nemro_only_action, optima_only_ids with id, rejected and
                   journal, nemro_only_ids with id and nemro_id) and last summary (status,
                   kinds, kinds_differing)

zemctl unlock releases the run lock of a configuration (its BLOKADY row, and the run mark of
KONFIMPORT) that a worker which no longer exists left behind. It refuses while a worker of the
configuration runs on this machine, and while another worker is connected to the Nemro
database: --force releases the lock anyway, for a worker on another machine that is known to
be gone (a worker running here is never overridden).

  --lock N         the id of the lock to release (IDBLOKADY), for a Nemro database whose
                   lock rows do not say which configuration they lock
  --force          release the lock although another worker is connected to the Nemro
                   database (never while a worker of the configuration runs here)

The worker runs in a session of its own. Ctrl-C, SIGTERM and SIGHUP to zemctl ask the worker
to stop the run: it ends the run ("IMPORT PRZERWANY!"), releases the configuration's lock and
exits. Signals that come within a second of the first one (timeout(1) and service managers
signal zemctl and then its process group) are the same request. Another signal, a second or
more later, stops waiting for the worker; the worker still ends its run by itself.

Exit status:
  run      0 the run ended normally, 1 it was interrupted (or the worker failed), 2 it did
           not start, 3 another import held the configuration (zemctl says who holds it)
  check    0 no warnings, 1 warnings, 2 a database could not be reached (or no such
           configuration)
  preview  as run, for the run on the copy; 1 also when stopped while copying, 2 when the
           copy could not be made (not enough space, gbak failed, no such configuration)
  list     0 listed, 2 the Nemro database could not be reached
  run-due  the worst status of its runs, from worst to best: 2, 1, 3, 0 (0 when nothing was
           due); 2 when the due configurations could not be read
  unlock   0 released or nothing to release, 2 refused or failed
  history  0 listed (or no journals), 2 the journal directory could not be read
  reconcile 0 every kind matches, 1 something differs, 2 a database could not be reached
           (or no such configuration)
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
        std::cout << "zemctl " << zem::WersjaProgramu() << std::endl;
        return 0;
    }
    try {
        if (polecenie == "run") return uruchomZZapisem(czytajOpcjeRun(argc, argv, 2));
        if (polecenie == "check") return polecenieCheck(argc, argv, 2);
        if (polecenie == "preview") return poleceniePodglad(argc, argv, 2);
        if (polecenie == "list") return polecenieList(argc, argv, 2);
        if (polecenie == "run-due") return polecenieRunDue(argc, argv, 2);
        if (polecenie == "unlock") return odblokuj(czytajOpcjeUnlock(argc, argv, 2));
        if (polecenie == "history") return polecenieHistory(argc, argv, 2);
        if (polecenie == "reconcile") return polecenieReconcile(argc, argv, 2);
    } catch (const std::exception& e) {
        std::cerr << "zemctl: " << e.what() << std::endl;
        return 2;
    }
    zlyArgument("unknown command " + polecenie);
}
