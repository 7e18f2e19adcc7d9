#pragma once

#include <string>
#include <vector>

namespace zem {

// True when the path names an existing file that is not a directory.
bool PlikIstnieje(const std::string& path);
// Appends the lines (or creates or truncates the file when overwrite is set), each ended by
// CR LF, in Windows-1250. False, without raising, when any step fails.
bool DopiszDoPliku(const std::string& path, const std::vector<std::string>& lines, bool overwrite);
bool DopiszLinie(const std::string& path, const std::string& line, bool overwrite);

} // namespace zem
