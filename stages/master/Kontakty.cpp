// The contact persons stage: the persons of the Optima contractors created or changed since the
// import-since date, into Nemro through SP_IMPORTKONTAKTY. The contractors are in Nemro
// already; the procedure finds a person's contractor by its Optima identifier.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "platform/base/Text.h"

namespace zem {

namespace {

constexpr int kWierszyNaZatwierdzenie = 2000;
constexpr int kHakKontaktow = 5;
const std::string kEtykieta = "TThOptimaImp.ImportujKontakty";

// One contact person on its way to Nemro.
struct TKontakt {
    int IdKontaktZew = -1;
    int IdKontrahentZew = -1;
    // Only for sources whose person keys are not numbers (IdKontaktZew is then -1).
    std::string IdKontaktZewTekst;
    std::string Stanowisko;
    std::string Decyzyjnosc;
    int Plec = -1;
    std::string Kontakt;
    std::string Kraj;
    std::string Wojewodztwo;
    std::string Adres;
    std::string AdresDom;
    std::string AdresMieszkanie;
    std::string Miasto;
    std::string KodPocztowy;
    std::string Telefon1;
    std::string Telefon2;
    std::string TelefonKomorkowy;
    std::string Email;
    uint8_t Glowny = 0;
    std::string Fax;
    std::string Kierunek;
    std::string AdresPokoj;
    std::string AdresPokojKor;
    std::string Pesel;
    std::string Www;
    std::string Nip;
    std::string Skype;
    int IdKontrahent = -1;
};

TKontakt WyczyscKontakt() {
    return TKontakt{};
}

std::string SqlKontaktow() {
    std::string kolumny = "CAST(KnO_Tytul AS VARCHAR(20)) KnO_Tytul,CAST(KnO_Nazwisko AS "
                          "VARCHAR(40)) KnO_Nazwisko,";
    auto rzutuj = [&](const char* kolumna, int dlugosc) {
        kolumny += fmt::format("CAST({0} AS VARCHAR({1})) {0},", kolumna, dlugosc);
    };
    for (const char* k : {"KnO_Kraj", "KnO_Wojewodztwo", "KnO_Powiat", "KnO_Gmina", "KnO_Ulica"})
        rzutuj(k, 40);
    for (const char* k : {"KnO_NrDomu", "KnO_NrLokalu"}) rzutuj(k, 10);
    for (const char* k : {"KnO_Miasto", "KnO_Poczta", "KnO_Adres2"}) rzutuj(k, 40);
    rzutuj("KnO_Email", 60);

    const std::string linie[] = {
        " SELECT ",
        kolumny,
        " KnO_KnOId, KnO_KntId, KnO_Plec, ",
        " KnO_KodPocztowy, ",
        " KnO_Telefon, KnO_GSM, KnO_Informacje, KnO_Domyslny ",
        " FROM CDN.KntOsoby KntO INNER JOIN CDN.Kontrahenci K ON (K.Knt_KntId = KntO.KnO_KntId ) ",
        " WHERE ( (K.Knt_TS_Zal >:LastImport) OR (K.Knt_TS_Mod > :LastImport)  )",
        " ORDER BY KnO_KntId, KnO_KnOId",
    };
    std::string sql;
    for (const auto& l : linie) sql += l + "\n";
    return sql;
}

int PlecKontaktu(int plecOptimy) {
    switch (plecOptimy) {
    case 1:
        return 1;
    case 2:
        return 0;
    default:
        return -1;
    }
}

void KonwertujKontakt(const odbc::Statement& q, TKontakt& k) {
    auto tekst = [&](const char* kolumna) { return q.field(kolumna).asString(); };
    auto wielkimi = [&](const char* kolumna) { return trim(upperText(tekst(kolumna))); };
    k.IdKontaktZew = q.field("KnO_KnOId").asInt();
    k.IdKontrahentZew = q.field("KnO_KntId").asInt();
    k.Stanowisko = tekst("KnO_Tytul");
    k.Plec = PlecKontaktu(q.field("KnO_Plec").asInt());
    k.Kontakt = wielkimi("KnO_Nazwisko");
    k.Kraj = wielkimi("KnO_Kraj");
    k.Wojewodztwo = wielkimi("KnO_Wojewodztwo");
    k.Adres = tekst("KnO_Ulica");
    k.AdresDom = tekst("KnO_NrDomu");
    k.AdresMieszkanie = tekst("KnO_NrLokalu");
    k.Miasto = wielkimi("KnO_Miasto");
    k.KodPocztowy = tekst("KnO_KodPocztowy");
    k.Telefon1 = tekst("KnO_Telefon");
    k.TelefonKomorkowy = tekst("KnO_GSM");
    k.Email = tekst("KnO_Email");
    k.IdKontrahent = -1;
    k.Fax.clear();
    k.Kierunek.clear();
    k.AdresPokoj.clear();
    k.AdresPokojKor.clear();
    k.Pesel.clear();
    k.Www.clear();
    k.Nip.clear();
    k.Skype.clear();
}

// The inputs of SP_IMPORTKONTAKTY in their declared order. Nemro keeps a correspondence address
// for a person too; Optima has one address, which serves for both.
std::vector<Value> ParametryKontaktu(int idSystemu, const TOpcjeGImp& o, const TKontakt& k,
                                     DateTime teraz) {
    auto t = [](const std::string& s, size_t n) { return Value(cutChars(s, n)); };
    auto flaga = [](bool b) { return Value(b ? 1 : 0); };
    const Value zero = Value::dateTime(0);
    std::string idZew = !k.IdKontaktZewTekst.empty() && k.IdKontaktZew == -1
                            ? k.IdKontaktZewTekst
                            : std::to_string(k.IdKontaktZew);
    return {
        Value(idSystemu),                         // AIDSYSTEM
        Value(idZew),                             // AIDKONTAKTZEW
        Value(24),                                // AIDTABELIKONTAKT
        Value(std::to_string(k.IdKontrahentZew)), // AIDKONTRAHENTZEW
        Value(k.IdKontrahent),                    // AIDKONTRAHENT
        Value(25),                                // AIDTABELIKONTRAHENT
        Value(24),                                // AIDTABELIKONTAKTZEW
        Value(25),                                // AIDTABELIKONTRAHENTZEW
        t(k.Kontakt, 50),                         // ANUMERDOKZEW
        Value(o.WersjaZrodla),                    // AWERSJAZRODLA
        t(k.Stanowisko, 250),                     // ASTANOWISKO
        t(k.Telefon1, 20),                        // ATELEFON1
        t(k.Telefon2, 20),                        // ATELEFON2
        t(k.Fax, 20),                             // AFAX
        t(k.TelefonKomorkowy, 20),                // ATELEFONKOMORKOWY
        Value(0),                                 // ASTATUS
        Value(0),                                 // AEDIT
        Value(0),                                 // AUSUNIETY
        Value::dateTime(teraz),                   // ADATAWPISU
        Value(o.IdOperatora),                     // AIDOPERATORA
        Value(static_cast<int>(k.Glowny)),        // AGLOWNY
        t(k.Decyzyjnosc, 80),                     // ADECYZYJNOSC
        t(k.Kontakt, 80),                         // AKONTAKT
        t(k.Email, 80),                           // AEMAIL
        Value(""),                                // ALOGIN
        Value(""),                                // AHASLO
        t(k.Adres, 250),                          // AADRES
        t(k.KodPocztowy, 10),                     // AKODPOCZTOWY
        t(k.Kierunek, 6),                         // AKIERUNEK
        t(k.Miasto, 250),                         // AMIASTO
        t(k.Kraj, 250),                           // AKRAJ
        zero,                                     // ADATAURODZIN
        zero,                                     // ATERMINIMIENIN
        Value(-1),                                // AEXXID
        Value(k.Plec),                            // APLEC
        zero,                                     // AROCZNICA
        t(k.Adres, 250),                          // AADRESKOR
        t(k.KodPocztowy, 10),                     // AKODPOCZTOWYKOR
        t(k.Miasto, 250),                         // AMIASTOKOR
        t(k.Kraj, 250),                           // AKRAJKOR
        Value(o.IdOddzialu),                      // AIDODDZIALU
        Value(-1),                                // ATYPPOWIADOMIENIA
        Value(""),                                // AKLUCZ
        zero,                                     // AEXPIR
        t(k.Wojewodztwo, 250),                    // AWOJEWODZTWO
        t(k.Wojewodztwo, 250),                    // AWOJEWODZTWOKOR
        t(k.AdresDom, 10),                        // AADRESDOM
        t(k.AdresDom, 10),                        // AADRESDOMKOR
        t(k.AdresMieszkanie, 10),                 // AADRESMIESZKANIE
        t(k.AdresMieszkanie, 10),                 // AADRESMIESZKANIEKOR
        t(k.AdresPokoj, 10),                      // AADRESPOKOJ
        t(k.AdresPokojKor, 10),                   // AADRESPOKOJKOR
        t(k.Pesel, 15),                           // APESEL
        t(k.Www, 250),                            // AWWW
        Value(""),                                // AKOMUNIKATORID
        t(k.Nip, 20),                             // ANIP
        t(k.Skype, 32),                           // ASKYPE
        flaga(o.KontaktyWszystkieDane),           // AOPCJE_KONTAKTYWSZYSTKIEDANE
        flaga(o.KontaktyDaneTeleAdresowe),        // AOPCJE_KONTAKTYDANETELEADR
        flaga(o.KontaktyNazwiskoStanowisko),      // AOPCJE_KONTAKTYSTANOWISKO
        flaga(o.KontaktyNipPesel),                // AOPCJE_KONTAKTYNIPPESEL
    };
}

uint8_t WyslijKontakt(fb::StoredProc& sp, int idSystemu, const TOpcjeGImp& o, int& idNemro,
                      const TKontakt& k, DateTime teraz) {
    auto parametry = ParametryKontaktu(idSystemu, o, k, teraz);
    for (size_t i = 0; i < parametry.size(); ++i) sp.setInput(i, std::move(parametry[i]));
    sp.execute();
    idNemro = sp.output("OID").asInt();
    auto akcja = static_cast<uint8_t>(sp.output("OAKCJA").asInt() & 0xFF);
    sp.close();
    return akcja;
}


} // namespace

void TThOptimaImp::ImportujKontakty() {
    if (!opcje.ImportKontaktow) return;
    int nowych = 0, starych = 0, zaktualizowanych = 0, pustych = 0, zaDuzo = 0;
    int wierszy = 0;
    uint32_t czas = 0;
    bool normalnyKoniec = false;

    try {
        if (!(WykonajBefore(kHakKontaktow).first & 1)) {
            Loguj("Rozpoczynam import kontaktów...");
            if (!dmZem.Transaction.active()) RozpocznijTransakcje(dmZem.Transaction, kEtykieta);
            fb::StoredProc& sp = dmZem.IBSP;
            sp.close();
            sp.setProcName("SP_IMPORTKONTAKTY");
            sp.prepare();

            try {
                odbc::Statement& q = *Zapytania[0];
                q.close();
                q.setSql(SqlKontaktow());
                q.setParam("LastImport", Value::dateTime(DataOdImportu));
                OtworzZapytanie(q, "", "  ");
                uint32_t poczatek = GetTickCount();
                bool przerwany = false;
                TKontakt k;
                while (!q.eof()) {
                    if (Terminated()) {
                        przerwany = true;
                        break;
                    }
                    ++wierszy;
                    k = WyczyscKontakt();
                    KonwertujKontakt(q, k);
                    if (!dmZem.Transaction.active())
                        RozpocznijTransakcje(dmZem.Transaction, kEtykieta);

                    int idNemro = -1;
                    switch (WyslijKontakt(sp, 2, opcje, idNemro, k, zegar())) {
                    case 0:
                        ++nowych;
                        LogujSzczegoly(fmt::format("DOD: {} ({})", k.Kontakt, idNemro));
                        break;
                    case 1:
                        ++zaktualizowanych;
                        LogujSzczegoly(fmt::format("AKT: {} ({})", k.Kontakt, idNemro));
                        break;
                    case 3:
                        ++pustych;
                        LogujSzczegoly(fmt::format("PUS:  ({})", idNemro));
                        break;
                    case 4:
                        ++starych;
                        LogujSzczegoly(fmt::format("STA: {} ({})", k.Kontakt, idNemro));
                        break;
                    case 5:
                        ++zaDuzo;
                        LogujSzczegoly("BLD: " + k.Kontakt);
                        break;
                    default:
                        break;
                    }

                    q.next();
                    KrokPostepu();
                    if (wierszy % kWierszyNaZatwierdzenie == 0 && dmZem.Transaction.active())
                        ZatwierdzTransakcje(dmZem.Transaction, kEtykieta);
                }
                if (!przerwany) {
                    if (dmZem.Transaction.active())
                        ZatwierdzTransakcje(dmZem.Transaction, kEtykieta);
                    czas = GetTickCount() - poczatek;
                    normalnyKoniec = true;
                }
            } catch (const std::exception& e) {
                if (dmZem.Transaction.active()) WycofajTransakcje(dmZem.Transaction, kEtykieta);
                ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
                Terminate();
            }
        }

        if (dmZem.Transaction.active()) ZatwierdzTransakcje(dmZem.Transaction, kEtykieta);
        if (!Terminated()) {
            WykonajAfter(kHakKontaktow);
            Loguj(fmt::format("Nowych: {}, starych: {}, zaktualizowanych: {}, pusta nazwa "
                              "(pominiety): {}, błędnych, za dużo rekordów odpowiadających: {}",
                              nowych, starych, zaktualizowanych, pustych, zaDuzo));
            if (czas != 0)
                Loguj(fmt::format(" {} kontaktów/s",
                                  std::lround(static_cast<double>(wierszy) * 1000.0 / czas)));
        }
        if (normalnyKoniec) Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
}

} // namespace zem
