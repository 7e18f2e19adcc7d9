#include "nemro/uQorTransaction.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/base/Cp1250.h"
#include "platform/base/DateTime.h"
#include "platform/base/Files.h"
#include "platform/base/Settings.h"

namespace zem {

std::string plikSladuTransakcji() { return programDirectory() + "debug_transaction.txt"; }

namespace {

void slad(const char* operation, const char* outcome, const fb::Transaction& t,
          const std::string& label) {
    std::string path = plikSladuTransakcji();
    if (!PlikIstnieje(path)) return;
    std::string line = utf8ToCp1250(fmt::format("{}\t{}\t{}\t{}\t{}", dateTimeToStr(nowLocal()),
                                                operation, outcome, t.name(), label)) +
                       "\r\n";
    // One write of the whole line in append mode, so that lines of two threads never mix.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        ssize_t n = ::write(fd, line.data(), line.size());
        if (n != static_cast<ssize_t>(line.size())) err = n < 0 ? errno : EIO;
        if (::close(fd) != 0 && !err) err = errno;
    }
    if (err) throw Error(fmt::format("I/O error {}", err), 0, "EInOutError");
}

} // namespace

bool RozpocznijTransakcje(fb::Transaction& t, const std::string& label) {
    if (t.active()) {
        slad("ST", "SIN", t, label);
        return false;
    }
    t.start();
    slad("ST", "OK", t, label);
    return true;
}

bool ZatwierdzTransakcje(fb::Transaction& t, const std::string& label) {
    if (!t.active()) {
        slad("CT", "CNO", t, label);
        return false;
    }
    t.commit();
    slad("CT", "OK", t, label);
    return true;
}

bool WycofajTransakcje(fb::Transaction& t, const std::string& label) {
    if (!t.active()) {
        slad("RT", "RNO", t, label);
        return false;
    }
    t.rollback();
    slad("RT", "OK", t, label);
    return true;
}

} // namespace zem
