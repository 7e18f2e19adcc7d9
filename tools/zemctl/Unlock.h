// zemctl unlock, and how zemctl knows that a worker of a configuration is alive on this machine:
// each run's zemctl makes a run file in the runtime directory and holds an flock on it, and
// the worker inherits that open file, so the flock lasts as long as the worker or its zemctl
// does, whatever ends them (SIGKILL and the out-of-memory killer too). The file names the
// worker's process and its start time, so that a process the worker started and that outlived
// it does not pass for the worker.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tools/zemctl/Cli.h"

namespace zemctl {

class PlikPrzebiegu {
public:
    // Creates and locks the run file of configuration config; without a usable runtime
    // directory there is no file, and the run goes on without one.
    explicit PlikPrzebiegu(int config);
    ~PlikPrzebiegu();
    PlikPrzebiegu(const PlikPrzebiegu&) = delete;
    PlikPrzebiegu& operator=(const PlikPrzebiegu&) = delete;

    // A descriptor without close-on-exec for the worker to inherit (-1 without a file); the
    // caller closes it once the worker has been started.
    int dlaWorkera() const;
    void zapiszWorkera(pid_t pid);
    // The run is over and its worker gone: the file goes.
    void usun();

private:
    int fd_ = -1;
    std::string sciezka_;
};

// The workers of configuration config alive on this machine (as run files of this user's
// runtime directory tell), as "pid N" texts; the run files of dead ones are removed.
std::vector<std::string> zyweWorkery(int config);

struct OpcjeUnlock : OpcjeBazy {
    bool force = false;
    // The key of the lock, where the lock rows cannot say which is the configuration's.
    std::optional<int> lock;
};
OpcjeUnlock czytajOpcjeUnlock(int argc, char** argv, int od);
// 0 released or nothing to release, 2 refused or failed.
int odblokuj(const OpcjeUnlock& o);

} // namespace zemctl
