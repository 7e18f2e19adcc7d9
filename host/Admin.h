// The worker's administrative mode: zemctl links no database client, so the commands that
// read or change the Nemro and Optima databases outside a run (check, list, due, unlock and
// the checks before a run) run here, in a process of their own that opens no window. Each
// writes its answer to standard output and its complaints to standard error, and returns the
// process's exit status.
#pragma once

#include <string>

namespace zem {

// Runs the command named by the ADMIN switch; the Nemro database comes from DBHOST, DBPATH and
// DBFILE as for a run, the configuration from KONFIG.
int PolecenieAdministracyjne(const std::string& polecenie);

// Configurations: what a run of one would do (check), all of them (list), the IDs of those
// due to run, one per line (due).
int PolecenieSprawdz();
int PolecenieLista();
int PolecenieDoUruchomienia();
// Run locks: release a configuration's lock (unlock), and the checks zemctl makes before it
// starts a run (precheck).
int PolecenieOdblokuj();
int PolecenieSprawdzPrzedStartem();
// The copy of the Nemro database that zemctl's preview runs an import on (preview-copy): to
// KOPIA, with the configuration KONFIG writing its logs to KATALOGLOGOW; exit status 4 when
// the copy's folder has not the space for it.
int PolecenieKopiaDoPodgladu();
// The ids each kind of configuration KONFIG would import now from Optima against those Nemro
// has mapped for it (reconcile), the first POKAZ of each difference; exit status 1 when they
// differ. Reads only.
int PolecenieUzgodnij();

} // namespace zem
