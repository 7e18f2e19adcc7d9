/*
 * Maps the administrative command word to the function that carries it out and returns that
 * function's result as the exit status.
 */
#include "host/Admin.h"

#include <iostream>

namespace zem {

int PolecenieAdministracyjne(const std::string& polecenie) {
    if (polecenie == "check") return PolecenieSprawdz();
    if (polecenie == "list") return PolecenieLista();
    if (polecenie == "due") return PolecenieDoUruchomienia();
    if (polecenie == "unlock") return PolecenieOdblokuj();
    if (polecenie == "precheck") return PolecenieSprawdzPrzedStartem();
    if (polecenie == "preview-copy") return PolecenieKopiaDoPodgladu();
    if (polecenie == "reconcile") return PolecenieUzgodnij();
    // Words are matched exactly, case included; anything else gets status 2.
    std::cerr << "zemoptima: no administrative command " << polecenie << std::endl;
    return 2;
}

} // namespace zem
