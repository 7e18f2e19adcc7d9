/*
 * Runs one import on a worker thread, beside an optional watchdog thread that gives the run up
 * after too long a silence. Execute goes in a fixed order: log header, test query, server version,
 * BEFORE hook, then the steps the stage table gives for the run mode, since the stages rely on the
 * date and version found earlier. Both threads keep the object alive through a shared_ptr. They
 * share watekSkonczony_ under straznikMutex_, and the atomic koniecPrzekazany_ settles which of
 * them hands the end of the run over.
 */
#include "engine/THOptimaImpU.h"

#include <algorithm>
#include <cmath>

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/BenchCapture.h"
#include "platform/base/Error.h"
#include "platform/base/Files.h"
#include "platform/base/Memory.h"
#include "platform/base/Settings.h"
#include "platform/base/Text.h"
#include "platform/base/Version.h"

namespace zem {

namespace {
const std::string kLinia(70, '-');
std::string takNie(bool b) {
    return b ? "TAK" : "NIE";
}
// One flag for the whole process: the watchdog sets it and nothing here clears it, so it outlives
// the run that was given up.
std::atomic<bool> g_porzucony{false};
} // namespace

bool PorzuconoWatek() {
    return g_porzucony.load();
}

int TThOptimaImp::LimitBezOdpowiedzi() {
    int sekundy = 3600;
    // Text that is no number falls back to an hour, while 0 or a negative number passes through
    // and makes Resume start no watchdog.
    if (!tryStrToInt(trim(Settings::instance().get("LimitBezOdpowiedzi", "3600")), sekundy))
        sekundy = 3600;
    return sekundy;
}

int WersjaSerweraSQL(const std::string& productVersion) {
    int pierwsza = 0;
    auto czesci = split(productVersion, '.');
    for (size_t i = 0; i < czesci.size(); ++i) {
        int v;
        // Every part must be a number, not just the first: "15.0.2000.5" gives 15 and so 1,
        // "8.00.194" gives 8 and so 2, but "15.0.x" gives 0.
        if (!tryStrToInt(czesci[i], v)) return 0;
        if (i == 0) pierwsza = v;
    }
    return pierwsza < 9 ? 2 : 1;
}

// Example: 1753-01-01 is day -53688, and 18:00 on it is stored as -53688.75. Compared directly it
// would count as earlier and lose its time; truncated to -53688 it is kept, while any time on the
// day before becomes the first day at midnight.
DateTime DataDlaSerwera(DateTime data, std::string_view dbmsName) {
    static const DateTime kPierwszyDzienDatetime = encodeDateTime({1753, 1, 1});
    if (dbmsName != odbc::kSqlServer) return data;
    // Before 1899-12-30 the fraction counts forward from midnight on a negative day, so stamps
    // are compared by their day.
    return std::trunc(data) < kPierwszyDzienDatetime ? kPierwszyDzienDatetime : data;
}

Value TThOptimaImp::DataOdDlaOptimy() const {
    return Value::dateTime(DataDlaSerwera(DataOdImportu, dbOptima.dbmsName()));
}

// The mask is built from the flags at the moment of the call, so a flag changed later needs a new
// call; listaImportowanych therefore asks afresh.
uint32_t OpcjeEtapow(const TOpcjeGImp& o) {
    const std::pair<bool, int> bity[] = {
        {o.ImportTowarow, 1},        {o.ImportKontrahentow, 2},
        {o.ImportKontaktow, 3},      {o.ImportFaktur, 4},
        {o.ImportDokMag, 21},        {o.ImportStanow, 22},
        {o.ArchiwizacjaTowarow, 25}, {o.ArchiwizacjaKontrahentow, 26},
        {o.ImportZdjec, 29},         {o.ImportOpisow, 30},
    };
    uint32_t opcje = 0;
    for (const auto& [jest, bit] : bity)
        if (jest) opcje |= Opcja(bit);
    return opcje;
}

// The data module and both connections are held by reference, so they must outlive this object and
// its threads.
TThOptimaImp::TThOptimaImp(int tryb, uint32_t okno, std::shared_ptr<KanalSterownika> kanal,
                           TDMZem& dm, odbc::Database& optima, odbc::Database& optimaKonf)
    : TFppCS(std::move(kanal), okno), dmZem(dm), dbOptima(optima), dbOptimaKonf(optimaKonf) {
    TrybUruchomienia = tryb;
    TrybSterownika = true;
    ZrodloDanych = 200;
}

TThOptimaImp::~TThOptimaImp() {
    // The last reference may go away in either thread, which cannot wait for itself.
    for (std::thread* t : {&watek_, &straznik_}) {
        // The watchdog was never started when there is no limit, nor either thread when Resume was
        // not called, and joining such a thread would throw.
        if (!t->joinable()) continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

// The object must already be owned by a shared_ptr, or shared_from_this throws. Call this once per
// object: assigning to a std::thread that is still joinable ends the process.
void TThOptimaImp::Resume(DoWatkuGlownego doWatkuGlownego) {
    auto self = shared_from_this();
    auto hand = std::make_shared<DoWatkuGlownego>(std::move(doWatkuGlownego));
    int limit = LimitBezOdpowiedzi();
    if (limit > 0) {
        straznik_ = std::thread([self, hand, limit]() mutable {
            std::unique_lock lk(self->straznikMutex_);
            while (!self->watekSkonczony_) {
                // Wakes once a second to measure the silence, or at once when the worker announces
                // its end; a spurious wake only measures earlier.
                self->straznikCv_.wait_for(lk, std::chrono::seconds(1));
                if (self->watekSkonczony_) break;
                uint32_t cisza = GetTickCount() - self->OstatniRuch();
                // Only whole seconds count: with a limit of 3600, a silence of 3599999 ms gives
                // 3599 and waits on, and 3600000 ms gives the run up.
                if (cisza / 1000 < static_cast<uint32_t>(limit)) continue;
                // exchange returns the previous value, so just one of the two threads sees false
                // and hands the end over, even if the worker finishes at this very moment.
                if (!self->koniecPrzekazany_.exchange(true)) {
                    // Set before the hand-over, so that PorzuconoWatek already answers true when
                    // the end of the run is carried out.
                    g_porzucony = true;
                    (*hand)([self, limit] {
                        // Should the stuck thread come back later, it finds the run terminated and
                        // begins no further ordinary step. The error is reported before the end of
                        // the run, which has to come last.
                        self->Terminate();
                        self->ZglosBlad(fmt::format("Brak odpowiedzi serwera bazy danych od {} s; "
                                                    "import przerwany.",
                                                    limit));
                        self->PoZakonczeniu();
                    });
                }
                break;
            }
            // The mutex is a member of the object that self may be the last to hold, so it has to
            // be unlocked before the reference is dropped.
            lk.unlock();
            self.reset();
        });
    }
    watek_ = std::thread([self, hand]() mutable {
        // One step below the normal priority, as the original import thread ran.
        int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        // A higher nice value means a lower priority; on Linux it applies to the single thread
        // named by gettid, so the rest of the process keeps its own.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice + 1);
        try {
            self->Execute();
        } catch (...) {
            // Nothing that escapes the run sequence may keep the end of the run from following.
            self->zamknijZapytania();
        }
        {
            // Changing the flag under the mutex keeps the watchdog from missing the notification
            // between its check and its wait.
            std::lock_guard lk(self->straznikMutex_);
            self->watekSkonczony_ = true;
        }
        self->straznikCv_.notify_all();
        // When the watchdog has already handed the end over, a thread that returns late leaves
        // silently and the end does not run twice.
        if (!self->koniecPrzekazany_.exchange(true)) (*hand)([self] { self->PoZakonczeniu(); });
        self.reset();
    });
}

void TThOptimaImp::PoZakonczeniu() {
    LogDebug("Koniec 1");
    ZakonczImport();
    LogDebug("Koniec 2");
}

// Writes nothing until Execute has looked for debug_import.txt, because DebugImportu is false up
// to then.
void TThOptimaImp::LogDebug(const std::string& tekst) {
    if (DebugImportu) dopiszDebug(tekst);
}

void TThOptimaImp::SprawdzWejscia(fb::StoredProc& sp, std::span<const TWejscie> wejscia) {
    if (sprawdzoneProcedury_.contains(sp.procName())) return;
    std::vector<std::string> zadeklarowane;
    for (const auto& p : sp.params())
        if (!p.output) zadeklarowane.push_back(p.name);
    // Runs to the longer of the two lists, so a missing input and a surplus one are both found.
    // With A and B declared, naming only A fails on the missing B, and naming B, A fails at place
    // 1.
    for (size_t i = 0; i < std::max(zadeklarowane.size(), wejscia.size()); ++i) {
        if (i >= wejscia.size())
            throw Error(
                fmt::format("Procedura {}: brak wejścia {}", sp.procName(), zadeklarowane[i]));
        if (i >= zadeklarowane.size())
            throw Error(
                fmt::format("Procedura {}: nie ma wejścia {}", sp.procName(), wejscia[i].Nazwa));
        if (zadeklarowane[i] != wejscia[i].Nazwa)
            throw Error(fmt::format("Procedura {}: wejście {} na miejscu {}, oczekiwano {}",
                                    sp.procName(), wejscia[i].Nazwa, i + 1, zadeklarowane[i]));
    }
    // Reached only when all inputs agree, so a procedure that failed the check is checked again at
    // its next use.
    sprawdzoneProcedury_.insert(sp.procName());
}

void TThOptimaImp::OtworzZapytanie(odbc::Statement& q, const std::string& tytul,
                                   const std::string& wciecie,
                                   const std::function<void()>& otworz) {
    // The number of rows is unknown until they are fetched, so the range starts as 0 to 1 and is
    // set to the real count below. An `otworz` given by the caller must leave q open, since
    // fetchAll follows.
    UstawPostep(0, 1);
    if (!tytul.empty()) Loguj(wciecie + tytul);
    Loguj(wciecie + "- otwieranie zapytania");
    uint32_t t = GetTickCount();
    if (otworz)
        otworz();
    else
        q.open();
    Loguj(fmt::format("{}{} ms", wciecie, GetTickCount() - t));
    Loguj(wciecie + "- pobieranie danych");
    t = GetTickCount();
    size_t n = q.fetchAll();
    Loguj(fmt::format("{}{} ms", wciecie, GetTickCount() - t));
    Loguj(fmt::format("{}rekordów: {}", wciecie, n));
    UstawPostep(0, static_cast<int>(n));
    Loguj(wciecie + "- przetwarzanie danych");
}

// The procedure name is put together in the text because a name cannot be a query parameter:
// "BEFORE" with an empty suffix calls SP_ON_BEFORE_I. The commit comes only on the normal path, so
// an exception leaves the transaction to the caller.
std::pair<int, std::string> TThOptimaImp::wykonajHak(const char* rodzaj, const char* slowo,
                                                     std::string_view sufiks) {
    RozpocznijTransakcje(dmZem.Transaction);
    auto& q = dmZem.IBSP_BeforeAfter;
    q.close();
    q.setSql(fmt::format("SELECT p.ORESULT, p.OMESSAGE\nFROM SP_ON_{}_I{}(:AIDKONFIMPORT) p",
                         rodzaj, sufiks));
    q.setParam("AIDKONFIMPORT", opcje.IdKonfImport);
    q.open();
    std::string wiadomosc = q.field("OMESSAGE").asString();
    int wynik = q.field("ORESULT").asInt();
    q.close();
    ZatwierdzTransakcje(dmZem.Transaction);
    Loguj(fmt::format("{}: {} {}", slowo, wynik, wiadomosc));
    return {wynik, wiadomosc};
}

std::pair<int, std::string> TThOptimaImp::WykonajBefore(std::string_view sufiks) {
    return wykonajHak("BEFORE", "Before", sufiks);
}

std::pair<int, std::string> TThOptimaImp::WykonajAfter(std::string_view sufiks) {
    return wykonajHak("AFTER", "After", sufiks);
}

// A row is listed when it shares at least one bit with the chosen options, so a heading tied to
// several options appears once. The stable sort keeps the table's order among rows of equal place.
void TThOptimaImp::listaImportowanych(bool zalezne) {
    if (!etapy_) return;
    const uint32_t wybrane = OpcjeEtapow(opcje);
    std::vector<const TOpisEtapu*> wiersze;
    for (const TOpisEtapu* e : etapy_->Opisy())
        if (!e->Naglowek.empty() && e->Zalezny == zalezne && (e->OpcjeNaglowka & wybrane))
            wiersze.push_back(e);
    std::stable_sort(wiersze.begin(), wiersze.end(), [](const auto* a, const auto* b) {
        return a->MiejsceNaglowka < b->MiejsceNaglowka;
    });
    for (const TOpisEtapu* e : wiersze)
        Loguj(std::string(e->Naglowek) +
              (e->NaglowekBufora && opcje.FakturyBufor ? " (+bufor)" : ""));
}

// Can be called at any point of the run, even before Execute has created the queries, hence the
// null checks.
void TThOptimaImp::zamknijZapytania() {
    for (auto& q : Zapytania)
        if (q) q->close();
    if (ZapytanieOperatorzy) ZapytanieOperatorzy->close();
    if (etapy_) etapy_->ZamknijZapytania();
    // Goes last, after the stages have closed their queries, because they may still be reading
    // through this connection.
    optimaNaprzod_.reset();
}

odbc::Database* TThOptimaImp::OptimaNaprzod() {
    if (optimaNaprzod_ || bezNaprzod_) return optimaNaprzod_.get();
    // Refusal is noted before the attempt, so each early return below counts as a final no and
    // later calls do not try to connect again; only success clears it.
    bezNaprzod_ = true;
    // A benchmark's capture records the statements in the order the stages ask for them.
    int wlaczone = 1;
    if (!tryStrToInt(trim(Settings::instance().get("CzytanieNaprzod", "1")), wlaczone))
        wlaczone = 1;
    if (wlaczone == 0 || bench::capture() || !dbOptima.connected()) return nullptr;
    auto db = std::make_unique<odbc::Database>(dbOptima.name);
    db->dataSource = dbOptima.dataSource;
    db->params = dbOptima.params;
    try {
        db->connect();
    } catch (const std::exception& e) {
        // Only slower without it: the run goes on, and the detailed log says why.
        LogujSzczegoly(fmt::format("Czytanie naprzód wyłączone: {}", e.what()));
        return nullptr;
    }
    optimaNaprzod_ = std::move(db);
    bezNaprzod_ = false;
    return optimaNaprzod_.get();
}

void TThOptimaImp::Execute() {
    DebugImportu = PlikIstnieje(KatalogLogow() + "debug_import.txt");
    LogDebug(fmt::format("Execute 1 FORMA: {}", OknoSterujace));
    // A run terminated before it began does no work and leaves its queries uncreated; the thread
    // in Resume still hands over the end.
    if (Terminated()) {
        if (InnyImportTrwa) {
            Loguj("Jest uruchomiony inny import. Proszę spróbować za chwilę.");
            poczta(msg::INNY_IMPORT, 0, 0);
        }
        return;
    }
    for (auto& q : Zapytania) q = std::make_unique<odbc::Statement>(dbOptima);
    // The operators query is only prepared here, and the pointer stays null without the
    // configuration database, so its users must check it.
    if (opcje.JestSciezka) {
        ZapytanieOperatorzy = std::make_unique<odbc::Statement>(dbOptimaKonf);
        ZapytanieOperatorzy->setSql("SELECT Ope_OpeId, Ope_Kod, CAST(Ope_Nazwisko as VARCHAR(50)) "
                                    "Ope_Nazwisko FROM CDN.Operatorzy ORDER BY Ope_OpeID");
    }
    TickStartu = GetTickCount();

    Loguj(kLinia);
    Loguj("Czas rozpoczęcia importu: " + formatDateTime("yyyy-mm-dd hh:nn:ss", opcje.CzasStartu));
    if (opcje.DataOstatniego > 0)
        Loguj("Ostatni import: " + formatDateTime("yyyy-mm-dd hh:nn:ss", opcje.DataOstatniego));
    DataOdImportu = DataOd(opcje.OkresAnalizy);
    Loguj("Import danych od: " + formatDateTime("yyyy-mm-dd", DataOdImportu));
    Loguj("Wersja programu importującego: " + WersjaProgramu());
    Loguj("Testowanie połączenia z bazą ...");

    auto& q0 = *Zapytania[0];
    // Counting rows of a real Optima table also catches a server that answers but holds the wrong
    // database or denies access to it.
    try {
        q0.close();
        q0.setSql("select count(*) from CDN.TraNag");
        q0.open();
        q0.close();
        Loguj("Połączenie testowe ok.");
    } catch (const std::exception& e) {
        Loguj("Błąd podczas połączenia: \"" + std::string(e.what()) + "\"");
        zamknijZapytania();
        return;
    }

    const auto& o = opcje;
    Loguj("");
    Loguj("Importowane dane (wynikające wprost z konfiguracji):");
    listaImportowanych(false);
    Loguj("Importowane dane (zależnie od innych ustawień):");
    listaImportowanych(true);
    Loguj("");
    Loguj("Ustawienia:");
    Loguj("- katalog na logi: " + o.KatalogLogow);
    Loguj("- log szczegółowy: " + takNie(o.LogSzczegolowy));
    Loguj(" - wersja danych: " + std::to_string(o.WersjaZrodla));
    // The SZUKAC settings are integers of which only 1 is shown as TAK; a 2 would be logged as
    // NIE.
    const std::pair<const char*, bool> flagi[] = {
        {"KontrahenciWszystkieDane", o.KontrahenciWszystkieDane},
        {"KontrahenciDaneTeleAdresowe", o.KontrahenciDaneTeleAdresowe},
        {"KontrahenciLimitKredytu", o.KontrahenciLimitKredytu},
        {"KontrahenciManager", o.KontrahenciManager},
        {"KontrahenciOddzialy", o.KontrahenciOddzialy},
        {"KontrahenciNIPREGON", o.KontrahenciNIPREGON},
        {"KontaktyWszystkieDane", o.KontaktyWszystkieDane},
        {"KontaktyDaneTeleAdresowe", o.KontaktyDaneTeleAdresowe},
        {"KontaktyNazwiskoStanowisko", o.KontaktyNazwiskoStanowisko},
        {"KontaktyNipPesel", o.KontaktyNipPesel},
        {"SZUKACNIPSKROT", o.SZUKACNIPSKROT == 1},
        {"SZUKACNIP", o.SZUKACNIP == 1},
        {"SZUKACSKROT", o.SZUKACSKROT == 1},
        {"SZUKACNAZWA", o.SZUKACNAZWA == 1},
    };
    for (const auto& [nazwa, wartosc] : flagi)
        Loguj(fmt::format("- {}: {}", nazwa, takNie(wartosc)));
    Loguj("- domyślny skrót kontrahenta: " + o.NazwaSkrotKon);
    Loguj("- nie importuj operatora faktury: " + takNie(o.FakturyNieImportujOperatora));
    Loguj("");
    Loguj(kLinia);

    try {
        q0.close();
        q0.setSql("select cast(SERVERPROPERTY('ProductVersion') as varchar(128)) as Product, "
                  "cast(SERVERPROPERTY('Edition') as varchar(128)) as Edition");
        q0.open();
        std::string product = trim(q0.field("Product").asString());
        std::string edition = trim(q0.field("Edition").asString());
        q0.close();
        Loguj("- wersja serwera SQL: " + product + " " + edition);
        Loguj(kLinia);
        Loguj("");
        opcje.WersjaSerweraSQL = WersjaSerweraSQL(product);
        // An unreadable version is treated as a server older than 2005, so the statements chosen
        // do not page by row number.
        if (opcje.WersjaSerweraSQL == 0) {
            Loguj("Nierozpoznana wersja serwera !");
            opcje.WersjaSerweraSQL = 2;
        }
    } catch (const std::exception& e) {
        Loguj("Błąd podczas pobierania danych serwera: \r\nBłąd systemowy: " +
              std::string(e.what()));
        zamknijZapytania();
        return;
    }

    // A hook that cannot run (missing, or raising) is a failure of the run like any other,
    // never a quiet end that the controller would take for success.
    try {
        // Only the lowest bit of the result decides: 1 or 3 ends the run before any stage, 0 or 2
        // lets it go on.
        if (WykonajBefore("").first & 1) {
            zamknijZapytania();
            return;
        }
    } catch (const std::exception& e) {
        // The hook may have failed with its transaction still open. An error of the rollback
        // itself is swallowed so that the hook's own error is the one reported.
        try {
            WycofajTransakcje(dmZem.Transaction);
        } catch (...) {
        }
        ZglosBlad("Podczas pracy wystąpił wyjątek: \r\n" + std::string(e.what()) + "\r\n" +
                  exceptionClassName(e));
        Terminate();
        zamknijZapytania();
        return;
    }

    try {
        auto kroki = etapy_ ? etapy_->Kroki(TrybUruchomienia) : std::vector<TKrokImportu>{};
        // pelnyImport catches its own exceptions and closes the queries itself, so nothing below
        // is needed after it.
        if (TrybUruchomienia == 550) {
            pelnyImport(kroki);
            return;
        }
        // The loop goes on after a termination, because a later step marked MimoPrzerwania must
        // still run; an exception, however, ends it for all remaining steps.
        for (const auto& k : kroki)
            if (k.MimoPrzerwania || !Terminated()) k.Praca();
    } catch (const std::exception& e) {
        ZglosBlad("Podczas pracy wystąpił wyjątek: \r\n" + std::string(e.what()) + "\r\n" +
                  exceptionClassName(e));
        Terminate();
    }
    zamknijZapytania();
    LogDebug("Execute 5");
}

// The code is posted before the check, so the controller hears of a stage even when it is then
// skipped. False means only that the stage did not start: a termination during the work still
// returns true, and exceptions pass to pelnyImport.
bool TThOptimaImp::etap(uint32_t kod, const std::function<void()>& praca) {
    poczta(msg::ETAP, kod, 0);
    if (Terminated()) return false;
    praca();
    ZapiszLog(true);
    // What the stage held for itself is free now; the next stage and Firebird's own pools start
    // from what is still in use.
    memory::releaseFreed();
    return true;
}

void TThOptimaImp::pelnyImport(const std::vector<TKrokImportu>& kroki) {
    bool doKonca = false;
    try {
        doKonca = true;
        for (const auto& k : kroki)
            if (!etap(k.Komunikat, k.Praca)) {
                doKonca = false;
                break;
            }
        if (doKonca) {
            LogDebug("Execute 2");
            // A termination during the last stage leaves doKonca true, so it is checked again
            // here: the AFTER hook and the success line are skipped, but the closing ETAP message
            // with code 0 is still posted.
            if (!Terminated()) {
                Loguj("");
                WykonajAfter("");
                Loguj("Cały import zakończony pomyślnie!");
                Loguj("");
            }
            LogDebug("Execute 3");
            poczta(msg::ETAP, 0, 0);
            LogDebug("Execute 4");
        }
    } catch (const std::exception& e) {
        ZglosBlad("Podczas pracy wystąpił wyjątek: \r\n" + std::string(e.what()) + "\r\n" +
                  exceptionClassName(e));
        Terminate();
        // Affects only the debug line at the end; the exception has already jumped over the
        // closing ETAP message.
        doKonca = true;
    }
    zamknijZapytania();
    if (doKonca) LogDebug("Execute 5");
}

} // namespace zem
