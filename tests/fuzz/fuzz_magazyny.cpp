// The warehouse selection of a configuration (MAGAZYNDEF) on any text: symbols sorted, each
// once without regard to letter case, each one of the list's own items.
#include <cstdlib>
#include <string>

#include "platform/base/CommaText.h"
#include "platform/base/Text.h"
#include "stages/master/WyborMagazynow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    auto selected = zem::WybraneMagazyny(in);
    auto items = zem::ElementyListy(zem::trim(in));
    for (size_t i = 0; i < selected.size(); ++i) {
        if (i > 0 && !(zem::upperText(selected[i - 1]) < zem::upperText(selected[i]))) std::abort();
        bool isItem = false;
        for (const auto& item : items)
            if (item == selected[i]) isItem = true;
        if (!isItem) std::abort();
    }
    if (selected.size() > items.size()) std::abort();
    return 0;
}
