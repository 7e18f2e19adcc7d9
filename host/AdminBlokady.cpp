#include <iostream>

#include "host/Admin.h"

namespace zem {

int PolecenieOdblokuj() {
    std::cerr << "zemoptima: this command is not built yet" << std::endl;
    return 2;
}

int PolecenieSprawdzPrzedStartem() {
    std::cerr << "zemoptima: this command is not built yet" << std::endl;
    return 2;
}

} // namespace zem
