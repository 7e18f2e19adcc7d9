#pragma once

// What the tests of the worker share: assertions on texts, the readers of files and lines, a
// wait for a condition with a deadline, a whole run through zemctl, and the comparison of two
// runs of the same data.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "WorkerFixture.h"
#include "platform/base/Value.h"

namespace zemtest {

inline bool zawiera(const std::string& tekst, const std::string& czesc) {
    return tekst.find(czesc) != std::string::npos;
}

// The bits of KONFIMPORT.OPCJEIMPORTU that the tests select, named as the configuration
// names them.
constexpr int kTowary = 1 << 1, kKontrahenci = 1 << 2, kKontakty = 1 << 3, kFaktury = 1 << 4,
              kTypFpf = 1 << 20, kDokMag = 1 << 21, kStany = 1 << 22, kArchTowarow = 1 << 25,
              kArchKontrahentow = 1 << 26, kPowiadomOpiekuna = 1 << 27,
              kPowiadomAdministratorow = 1 << 28, kZdjecia = 1 << 29, kOpisy = 1 << 30;

// A whole file as it stands (empty when it cannot be read).
std::string czytaj(const std::filesystem::path& plik);
// The lines of a text, each without its line feed (a carriage return stays).
std::vector<std::string> linie(const std::string& tekst);

// Polls the condition until it holds (true) or the limit passes (false, after one last look).
bool czekajAz(const std::function<bool()>& warunek,
              std::chrono::milliseconds limit = std::chrono::seconds(60));

// True while another connection of the Nemro database is inside a call of the stored procedure
// that started more than `dluzejNiz` ago: a run held by a hook, or waiting for a row that
// another client holds.
bool wywolanieTrwa(const NemroSerwer& nemro, const std::string& procedura,
                   std::chrono::milliseconds dluzejNiz = std::chrono::milliseconds(0));

// The window of the worker started with -ID=id, once it has opened it; nothing when the worker
// (if given) ended first or the limit passed.
std::optional<uint32_t> oknoWorkera(const std::string& id, Proces* worker = nullptr,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30));

// A message number the worker does not know: it answers it with 0 for as long as its window is
// open.
constexpr uint32_t kNieznanyKomunikat = 0x0500;

// A run through zemctl of configuration 1: its exit status, what zemctl showed and the detailed
// log the run wrote into logi (whose earlier files are removed first), in UTF-8.
struct WynikZemctl {
    int kod;
    std::string out, err, log;
};
WynikZemctl uruchomZemctl(const NemroSerwer& nemro, const std::string& logi, int tryb = 550,
                          std::chrono::seconds limit = std::chrono::seconds(600));

// Two runs of the same data, one as the pattern and one compared with it: the Nemro content
// they left, the controller's reports or zemctl's screen, and the detailed log, each a list of
// lines already masked with maskujPrzebieg.
struct Przebieg {
    std::vector<std::string> nemro, raporty, log;
};
// What legitimately differs between two runs of the same data is masked: the run's own log
// directory (katalog, when given), the journal file's name, which gets a suffix when an earlier
// run of the same second took its name, and every number of a line that shows a time or a rate.
std::string maskujPrzebieg(std::string linia, const std::string& katalog = {});
std::vector<std::string> linieBezRoznic(const std::string& tekst, const std::string& katalog = {});
// A stage prints its rate only when its time was measurable, so a rate line may be in one run and
// not in the other; linieBezRoznic leaves such lines out.
bool liniaTempa(std::string_view linia);
// The first line where two lists part, or nothing when they do not.
std::string pierwszaRoznica(const std::vector<std::string>& x, const std::vector<std::string>& y);
// Expects the run to leave, report and log what the pattern did.
void porownajPrzebiegi(const Przebieg& wzor, const Przebieg& przebieg);

} // namespace zemtest

#define EXPECT_HAS(tekst, czesc)                                                                   \
    EXPECT_TRUE(::zemtest::zawiera(tekst, czesc)) << "no \"" << (czesc) << "\" in:\n" << (tekst)
#define EXPECT_LACKS(tekst, czesc)                                                                 \
    EXPECT_FALSE(::zemtest::zawiera(tekst, czesc)) << "\"" << (czesc) << "\" in:\n" << (tekst)
