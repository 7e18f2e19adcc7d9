// The run lock outside a run: what zemctl checks before it starts a worker, and the release of
// a lock that a worker which no longer exists left behind. Both answer on standard output in
// "name=value" lines that zemctl reads, and complain on standard error.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/THOptimaImpU.h"
#include "host/Admin.h"
#include "host/Konfiguracja.h"
#include "nemro/DataModuleZem.h"
#include "platform/base/CommandLine.h"
#include "platform/base/DateTime.h"
#include "platform/base/Text.h"

namespace zem {

namespace {

namespace fs = std::filesystem;

constexpr int kTypKonfiguracji = 105;

std::string nazwaBazy() {
    const auto& n = nazwaBazyNemro();
    return n.host + n.path + n.file;
}

// One line of a "name=value" answer: a value never breaks the line.
void wypisz(const std::string& nazwa, std::string wartosc) {
    for (char& c : wartosc)
        if (c == '\r' || c == '\n') c = ' ';
    std::cout << nazwa << "=" << wartosc << "\n";
}

std::optional<int> konfiguracja() {
    std::string tekst = WartoscParametru("KONFIG");
    try {
        size_t koniec = 0;
        int id = std::stoi(tekst, &koniec);
        if (koniec == tekst.size()) return id;
    } catch (const std::exception&) {
    }
    std::cerr << "zemoptima: -KONFIG=ID is required" << std::endl;
    return std::nullopt;
}

// The administrator's connection, as a run makes it; false after saying why it failed, when
// told to.
bool polacz(TDMZem& dm, bool powiedz = true) {
    try {
        dm.Polacz();
        return true;
    } catch (const std::exception& e) {
        if (powiedz)
            std::cerr << "zemoptima: cannot connect to the Nemro database " << nazwaBazy() << ": "
                      << e.what() << std::endl;
        return false;
    }
}

// The precheck's exit status when it cannot reach the database at all.
constexpr int kBezPolaczenia = 3;
// Unlock's exit status when the lock rows cannot tell which lock is the configuration's and no
// lock was named: the caller may name one.
constexpr int kBlokadaNieznana = 4;

struct Blokada {
    int id = 0;
    std::string operatorBlokady, czas, opis, sesja;
};

// Nemro promises only the key of a lock row; which object a lock holds, and who holds it since
// when, are columns a database may have or not.
bool blokadyMowiaCzyje(TDMZem& dm) {
    return dm.MaKolumne("BLOKADY", "TYPOBIEKTU") && dm.MaKolumne("BLOKADY", "IDOBIEKTU");
}

// The lock of the configuration, with what the database says of its holder. Only when
// blokadyMowiaCzyje.
std::optional<Blokada> czytajBlokade(TDMZem& dm, fb::Statement& q, int idKonfiguracji) {
    // Fixed names only: nothing from outside reaches the text.
    std::string kolumny = "IDBLOKADY";
    for (const char* k : {"OPERATOR", "DATACZASBLOKADY", "IDSESJI", "OPIS"})
        if (dm.MaKolumne("BLOKADY", k)) kolumny += std::string(", ") + k;
    q.close();
    q.setSql("SELECT " + kolumny + " FROM BLOKADY WHERE TYPOBIEKTU = :aTyp AND IDOBIEKTU = :aId");
    q.setParam("aTyp", kTypKonfiguracji);
    q.setParam("aId", idKonfiguracji);
    q.open();
    std::optional<Blokada> b;
    if (!q.eof()) {
        auto tekst = [&](const char* k) {
            return dm.MaKolumne("BLOKADY", k) ? q.field(k).asString() : std::string();
        };
        b = Blokada{};
        b->id = q.field("IDBLOKADY").asInt();
        b->operatorBlokady = tekst("OPERATOR");
        if (dm.MaKolumne("BLOKADY", "DATACZASBLOKADY")) {
            const Value& czas = q.field("DATACZASBLOKADY");
            if (!czas.isNull()) b->czas = formatDateTime("yyyy-mm-dd hh:nn:ss", czas.asDateTime());
        }
        b->sesja = tekst("IDSESJI");
        b->opis = tekst("OPIS");
    }
    q.close();
    return b;
}

// A lock named by its key: whether it is there, and, where the rows say whose they are, whether
// it is this configuration's.
enum class StanBlokady { Brak, Jest, Obca };
StanBlokady sprawdzBlokade(TDMZem& dm, fb::Statement& q, int idBlokady, int idKonfiguracji) {
    bool czyje = blokadyMowiaCzyje(dm);
    q.close();
    q.setSql(czyje ? "SELECT TYPOBIEKTU, IDOBIEKTU FROM BLOKADY WHERE IDBLOKADY = :aIdBlokady"
                   : "SELECT IDBLOKADY FROM BLOKADY WHERE IDBLOKADY = :aIdBlokady");
    q.setParam("aIdBlokady", idBlokady);
    q.open();
    StanBlokady stan = StanBlokady::Brak;
    if (!q.eof()) {
        stan = StanBlokady::Jest;
        if (czyje && (q.field("TYPOBIEKTU").asInt() != kTypKonfiguracji ||
                      q.field("IDOBIEKTU").asInt() != idKonfiguracji))
            stan = StanBlokady::Obca;
    }
    q.close();
    return stan;
}

void wypiszBlokade(const Blokada& b) {
    wypisz("lock", std::to_string(b.id));
    wypisz("lock-operator", b.operatorBlokady);
    wypisz("lock-time", b.czas);
    wypisz("lock-session", b.sesja);
    wypisz("lock-description", b.opis);
}

// Other workers attached to the database: whoever of them runs the configuration may hold its
// lock, and nothing in the lock row says which one does. An embedded database never gets here
// while a worker has it open, since the worker holds its file alone.
std::vector<std::string> inneWorkery(fb::Statement& q) {
    q.close();
    q.setSql("SELECT A.MON$REMOTE_PID, A.MON$REMOTE_ADDRESS, A.MON$REMOTE_PROCESS, "
             "(SELECT M.MON$REMOTE_PROCESS FROM MON$ATTACHMENTS M "
             "WHERE M.MON$ATTACHMENT_ID = CURRENT_CONNECTION) "
             "FROM MON$ATTACHMENTS A WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
             "AND A.MON$REMOTE_PROCESS IS NOT NULL");
    q.open();
    std::vector<std::string> workery;
    for (; !q.eof(); q.next()) {
        std::string proces = q.field(size_t{2}).asString();
        std::string moj = q.field(size_t{3}).asString();
        std::string nazwa = fs::path(proces).filename().string();
        if (proces != moj && nazwa != "zemoptima" && nazwa != fs::path(moj).filename().string())
            continue;
        workery.push_back("pid " + q.field(size_t{0}).asString() + " at " +
                          q.field(size_t{1}).asString() + " (" + proces + ")");
    }
    q.close();
    return workery;
}

// Whether the run could write its log files there: a file is made and removed again.
std::optional<std::string> bladKataloguLogow(const std::string& katalog) {
    std::error_code ec;
    if (!fs::is_directory(katalog, ec)) return "does not exist";
    std::string probny =
        (fs::path(katalog) / (".zemoptima-precheck-" + std::to_string(getpid()))).string();
    int fd = ::open(probny.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("cannot be written: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(probny.c_str());
    return std::nullopt;
}

} // namespace

int PolecenieSprawdzPrzedStartem() {
    auto id = konfiguracja();
    if (!id) return 2;
    TDMZem dm(false);
    dm.OglaszajPolaczenie = false;
    // The worker's own start reports a connection that fails, with its cause, as a run does;
    // said here too, it would be said twice.
    if (!polacz(dm, false)) return kBezPolaczenia;
    try {
        fb::Transaction t(dm.BazaDanych, "Precheck", {"read_committed", "rec_version", "nowait"});
        fb::Statement q(dm.BazaDanych, t);
        t.start();
        q.setSql("SELECT KATALOG1 FROM KONFIMPORT WHERE IDKONFIMPORT = :aId");
        q.setParam("aId", *id);
        q.open();
        if (q.eof()) {
            std::cerr << "no KONFIMPORT row " << *id << " in " << nazwaBazy() << std::endl;
            return 2;
        }
        std::string katalog = q.field("KATALOG1").asString();
        q.close();
        // The steps a full run takes follow from these, which the controller's summary names;
        // a row the worker's reader cannot read leaves it to the worker's own start to say so.
        std::optional<uint32_t> opcjeEtapow;
        try {
            TOpcjeGImp opcje;
            WczytajKonfiguracje(opcje, 0, *id, q);
            opcjeEtapow = OpcjeEtapow(opcje);
        } catch (const std::exception&) {
            q.close();
        }
        // Where the lock rows do not say whose they are, nothing is said of a lock: the run's
        // own lock procedure tells whether one is held.
        std::optional<Blokada> blokada;
        if (blokadyMowiaCzyje(dm)) blokada = czytajBlokade(dm, q, *id);
        t.commit();

        wypisz("config", std::to_string(*id));
        wypisz("log-directory", katalog);
        if (opcjeEtapow) wypisz("import-options", std::to_string(*opcjeEtapow));
        if (blokada) wypiszBlokade(*blokada);
        std::cout.flush();
        // An empty directory means the worker's current directory, which is this process's too.
        if (auto blad = bladKataloguLogow(katalog.empty() ? "." : katalog)) {
            std::cerr << "the log directory \"" << katalog << "\" of configuration " << *id << " "
                      << *blad << std::endl;
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: " << e.what() << std::endl;
        return 2;
    }
}

int PolecenieOdblokuj() {
    auto id = konfiguracja();
    if (!id) return 2;
    bool wymus = WartoscParametru("WYMUS") == "1";
    // The key of the lock to release, when the caller knows it (-BLOKADA=ID).
    std::optional<int> podana;
    if (std::string t = WartoscParametru("BLOKADA"); !t.empty()) {
        int n = 0;
        if (!tryStrToInt(t, n) || n <= 0) {
            std::cerr << "zemoptima: -BLOKADA must be a lock id above 0, not " << t << std::endl;
            return 2;
        }
        podana = n;
    }
    TDMZem dm(false);
    dm.OglaszajPolaczenie = false;
    if (!polacz(dm)) return 2;
    try {
        fb::Transaction t(dm.BazaDanych, "Unlock", {"read_committed", "rec_version", "nowait"});
        fb::Statement q(dm.BazaDanych, t);
        t.start();
        std::optional<Blokada> blokada;
        if (podana) {
            switch (sprawdzBlokade(dm, q, *podana, *id)) {
            case StanBlokady::Brak:
                t.commit();
                std::cout << "there is no lock " << *podana << std::endl;
                return 0;
            case StanBlokady::Obca:
                t.commit();
                std::cerr << "zemoptima: not released: lock " << *podana
                          << " is not the lock of configuration " << *id << std::endl;
                return 2;
            case StanBlokady::Jest:
                if (blokadyMowiaCzyje(dm)) blokada = czytajBlokade(dm, q, *id);
                // The named lock is the one released, whatever else the rows hold.
                if (!blokada || blokada->id != *podana) blokada = Blokada{*podana, {}, {}, {}, {}};
                break;
            }
        } else if (!blokadyMowiaCzyje(dm)) {
            t.commit();
            std::cerr << "zemoptima: not released: the lock rows of " << nazwaBazy()
                      << " (BLOKADY) do not say which configuration a lock belongs to (no "
                         "TYPOBIEKTU and IDOBIEKTU), so the lock of configuration "
                      << *id << " cannot be told from the others" << std::endl;
            return kBlokadaNieznana;
        } else {
            blokada = czytajBlokade(dm, q, *id);
            if (!blokada) {
                t.commit();
                std::cout << "configuration " << *id << " is not locked" << std::endl;
                return 0;
            }
        }
        wypiszBlokade(*blokada);
        if (!wymus) {
            auto workery = inneWorkery(q);
            if (!workery.empty()) {
                t.commit();
                std::cerr << "zemoptima: not released: the lock of configuration " << *id
                          << " may belong to a worker still connected to " << nazwaBazy() << ":";
                for (const auto& w : workery) std::cerr << "\n  " << w;
                std::cerr << "\nzemoptima: when that worker is known to be gone, release the "
                             "lock with --force"
                          << std::endl;
                return 2;
            }
        }
        // What the close request of the run would have done, with the run's own statements.
        q.setSql(kUsunBlokadeSql);
        q.setParam("ID", blokada->id);
        q.execute();
        q.setSql("UPDATE KONFIMPORT SET JESTURUCHOMIONY = null WHERE IdKonfImport = :aId");
        q.setParam("aId", *id);
        q.execute();
        t.commit();
        std::cout << "released the lock of configuration " << *id << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zemoptima: " << e.what() << std::endl;
        return 2;
    }
}

} // namespace zem
