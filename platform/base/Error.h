#pragma once

#include <stdexcept>
#include <string>

namespace zem {

// Every failure travels as this exception: a message, the numeric help-context code that the
// reports print, and the class name that the end-of-run report names.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, int helpContext = 0,
                   std::string className = "Exception");

    int helpContext() const noexcept { return helpContext_; }
    const std::string& className() const noexcept { return className_; }

private:
    int helpContext_;
    std::string className_;
};

// Class name of any exception as the reports show it.
std::string exceptionClassName(const std::exception& e);

} // namespace zem
