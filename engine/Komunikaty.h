#pragma once

#include <cstdint>
#include <string>

#include "platform/messages/MessageNumbers.h"

namespace zem {

// The worker's side of the line to the controller window. A send waits until the controller
// has handled the message; a post does not. Both return false when the controller is gone.
class KanalSterownika {
public:
    virtual ~KanalSterownika() = default;
    virtual bool wyslij(uint32_t okno, uint32_t komunikat, int64_t wParam, int64_t lParam,
                        const std::string* atom = nullptr) = 0;
    virtual bool poczta(uint32_t okno, uint32_t komunikat, int64_t wParam, int64_t lParam) = 0;
};

} // namespace zem
