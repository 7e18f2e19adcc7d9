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
// True when the path names an existing file that is not a directory.
bool PlikIstnieje(const std::string& path);
// "major.minor.release.build" stamped into the given file (the program's own when empty);
// empty when the file carries no version.
std::string WersjaProgramu(const std::string& file = {});
// Appends the lines (or creates or truncates the file when overwrite is set), each ended by
// CR LF, in Windows-1250. False, without raising, when any step fails.
bool DopiszDoPliku(const std::string& path, const std::vector<std::string>& lines,
                   bool overwrite);
bool DopiszLinie(const std::string& path, const std::string& line, bool overwrite);

} // namespace zem
