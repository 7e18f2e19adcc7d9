// The worker program: started by its controller, never by hand. It checks the command line,
// creates its hidden main window and the two data modules, and serves the controller's
// messages until the controller closes it.
#include <cstdlib>
#include <iostream>

#include "engine/THOptimaImpU.h"
#include "host/MainForm.h"
#include "nemro/DataModuleZem.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/CommandLine.h"
#include "platform/base/Files.h"
#include "platform/base/Settings.h"

#ifndef ZEM_LAUNCH_WORD
#define ZEM_LAUNCH_WORD "tarpov"
#endif

int main(int argc, char** argv) {
    using namespace zem;
    setCommandLine(argc, argv);
    if (argc - 1 < 2 || !JestParametr(ZEM_LAUNCH_WORD)) return 0;

    bool trybDiagnostyczny = PlikIstnieje("debug.txt");
    nazwaBazyNemro() = {WartoscParametru("DBHOST"), WartoscParametru("DBPATH"),
                        WartoscParametru("DBFILE")};
    bool pokaz = WartoscParametru("SHOW") == "1";
    bool widoczne = (trybDiagnostyczny && pokaz) || (PlikIstnieje("debug2.txt") && pokaz);
    std::string tytul = programPath() + "#" + WartoscParametru("ID");

    std::unique_ptr<messages::Window> okno;
    try {
        okno = messages::Window::create(tytul);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }

    // The Nemro module outlives the Optima module, whose Nemro components use its connection.
    TDMZem dmZem(false);
    TDMImportOptima dmOptima;
    try {
        dmZem.Polacz();
    } catch (const std::exception& e) {
        // The process goes on without the Nemro database; requests that need it fail with
        // their own errors.
        std::cerr << e.what() << std::endl;
    }
    dmOptima.attachNemro(dmZem.BazaDanych, &dmZem.Transaction);

    TZemOptimaMain glowne(*okno, dmZem, dmOptima, trybDiagnostyczny, widoczne);
    okno->setHandler([&](const messages::Message& m) { return glowne.Obsluz(m); });
    okno->run();
    // A run given up while its thread waits in a database client: that thread still holds the
    // connections, which neither it nor the ordinary end of the process can close.
    if (PorzuconoWatek()) {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(0);
    }
    glowne.Watek.reset();
    dmZem.Rozlacz();
    return 0;
}
