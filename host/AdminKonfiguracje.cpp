#include <iostream>

#include "host/Admin.h"

namespace zem {

int PolecenieSprawdz() {
    std::cerr << "zemoptima: this command is not built yet" << std::endl;
    return 2;
}

int PolecenieLista() {
    std::cerr << "zemoptima: this command is not built yet" << std::endl;
    return 2;
}

int PolecenieDoUruchomienia() {
    std::cerr << "zemoptima: this command is not built yet" << std::endl;
    return 2;
}

} // namespace zem
