#pragma once

#include <string>
#include <vector>

namespace zem {

// The process command line as the switch readers see it (the arguments after the program).
void setCommandLine(int argc, const char* const* argv);
void setCommandLine(std::vector<std::string> args);
const std::vector<std::string>& commandLine();

// True when some argument is "-" + name, or begins with "-" + name + "=", without regard to
// case.
bool JestParametr(const std::string& name);
// The text after the first "=" of the first argument that begins with "-" + name + "=" (case
// kept), or empty.
std::string WartoscParametru(const std::string& name);

} // namespace zem
