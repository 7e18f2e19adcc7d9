// The commands of zemctl around a run: the run with its journal, JSON Lines and summary; the
// configuration commands that the worker answers (check, list); and the scheduler's run-due.
#pragma once

#include "tools/zemctl/Run.h"

namespace zemctl {

// zemctl run: the run shown on the terminal (or as JSON Lines), kept in its journal and ended
// with the summary; returns the run's exit status.
int uruchomZZapisem(const OpcjeRun& o);

// zemctl check and zemctl list (argv[od] is the first option): the worker's answer and its exit
// status, passed on.
int polecenieCheck(int argc, char** argv, int od);
int polecenieList(int argc, char** argv, int od);

// zemctl preview: a run on a copy of the Nemro database, and what it would do, by stage.
int poleceniePodglad(int argc, char** argv, int od);

// zemctl reconcile: the Optima ids a full run would read now against those Nemro has mapped, per
// kind; 0 when every kind matches, 1 when something differs, 2 when a database is not reached.
int polecenieReconcile(int argc, char** argv, int od);

// zemctl run-due: a run for each configuration that is due, a few at a time; the worst status.
int polecenieRunDue(int argc, char** argv, int od);

// The worse of two run statuses: did not start (2), then interrupted or failed (1), then held
// by another import (3), then a normal end (0).
int gorszyStatus(int a, int b);

} // namespace zemctl
