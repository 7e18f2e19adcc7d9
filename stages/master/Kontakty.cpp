// The contact persons stage: the persons of the Optima contractors created or changed since the
// import-since date, into Nemro through SP_IMPORTKONTAKTY. The contractors are in Nemro
// already; the procedure finds a person's contractor by its Optima identifier.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"
#include "stages/master/Zapytania.h"

namespace zem {

namespace {

// The procedure goes through the data module's general one, named here.
constexpr const char* kProceduraKontaktow = "SP_IMPORTKONTAKTY";
// This output carries the person's identifier in Nemro. The stage base is told to read it, and the
// contract lists it beside OAKCJA, so a rename here reaches both.
constexpr const char* kWyjscieKontaktu = "OID";

// What the stage reads of the contact persons statement's rows.
const TKolumny kKolumnyKontaktow = {
    {"KnO_KnOId", TOdczyt::Liczba},      {"KnO_KntId", TOdczyt::Liczba},
    {"KnO_Plec", TOdczyt::Liczba},       {"KnO_Tytul", TOdczyt::Tekst},
    {"KnO_Nazwisko", TOdczyt::Tekst},    {"KnO_Kraj", TOdczyt::Tekst},
    {"KnO_Wojewodztwo", TOdczyt::Tekst}, {"KnO_Ulica", TOdczyt::Tekst},
    {"KnO_NrDomu", TOdczyt::Tekst},      {"KnO_NrLokalu", TOdczyt::Tekst},
    {"KnO_Miasto", TOdczyt::Tekst},      {"KnO_KodPocztowy", TOdczyt::Tekst},
    {"KnO_Telefon", TOdczyt::Tekst},     {"KnO_GSM", TOdczyt::Tekst},
    {"KnO_Email", TOdczyt::Tekst},
};
// The stage hands this label to its transaction settings, and Przygotuj passes it on when it
// starts the transaction itself.
const std::string kEtykieta = "TThOptimaImp.ImportujKontakty";

// One contact person on its way to Nemro.
struct TKontakt {
    // Goes out as AIDKONTAKTZEW in text form. The value -1 means no numeric key, and only then may
    // IdKontaktZewTekst take its place.
    int IdKontaktZew = -1;
    int IdKontrahentZew = -1;
    // Only for sources whose person keys are not numbers (IdKontaktZew is then -1).
    std::string IdKontaktZewTekst;
    std::string Stanowisko;
    std::string Decyzyjnosc;
    // Holds what PlecKontaktu returns: 1, 0, or -1 when Optima's value is neither 1 nor 2.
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
    // The row conversion does not set this, so each person is sent with AGLOWNY 0.
    uint8_t Glowny = 0;
    std::string Fax;
    std::string Kierunek;
    std::string AdresPokoj;
    std::string AdresPokojKor;
    std::string Pesel;
    std::string Www;
    std::string Nip;
    std::string Skype;
    // Stays -1 in this stage. The procedure identifies the contractor by IdKontrahentZew, the
    // Optima identifier.
    int IdKontrahent = -1;
};

// Gives a record holding the field defaults. PrzedWierszem takes one before each row, so fields
// the conversion never assigns, such as Decyzyjnosc and Telefon2, cannot keep a value from the
// previous person.
TKontakt WyczyscKontakt() {
    return TKontakt{};
}

// Translates Optima's code to Nemro's, and the numbers do not match one to one: 1 stays 1, 2
// becomes 0, and 0, 3 or anything else becomes -1.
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

// Fills the record from the current row. A column read here must be both selected by SqlKontaktow
// and listed in kKolumnyKontaktow, because the contract describes the statement by that list.
void KonwertujKontakt(const odbc::Statement& q, TKontakt& k) {
    auto tekst = [&](const char* kolumna) { return q.field(kolumna).asString(); };
    // Used for the name, country, province and city only: " Warszawa " becomes "WARSZAWA". Street,
    // numbers, postal code and phones keep Optima's spelling and blanks.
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
    // The statement brings no columns for the fields from here down, so they are set outright and
    // the result does not depend on what the record held before.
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

// The inputs of SP_IMPORTKONTAKTY, by name in their declared order. Nemro keeps a correspondence
// address for a person too; Optima has one address, which serves for both.
std::vector<TWejscie> WejsciaKontaktu(int idSystemu, const TOpcjeGImp& o, const TKontakt& k,
                                      DateTime teraz) {
    // Cuts to the length of the single input, not of the field: a Kontakt of 60 characters goes
    // out as 50 in ANUMERDOKZEW and whole in AKONTAKT, which takes 80.
    auto t = [](const std::string& s, size_t n) { return Value(cutChars(s, n)); };
    auto flaga = [](bool b) { return Value(b ? 1 : 0); };
    // One zero date serves the four date inputs for which the record has no field: birthday, name
    // day, anniversary and expiry.
    const Value zero = Value::dateTime(0);
    // The text key wins only when it is filled and the number is -1. With "A7" and -1 the result
    // is "A7"; with "A7" and 15 it is "15"; with no text and -1 it is "-1".
    std::string idZew = !k.IdKontaktZewTekst.empty() && k.IdKontaktZew == -1
                            ? k.IdKontaktZewTekst
                            : std::to_string(k.IdKontaktZew);
    // The order of this list must stay that of the procedure's parameters. Each address field
    // except the room appears twice, in the plain input and in the one ending in KOR, so a change
    // to one has to be made to its twin.
    return {
        {"AIDSYSTEM", Value(idSystemu)},
        {"AIDKONTAKTZEW", Value(idZew)},
        {"AIDTABELIKONTAKT", Value(24)},
        {"AIDKONTRAHENTZEW", Value(std::to_string(k.IdKontrahentZew))},
        {"AIDKONTRAHENT", Value(k.IdKontrahent)},
        {"AIDTABELIKONTRAHENT", Value(25)},
        {"AIDTABELIKONTAKTZEW", Value(24)},
        {"AIDTABELIKONTRAHENTZEW", Value(25)},
        {"ANUMERDOKZEW", t(k.Kontakt, 50)},
        {"AWERSJAZRODLA", Value(o.WersjaZrodla)},
        {"ASTANOWISKO", t(k.Stanowisko, 250)},
        {"ATELEFON1", t(k.Telefon1, 20)},
        {"ATELEFON2", t(k.Telefon2, 20)},
        {"AFAX", t(k.Fax, 20)},
        {"ATELEFONKOMORKOWY", t(k.TelefonKomorkowy, 20)},
        {"ASTATUS", Value(0)},
        {"AEDIT", Value(0)},
        {"AUSUNIETY", Value(0)},
        {"ADATAWPISU", Value::dateTime(teraz)},
        {"AIDOPERATORA", Value(o.IdOperatora)},
        {"AGLOWNY", Value(static_cast<int>(k.Glowny))},
        {"ADECYZYJNOSC", t(k.Decyzyjnosc, 80)},
        {"AKONTAKT", t(k.Kontakt, 80)},
        {"AEMAIL", t(k.Email, 80)},
        {"ALOGIN", Value("")},
        {"AHASLO", Value("")},
        {"AADRES", t(k.Adres, 250)},
        {"AKODPOCZTOWY", t(k.KodPocztowy, 10)},
        {"AKIERUNEK", t(k.Kierunek, 6)},
        {"AMIASTO", t(k.Miasto, 250)},
        {"AKRAJ", t(k.Kraj, 250)},
        {"ADATAURODZIN", zero},
        {"ATERMINIMIENIN", zero},
        {"AEXXID", Value(-1)},
        {"APLEC", Value(k.Plec)},
        {"AROCZNICA", zero},
        {"AADRESKOR", t(k.Adres, 250)},
        {"AKODPOCZTOWYKOR", t(k.KodPocztowy, 10)},
        {"AMIASTOKOR", t(k.Miasto, 250)},
        {"AKRAJKOR", t(k.Kraj, 250)},
        {"AIDODDZIALU", Value(o.IdOddzialu)},
        {"ATYPPOWIADOMIENIA", Value(-1)},
        {"AKLUCZ", Value("")},
        {"AEXPIR", zero},
        {"AWOJEWODZTWO", t(k.Wojewodztwo, 250)},
        {"AWOJEWODZTWOKOR", t(k.Wojewodztwo, 250)},
        {"AADRESDOM", t(k.AdresDom, 10)},
        {"AADRESDOMKOR", t(k.AdresDom, 10)},
        {"AADRESMIESZKANIE", t(k.AdresMieszkanie, 10)},
        {"AADRESMIESZKANIEKOR", t(k.AdresMieszkanie, 10)},
        {"AADRESPOKOJ", t(k.AdresPokoj, 10)},
        {"AADRESPOKOJKOR", t(k.AdresPokojKor, 10)},
        {"APESEL", t(k.Pesel, 15)},
        {"AWWW", t(k.Www, 250)},
        {"AKOMUNIKATORID", Value("")},
        {"ANIP", t(k.Nip, 20)},
        {"ASKYPE", t(k.Skype, 32)},
        {"AOPCJE_KONTAKTYWSZYSTKIEDANE", flaga(o.KontaktyWszystkieDane)},
        {"AOPCJE_KONTAKTYDANETELEADR", flaga(o.KontaktyDaneTeleAdresowe)},
        {"AOPCJE_KONTAKTYSTANOWISKO", flaga(o.KontaktyNazwiskoStanowisko)},
        {"AOPCJE_KONTAKTYNIPPESEL", flaga(o.KontaktyNipPesel)},
    };
}

} // namespace

namespace {

// These are positions in the counter array, not the procedure's OAKCJA codes. The last entry is
// the number of counters and sizes the array, so a new counter goes before it.
enum LicznikKontaktow { kNowych, kStarych, kZaktualizowanych, kPustych, kZaDuzo, kLicznikow };

// Ties an OAKCJA code to a counter and a log line. Code and counter differ: code 4 counts under
// kStarych, which is position 1. The last member, a further message to the user, is null
// throughout, so persons give log lines only.
const TWynik<TKontakt> kWynikiKontaktu[] = {
    {0, kNowych,
     [](const TKontakt& k, const TOdpowiedz& o) {
         return fmt::format("DOD: {} ({})", k.Kontakt, o.Id);
     },
     nullptr},
    {1, kZaktualizowanych,
     [](const TKontakt& k, const TOdpowiedz& o) {
         return fmt::format("AKT: {} ({})", k.Kontakt, o.Id);
     },
     nullptr},
    {3, kPustych,
     [](const TKontakt&, const TOdpowiedz& o) { return fmt::format("PUS:  ({})", o.Id); }, nullptr},
    {4, kStarych,
     [](const TKontakt& k, const TOdpowiedz& o) {
         return fmt::format("STA: {} ({})", k.Kontakt, o.Id);
     },
     nullptr},
    {5, kZaDuzo, [](const TKontakt& k, const TOdpowiedz&) { return "BLD: " + k.Kontakt; }, nullptr},
};

// The contact persons changed since the import-since date, in one statement.
class TEtapKontaktow : public TEtapRekordow<TKontakt> {
public:
    explicit TEtapKontaktow(TEtapy& e)
        : TEtapRekordow(e.w, OpisEtapu(Krok::Kontakty), e.w.dmZem.IBSP, kWyjscieKontaktu, "OAKCJA",
                        true),
          e_(e) {
        Transakcja = {TTransakcja::PrzezWierszZatwierdzanaNaKoncu, kEtykieta};
        Wyglad.Wciecie = "  ";
        Wyglad.PodsumowaniePoPominieciu = true;
        Licznikow = kLicznikow;
    }

private:
    // The procedure is the general one of the data module, named here.
    void Przygotuj() override {
        // A transaction may already be running; it is then joined, not started a second time.
        if (!tr.active()) RozpocznijTransakcje(tr, Transakcja.Etykieta);
        // The order matters: the general procedure object may still be open under another name, so
        // it is closed, renamed and only then prepared, before the first row is sent.
        fb::StoredProc& sp = Wiersze.sp();
        sp.close();
        sp.setProcName(kProceduraKontaktow);
        sp.prepare();
    }

    odbc::Statement& Zapytanie() override { return *w.Zapytania[0]; }

    // One statement covers the whole stage, so there is no key to continue from. The text is set
    // each time because the statement object belongs to the run, not to this stage.
    bool UstawStrone(odbc::Statement& q) override {
        q.setSql(SqlKontaktow());
        // The SQL names LastImport twice, and setting it once by name serves both comparisons.
        q.setParam("LastImport", w.DataOdDlaOptimy());
        return true;
    }

    void PrzedWierszem() override { k_ = WyczyscKontakt(); }

    // Conversion comes first, since the inputs are built from k_. The record travels with the call
    // because the reply is reported through Wynik with the person's name. The clock is read per
    // row, so ADATAWPISU is the moment of sending.
    bool Wiersz(const odbc::Statement& q) override {
        KonwertujKontakt(q, k_);
        Wiersze.Wyslij(WejsciaKontaktu(kSystemOptima, w.opcje, k_, w.zegar()), k_);
        return true;
    }

    // Looks the reply's code up in kWynikiKontaktu and adds to the page's counters, from which the
    // stage totals of Podsumowanie come.
    void Wynik(const TKontakt& k, const TOdpowiedz* odp) override {
        ObsluzWynik<TKontakt>(w, kWynikiKontaktu, stat.LicznikiStrony, k, *odp);
    }

    void Podsumowanie(const TStatystykaEtapu& s) override {
        const auto& l = s.Liczniki;
        w.Loguj(fmt::format("Nowych: {}, starych: {}, zaktualizowanych: {}, pusta nazwa "
                            "(pominiety): {}, błędnych, za dużo rekordów odpowiadających: {}",
                            l[kNowych], l[kStarych], l[kZaktualizowanych], l[kPustych],
                            l[kZaDuzo]));
        // A run measured as zero time has no rate, so the line is left out.
        if (s.Czas != 0)
            w.Loguj(fmt::format(" {} kontaktów/s", Tempo(s.Wierszy, s.Czas, Zaokraglenie::OdZera)));
    }

    // A failure tied to a call that was sent comes with its own record, which need not be the row
    // now being read. Without one, the failure belongs to the current row in k_.
    TBlad PrzyBledzie(const TKontakt* r) override {
        const TKontakt& k = r ? *r : k_;
        TBlad b;
        b.Wiersz = TBlad::TWierszOptimy{std::to_string(k.IdKontaktZew), k.Kontakt};
        return b;
    }

    TEtapy& e_;
    TKontakt k_;
};

} // namespace

// Builds the statement whose rows KonwertujKontakt reads. The cast columns come first, each ending
// in a comma, so an uncast column must follow them.
std::string SqlKontaktow() {
    std::string kolumny = "CAST(KnO_Tytul AS VARCHAR(20)) KnO_Tytul,CAST(KnO_Nazwisko AS "
                          "VARCHAR(40)) KnO_Nazwisko,";
    // The column keeps its own name as the alias, so it can still be read by it: KnO_Email with 60
    // gives "CAST(KnO_Email AS VARCHAR(60)) KnO_Email,".
    auto rzutuj = [&](const char* kolumna, int dlugosc) {
        kolumny += fmt::format("CAST({0} AS VARCHAR({1})) {0},", kolumna, dlugosc);
    };
    for (const char* k : {"KnO_Kraj", "KnO_Wojewodztwo", "KnO_Powiat", "KnO_Gmina", "KnO_Ulica"})
        rzutuj(k, 40);
    for (const char* k : {"KnO_NrDomu", "KnO_NrLokalu"}) rzutuj(k, 10);
    for (const char* k : {"KnO_Miasto", "KnO_Poczta", "KnO_Adres2"}) rzutuj(k, 40);
    rzutuj("KnO_Email", 60);

    // The date test is on the contractor's timestamps, not the person's: one changed contractor
    // brings all its persons. Both comparisons are strict, so a timestamp equal to LastImport is
    // not taken. The inner join drops persons that have no contractor row.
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

void TEtapy::ImportujKontakty() {
    // With the option off the stage object is never built, so no transaction is started and
    // nothing is logged by it.
    if (!w.opcje.ImportKontaktow) return;
    TEtapKontaktow(*this).Wykonaj();
}

void WykonajKontakty(TEtapy& e) {
    e.ImportujKontakty();
}

// Describes the stage's procedure and statement with the same builders the stage runs on, so the
// description cannot drift from the real call. The record is an empty one, since names, order and
// types are what the inputs show here.
std::optional<TKontraktEtapu> KontraktKontakty(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"contact persons", {}, {}, {}};
    k.Procedury.push_back({kProceduraKontaktow,
                           WejsciaKontaktu(kSystemOptima, c.O, WyczyscKontakt(), DateTime{}),
                           {kWyjscieKontaktu, "OAKCJA"}});
    k.ZapytaniaOptimy.push_back(
        {SqlKontaktow(), {{"LastImport", Value::dateTime(DateTime{})}}, kKolumnyKontaktow});
    return k;
}

} // namespace zem
