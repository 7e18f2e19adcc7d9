#include "NemroFixture.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zemtest {

namespace {
struct Dir {
    std::string path;
    Dir() {
        const char* base = std::getenv("ZEM_TEST_TMP");
        fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
        path = (root / ("zem-" + std::to_string(getpid()))).string();
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
Dir& dir() {
    static Dir d;
    return d;
}
} // namespace

std::string tempDir() { return dir().path; }

void runOrDie(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("test set-up failed: " + command);
}

namespace {
// A copy of a template made once per process and shape by scripts/nemro-db.
std::string kopiaWzoru(const char* wzor, const char* opcja, std::once_flag& once) {
    std::string templ = tempDir() + "/" + wzor;
    std::call_once(once, [&] {
        runOrDie(std::string(ZEM_SOURCE_DIR) + "/scripts/nemro-db create " + opcja + "'" + templ +
                 "'");
    });
    static std::atomic<int> n{0};
    std::string path = tempDir() + "/nemro" + std::to_string(++n) + ".fdb";
    fs::copy_file(templ, path, fs::copy_options::overwrite_existing);
    return path;
}
} // namespace

std::string freshNemroDatabase() {
    static std::once_flag once;
    return kopiaWzoru("template.fdb", "", once);
}

std::string freshContractNemroDatabase() {
    static std::once_flag once;
    return kopiaWzoru("template-contract.fdb", "--contract ", once);
}

std::string fbServer() {
    const char* s = std::getenv("ZEM_FB_SERVER");
    return s ? s : "";
}

std::string fbSysdbaPassword() {
    const char* s = std::getenv("ZEM_FB_SYSDBA_PASSWORD");
    return s ? s : "";
}

} // namespace zemtest
