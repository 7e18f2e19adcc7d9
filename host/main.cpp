// The worker program: started by its controller, never by hand. It checks the command line,
// creates its hidden main window and the two data modules, and serves the controller's
// messages until the controller closes it.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "engine/THOptimaImpU.h"
#include "host/Admin.h"
#include "host/MainForm.h"
#include "nemro/DataModuleZem.h"
#include "nemro/PassDMUnit.h"
#include "optima/DMImportOptimaU.h"
#include "platform/base/CommandLine.h"
#include "platform/base/Files.h"
#include "platform/base/Memory.h"
#include "platform/base/Settings.h"
#include "platform/base/Version.h"

#ifndef ZEM_LAUNCH_WORD
#define ZEM_LAUNCH_WORD "tarpov"
#endif

namespace {

constexpr const char* kPomoc = R"(zemoptima - the ZemOptima import worker

It is started by its controller, never by hand: use zemctl (see zemctl --help or
man zemctl) to run, check, list and schedule imports.

  zemoptima --version   print the program's version
  zemoptima --help      print this text
)";

// The stop signals are taken by one thread of ours, never by a handler: the Firebird client
// (its embedded engine above all) installs handlers of its own for them that shut its
// connections down, which would cut the run off from Nemro in the middle of a stage instead of
// ending it. Blocked before any library starts a thread, they stay blocked in every thread.
sigset_t sygnalyZatrzymania() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGHUP);
    return s;
}

std::mutex g_sygnalMutex;
std::function<void(int)> g_naSygnal;

void przekazujSygnaly(std::function<void(int)> naSygnal) {
    {
        std::lock_guard lk(g_sygnalMutex);
        g_naSygnal = std::move(naSygnal);
    }
    std::thread([] {
        sigset_t s = sygnalyZatrzymania();
        for (;;) {
            int sygnal = 0;
            if (sigwait(&s, &sygnal) != 0) continue;
            std::lock_guard lk(g_sygnalMutex);
            if (g_naSygnal) g_naSygnal(sygnal);
        }
    }).detach();
}

void koniecSygnalow() {
    std::lock_guard lk(g_sygnalMutex);
    g_naSygnal = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    using namespace zem;
    // An administrator asking the installed program what it is gets an answer; everything else
    // goes through the launch-word check below.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // The same text that the run log shows as the program's version.
        std::cout << WersjaProgramu() << std::endl;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << kPomoc;
        return 0;
    }
    memory::tuneAllocator();
    sigset_t sygnaly = sygnalyZatrzymania();
    pthread_sigmask(SIG_BLOCK, &sygnaly, nullptr);
    setCommandLine(argc, argv);
    if (argc - 1 < 2 || !JestParametr(ZEM_LAUNCH_WORD)) return 0;

    bool trybDiagnostyczny = PlikIstnieje("debug.txt");
    nazwaBazyNemro() = {WartoscParametru("DBHOST"), WartoscParametru("DBPATH"),
                        WartoscParametru("DBFILE")};
    const std::string bladUstawien = Settings::instance().blad();
    if (JestParametr("ADMIN")) {
        if (!bladUstawien.empty()) {
            std::cerr << "zemoptima: " << bladUstawien << std::endl;
            return 2;
        }
        // An administrative command holds no run that a stop would have to end first.
        pthread_sigmask(SIG_UNBLOCK, &sygnaly, nullptr);
        return PolecenieAdministracyjne(WartoscParametru("ADMIN"));
    }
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
    // Settings that cannot be read would leave the shipped passwords standing in for the
    // installation's; the process then connects nowhere.
    std::string bladStartu = bladUstawien;
    if (bladStartu.empty()) {
        try {
            dmZem.Polacz();
        } catch (const fb::Error& e) {
            // The process goes on without the Nemro database, so that the controller hears the
            // cause from the start request and can close the worker.
            bladStartu = e.what();
            // That report is one line of at most 250 characters, which the database's message
            // about a refused login nearly fills: what supplies the password goes to standard
            // error, whole and on a line of its own.
            for (const std::string& wskazowka :
                 {WskazowkaPlanera(e.gdsCode()), WskazowkaSYSDBA(e.gdsCode())}) {
                if (wskazowka.empty() || !bladStartu.ends_with(wskazowka)) continue;
                bladStartu.erase(bladStartu.size() - wskazowka.size());
                std::cerr << "zemoptima: " << wskazowka.substr(1) << std::endl;
                break;
            }
        } catch (const std::exception& e) {
            bladStartu = e.what();
        }
    }
    dmOptima.attachNemro(dmZem.BazaDanych, &dmZem.Transaction);

    TZemOptimaMain glowne(*okno, dmZem, dmOptima, trybDiagnostyczny, widoczne);
    glowne.BladStartu = bladStartu;
    if (!bladStartu.empty()) glowne.Memo(bladStartu);
    okno->setHandler([&](const messages::Message& m) { return glowne.Obsluz(m); });
    messages::Window* w = okno.get();
    przekazujSygnaly(
        [w, &glowne](int sygnal) { w->postTask([&glowne, sygnal] { glowne.Sygnal(sygnal); }); });
    okno->run();
    koniecSygnalow();
    // A run given up while its thread waits in a database client: that thread still holds the
    // connections, which neither it nor the ordinary end of the process can close. The window's
    // files go by hand, as the window itself may still be reached from that thread.
    if (PorzuconoWatek()) {
        std::error_code ec;
        uint32_t uchwyt = okno->handle();
        std::filesystem::remove(messages::windowSocketPath(uchwyt), ec);
        std::filesystem::remove(
            messages::runtimeDirectory() / messages::captionEntryName(tytul, uchwyt), ec);
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(0);
    }
    glowne.Watek.reset();
    dmZem.Rozlacz();
    return 0;
}
