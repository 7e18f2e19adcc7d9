/*
 * Builds the program's own exception and names any caught one by its dynamic type, trying Error
 * first, then std::bad_alloc, with "Exception" for the rest.
 */
#include "platform/base/Error.h"

namespace zem {

Error::Error(const std::string& message, int helpContext, std::string className)
    : std::runtime_error(message), helpContext_(helpContext), className_(std::move(className)) {}

std::string exceptionClassName(const std::exception& e) {
    if (auto* z = dynamic_cast<const Error*>(&e)) return z->className();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
    return "Exception";
}

} // namespace zem
