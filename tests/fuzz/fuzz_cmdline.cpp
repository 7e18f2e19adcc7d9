// The command line on any arguments (the input split at NUL bytes): the switch readers and the
// start-up's use of them.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/CommandLine.h"
#include "platform/base/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    size_t p = 0;
    for (;;) {
        size_t nul = in.find('\0', p);
        args.push_back(in.substr(p, nul == std::string::npos ? std::string::npos : nul - p));
        if (nul == std::string::npos) break;
        p = nul + 1;
    }
    zem::setCommandLine(args);

    // The switches of the start-up, and a name made of the first argument.
    std::vector<std::string> names = {"tarpov", "DBHOST", "DBPATH", "DBFILE", "ID", "SHOW", ""};
    if (args[0].size() > 1) names.push_back(args[0].substr(1, args[0].find('=') - 1));
    for (const auto& name : names) {
        bool present = zem::JestParametr(name);
        std::string value = zem::WartoscParametru(name);
        // A value is the tail of an argument that names the switch.
        if (!value.empty()) {
            if (!present) std::abort();
            bool found = false;
            for (const auto& a : args)
                if (a.size() > value.size() &&
                    a.compare(a.size() - value.size(), value.size(), value) == 0 &&
                    a[a.size() - value.size() - 1] == '=')
                    found = true;
            if (!found) std::abort();
        }
    }
    // The caption and the database name as the start-up builds them.
    std::string caption = "zemoptima#" + zem::WartoscParametru("ID");
    std::string base = zem::WartoscParametru("DBHOST") + zem::WartoscParametru("DBPATH") +
                       zem::WartoscParametru("DBFILE");
    if (caption.size() < 10) std::abort();
    (void)zem::upperText(base);
    return 0;
}
