#include "platform/base/ClientObserver.h"

#include <atomic>

namespace zem {

namespace {
// Constant-initialised, so that a watcher installed while the program's objects are being
// initialised finds it ready.
constinit std::atomic<ClientObserver*> installed{nullptr};
} // namespace

ClientObserver* clientObserver() {
    return installed.load(std::memory_order_acquire);
}

void setClientObserver(ClientObserver* observer) {
    installed.store(observer, std::memory_order_release);
}

} // namespace zem
