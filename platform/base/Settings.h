#pragma once

#include <map>
#include <optional>
#include <string>

namespace zem {

// Installation settings: a small "name = value" file plus environment overrides. The file is
// $ZEM_SETTINGS when set, else "zemoptima.conf" next to the program, else
// "/etc/zemoptima/zemoptima.conf". A setting Name is overridden by the environment variable
// ZEM_ followed by Name in upper case (HasloPlanera -> ZEM_HASLOPLANERA).
class Settings {
public:
    static Settings& instance();

    // Reads the file again (tests change the environment between cases).
    void reload();
    std::string get(const std::string& name, const std::string& shippedValue) const;
    // Where the value of a setting comes from, in words for an administrator who must change
    // it: the environment variable, the settings file, or the shipped value (and why: the file
    // does not set it, or no file was read). Never the value itself.
    std::string origin(const std::string& name) const;
    // The file that was read, empty when none was found.
    const std::string& sourceFile() const { return file_; }
    // Why the settings cannot be trusted, empty when they can: a file named by ZEM_SETTINGS
    // that cannot be read. The shipped values would then stand in for the operator's own
    // (passwords among them) without a word, so the program refuses to work instead.
    const std::string& blad() const { return blad_; }

    static std::map<std::string, std::string> parse(const std::string& text);

private:
    Settings();
    std::string file_;
    std::string blad_;
    std::string unreadable_; // files that are there but could not be read, with the reason
    std::map<std::string, std::string> values_; // names in upper case
};

// The directory of the running program, with a trailing "/".
std::string programDirectory();
// The full path of the running program.
std::string programPath();

} // namespace zem
