// The contractors stage: Optima's contractors into Nemro through SP_IMPORTUJKONTRAHENTA, either
// all of them in pages, or one contractor that a document stage needs right now.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"
#include "stages/master/Zapytania.h"

namespace zem {

namespace {

// Label of the stage's transaction, for the full pass and for a single contractor alike.
const std::string kEtykieta = "TThOptimaImp.ImportujKontrahentow";

// One contractor on its way to Nemro. The lengths of Nemro's parameters apply only when the
// record is put into them.
struct TKontrahentRec {
    // Kept as text although Optima's key is a number. It is also the key under which Wynik adds
    // the contractor to the cache.
    std::string IdKontrahentZew;
    std::string SkrotNazwy;
    std::string Grupa;
    std::string PelnaNazwa;
    std::string Ulica;
    std::string AdresDom;
    std::string AdresMieszkanie;
    // The city as Optima spells it; Miasto holds the upper-case form that is sent.
    std::string MiastoZrodlo;
    std::string KodPocztowy;
    std::string KodPocztowyKor;
    std::string Poczta;
    std::string Kraj;
    std::string Wojewodztwo;
    std::string Powiat;
    std::string Gmina;
    // The tax number with its country prefix, as the statement composes it. It is quoted in the
    // error messages, while Nip is what the procedure receives.
    std::string PelnyNrNip;
    std::string NrNip;
    std::string Regon;
    std::string Pesel;
    std::string Adres2;
    std::string Telefon1;
    std::string Telefon2;
    std::string Fax;
    std::string Email;
    std::string Www;
    std::string KrajISO;
    std::string Opis;
    int TerminPlatnosci = 0;
    int IdFormyPlatnosci = 0;
    // The code as a number, or -1 when it is not one. The value -1 also switches off the search by
    // this key in WejsciaKontrahenta.
    int FaktKlucz = 0;
    std::string ExxLogin;
    std::string Manager;
    double LimitWartosc = 0;
    double RabatProc = 0;
    int GrupaCenowa = 0;
    std::string Kierunek;
    std::string TelefonKomorkowy;
    std::string Skype;
    int Firma = 0;
    std::string Uwagi;
    std::string Nip;
    std::string TypKontrahenta;
    std::string PodGrupa;
    std::string Adres;
    std::string AdresKor;
    std::string Miasto;
    std::string MiastoKor;
    std::string AdresDomKor;
    std::string AdresMieszkanieKor;
    std::string WojewodztwoKor;
    std::string KrajKor;
    DateTime DataWpisu = 0;
    std::string Status;
    std::string ZrodloKontaktu;
    // Carries the archive marker from ZnacznikArchiwum to the AIDCENTRALI input. The values are 1,
    // 0 or -1, and -1 changes nothing.
    int IdCentrali = 0;
    // The name as Optima gives it, before it is cut to Nemro's length.
    std::string NazwaOptimy;
};

// Only the fields that the row conversion may leave alone are reset; everything else is
// overwritten from the next row.
TKontrahentRec WyczyscKontrahenta(TKontrahentRec k, const TOpcjeGImp&) {
    // The record is reused from row to row, so a field missing both here and in
    // KonwertujKontrahenta would carry the previous contractor's value into the next call.
    // PodGrupa and, with a separate correspondence address, WojewodztwoKor depend on this reset.
    k.PodGrupa.clear();
    k.AdresDomKor.clear();
    k.AdresMieszkanieKor.clear();
    k.WojewodztwoKor.clear();
    k.KrajKor.clear();
    k.IdCentrali = -1;
    return k;
}

// Casts a column and keeps its name as the alias, so rows are still read by the plain name:
// Knt_Grupa with 20 gives "CAST(Knt_Grupa AS VARCHAR(20)) Knt_Grupa".
std::string KolumnaTekstowa(const char* kolumna, int dlugosc) {
    return fmt::format("CAST({0} AS VARCHAR({1})) {0}", kolumna, dlugosc);
}

// The output with the contractor's Nemro identifier. It reaches Wynik as the reply's Id and from
// there the cache.
constexpr const char* kWyjscieKontrahenta = "OIDKONTRAHENTA";

// What the stage reads of the contractors statement's rows.
const TKolumny kKolumnyKontrahentow = {
    {"Knt_KntId", TOdczyt::Liczba},
    {"Knt_Kod", TOdczyt::Tekst},
    {"Nazwa", TOdczyt::Tekst},
    {"Knt_Grupa", TOdczyt::Tekst},
    {"Knt_Ulica", TOdczyt::Tekst},
    {"Knt_Miasto", TOdczyt::Tekst},
    {"Knt_Poczta", TOdczyt::Tekst},
    {"Knt_Kraj", TOdczyt::Tekst},
    {"Knt_KorUlica", TOdczyt::Tekst},
    {"Knt_KorMiasto", TOdczyt::Tekst},
    {"Knt_KorPoczta", TOdczyt::Tekst},
    {"Knt_KorKraj", TOdczyt::Tekst},
    {"Knt_Wojewodztwo", TOdczyt::Tekst},
    {"Knt_Powiat", TOdczyt::Tekst},
    {"Knt_Gmina", TOdczyt::Tekst},
    {"Knt_Adres2", TOdczyt::Tekst},
    {"Knt_NrDomu", TOdczyt::Tekst},
    {"Knt_NrLokalu", TOdczyt::Tekst},
    {"Knt_KorNrDomu", TOdczyt::Tekst},
    {"Knt_KorNrLokalu", TOdczyt::Tekst},
    {"Knt_Pesel", TOdczyt::Tekst},
    {"Knt_Email", TOdczyt::Tekst},
    {"Knt_KrajISO", TOdczyt::Tekst},
    {"Knt_Opis", TOdczyt::Tekst},
    {"PelnyNrNip", TOdczyt::Tekst},
    {"Knt_Nip", TOdczyt::Tekst},
    {"PRA_Kod", TOdczyt::Tekst},
    {"Knt_KodPocztowy", TOdczyt::Tekst},
    {"Knt_KorKodPocztowy", TOdczyt::Tekst},
    {"Knt_Regon", TOdczyt::Tekst},
    {"Knt_Telefon1", TOdczyt::Tekst},
    {"Knt_Telefon2", TOdczyt::Tekst},
    {"Knt_Fax", TOdczyt::Tekst},
    {"Knt_URL", TOdczyt::Tekst},
    {"Rab_Rabat", TOdczyt::Liczba},
    {"FPl_Typ", TOdczyt::Liczba},
    {"Knt_Nieaktywny", TOdczyt::Liczba},
    {"Knt_OpiekunTyp", TOdczyt::Liczba},
    {"Knt_OpiekunId", TOdczyt::Liczba},
    {"Knt_Rodzaj_Dostawca", TOdczyt::Liczba},
    {"Knt_Rodzaj_Konkurencja", TOdczyt::Liczba},
    {"Knt_Rodzaj_Partner", TOdczyt::Liczba},
    {"Knt_Rodzaj_Potencjalny", TOdczyt::Liczba},
    {"Knt_LimitKredytu", TOdczyt::Liczba},
    {"Knt_Ceny", TOdczyt::Liczba},
    {"Knt_Termin", TOdczyt::Liczba},
};

// What the contractors and invoice header stages read of the operators of the configuration
// database.
const TKolumny kKolumnyOperatorowKonf = {
    {"Ope_OpeID", TOdczyt::Liczba},
    {"Ope_Kod", TOdczyt::Tekst},
    {"Ope_Nazwisko", TOdczyt::Tekst},
};

// The rows are searched by Ope_OpeID to turn a guardian's number into the code in Ope_Kod.
const char* const kZapytanieOperatorow = "SELECT Ope_OpeId, Ope_Kod, CAST(Ope_Nazwisko as "
                                         "VARCHAR(50)) Ope_Nazwisko FROM CDN.Operatorzy ORDER BY "
                                         "Ope_OpeID";

// A code that is a decimal number is the contractor's invoice key; the general reader would also
// take "$1F" or "0x1F" as numbers, which no invoice carries as a key.
int KluczFaktur(const std::string& kod) {
    // The test rejects the whole code wherever the sign stands: "1042" gives 1042, while "$1F",
    // "0x1F" and a plain word all give -1.
    if (kod.find_first_of("$xX") != std::string::npos) return -1;
    return strToIntDef(kod, -1);
}

// Optima's price number of the contractor as a Nemro price group. The purchase price is tested
// before the sale prices, so a number that is both gives no group.
int GrupaCenowa(int cenyOptimy, const TOpcjeGImp& o) {
    // Zero is settled first, so a price option that is itself 0 can never match. With CenaZakup 1,
    // CenaA 2 and CenaDetal 5, a contractor with price 2 gets group 1, price 5 gets group 0 and
    // price 1 gets -1. If two sale prices share a number, the earlier test wins.
    if (cenyOptimy == 0) return -1;
    if (cenyOptimy == o.CenaZakup) return -1;
    if (cenyOptimy == o.CenaA) return 1;
    if (cenyOptimy == o.CenaB) return 2;
    if (cenyOptimy == o.CenaC) return 3;
    if (cenyOptimy == o.CenaDetal) return 0;
    return -1;
}

// Nemro numbers its payment forms differently: 1 stays 1, 2 becomes 3, 3 becomes 6 and 4 becomes
// 7. Any other type falls to 5, so the procedure always gets a form.
int FormaPlatnosci(int typOptimy) {
    switch (typOptimy) {
    case 1:
        return 1;
    case 2:
        return 3;
    case 3:
        return 6;
    case 4:
        return 7;
    default:
        return 5;
    }
}

// The archive marker: -1 leaves Nemro's flag as it is. Option 1 only ever archives, option 2
// follows Optima both ways.
int ZnacznikArchiwum(int kontrahSyncArch, int nieaktywny) {
    // For an active contractor (0), option 1 gives -1, so an archived one in Nemro stays archived,
    // while option 2 gives 0 and brings it back. For an inactive one (1), both give 1. Any other
    // option never touches the flag.
    switch (kontrahSyncArch) {
    case 1:
        return nieaktywny == 1 ? 1 : -1;
    case 2:
        return nieaktywny;
    default:
        return -1;
    }
}

// Fills the record from one contractor row in two steps: first Optima's columns as they stand,
// then the values derived from them. IdCentrali is not set here; the caller does that. A null
// operatorzy is allowed and only means that no operator guardian is looked up.
void KonwertujKontrahenta(const odbc::Statement& q, odbc::Statement* operatorzy,
                          const TOpcjeGImp& o, DateTime teraz, TKontrahentRec& k) {
    auto tekst = [&](const char* kolumna) { return q.field(kolumna).asString(); };
    auto liczba = [&](const char* kolumna) { return q.field(kolumna).asInt(); };

    k.IdKontrahentZew = tekst("Knt_KntId");
    k.SkrotNazwy = tekst("Knt_Kod");
    // Derived from the whole code, before the inputs cut it to 50 and 30 characters.
    k.FaktKlucz = KluczFaktur(k.SkrotNazwy);

    k.Grupa = tekst("Knt_Grupa");
    k.PelnaNazwa = tekst("Nazwa");
    // Saved before PelnaNazwa is trimmed and upper-cased, because NazwaSkrocona measures and
    // quotes the name as Optima has it.
    k.NazwaOptimy = k.PelnaNazwa;
    k.Ulica = tekst("Knt_Ulica");
    k.AdresDom = tekst("Knt_NrDomu");
    k.AdresMieszkanie = tekst("Knt_NrLokalu");
    k.MiastoZrodlo = tekst("Knt_Miasto");
    k.KodPocztowy = tekst("Knt_KodPocztowy");
    k.Poczta = tekst("Knt_Poczta");
    k.Kraj = tekst("Knt_Kraj");
    k.Wojewodztwo = tekst("Knt_Wojewodztwo");
    k.Powiat = tekst("Knt_Powiat");
    k.Gmina = tekst("Knt_Gmina");
    k.PelnyNrNip = tekst("PelnyNrNip");
    k.NrNip = tekst("Knt_Nip");
    k.Regon = tekst("Knt_Regon");
    k.Pesel = tekst("Knt_Pesel");
    k.Adres2 = tekst("Knt_Adres2");
    k.Telefon1 = tekst("Knt_Telefon1");
    k.Telefon2 = tekst("Knt_Telefon2");
    k.Fax = tekst("Knt_Fax");
    k.Email = tekst("Knt_Email");
    k.Www = tekst("Knt_URL");
    k.KrajISO = tekst("Knt_KrajISO");
    k.Opis = tekst("Knt_Opis");

    k.LimitWartosc = q.field("Knt_LimitKredytu").asFloat();
    // The statement has already turned the sign, so a discount stored as -5 arrives here as 5.
    k.RabatProc = q.field("Rab_Rabat").asFloat();
    k.GrupaCenowa = GrupaCenowa(liczba("Knt_Ceny"), o);

    // An employee guardian comes with the statement; an operator guardian is looked up in the
    // configuration database's operators, when the run has them.
    k.ExxLogin = tekst("PRA_Kod");
    // The statement joins employees only for guardian type 3, so for type 8 PRA_Kod comes as an
    // empty string. The login then stays empty when the operators are not available or hold no
    // such number.
    if (o.JestSciezka && operatorzy && liczba("Knt_OpiekunTyp") == 8 &&
        operatorzy->locate("Ope_OpeID", Value(liczba("Knt_OpiekunId"))))
        k.ExxLogin = operatorzy->field("Ope_Kod").asString();

    k.Manager.clear();
    k.Status.clear();
    k.ZrodloKontaktu.clear();
    k.IdFormyPlatnosci = FormaPlatnosci(liczba("FPl_Typ"));
    k.TerminPlatnosci = liczba("Knt_Termin");

    k.PelnaNazwa = upperText(trim(k.PelnaNazwa));
    // Starts again from the description on each row. The words added below would otherwise pile up
    // from one contractor to the next, as the record is reused.
    k.Uwagi = k.Opis;
    // The prefixed number is preferred, for example "PL 1234567890"; the plain one is used only
    // when the prefixed one is empty.
    k.Nip = k.PelnyNrNip.empty() ? k.NrNip : k.PelnyNrNip;
    k.Firma = 1;
    // The caller's clock reading, so the entry date is the time of the import and not a date from
    // Optima.
    k.DataWpisu = teraz;
    k.Adres = k.Ulica;
    k.Miasto = upperText(k.MiastoZrodlo);

    // A correspondence address counts only with a street or house number and a postal code;
    // otherwise the main address serves for both.
    std::string korUlica = tekst("Knt_KorUlica");
    std::string korNrDomu = tekst("Knt_KorNrDomu");
    std::string korKod = tekst("Knt_KorKodPocztowy");
    // Blanks do not count: the street and house number are joined before trimming, so either one
    // is enough. A house number "5" with code "00-001" passes; a street without a code does not,
    // and then the whole block is taken from the main address, never a mixture.
    if (!trim(korUlica + korNrDomu).empty() && !trim(korKod).empty()) {
        k.AdresKor = korUlica;
        k.AdresDomKor = korNrDomu;
        k.AdresMieszkanieKor = tekst("Knt_KorNrLokalu");
        k.KodPocztowyKor = korKod;
        std::string korPoczta = tekst("Knt_KorPoczta");
        // The post office takes precedence over the city, because the letter goes to the post
        // office's town. Only a blank post office lets the city through.
        k.MiastoKor = upperText(trim(korPoczta).empty() ? tekst("Knt_KorMiasto") : korPoczta);
        k.KrajKor = tekst("Knt_KorKraj");
    } else {
        // WojewodztwoKor is filled in this branch only. With a separate correspondence address it
        // stays empty, as WyczyscKontrahenta left it, so the main address's province is not
        // attached to another place.
        k.AdresKor = k.Adres;
        k.AdresDomKor = k.AdresDom;
        k.AdresMieszkanieKor = k.AdresMieszkanie;
        k.KodPocztowyKor = k.KodPocztowy;
        // Same precedence as above, which means the two cities can differ even for one address:
        // Miasto "Zalesie" with Poczta "Piaseczno" sends AMIASTO "ZALESIE" and AMIASTOKOR
        // "PIASECZNO".
        k.MiastoKor = upperText(trim(k.Poczta).empty() ? k.Miasto : k.Poczta);
        k.KrajKor = k.Kraj;
        k.WojewodztwoKor = k.Wojewodztwo;
    }

    // Optima's contractor group becomes Nemro's contractor type, without the surrounding blanks.
    k.TypKontrahenta = trim(k.Grupa);

    // The kinds of the contractor go into the notes as words; Nemro has no fields for them.
    if (liczba("Knt_Rodzaj_Dostawca") == 1) k.Uwagi = joinWord(k.Uwagi, "dostawca", "\r\n");
    // Only the supplier word asks for a new line; the others follow after a comma. A description
    // "VIP" of a supplier who is also a partner becomes "VIP", a line break, then "dostawca,
    // partner".
    if (liczba("Knt_Rodzaj_Konkurencja") == 1) k.Uwagi = joinWord(k.Uwagi, "konkurencja", ", ");
    if (liczba("Knt_Rodzaj_Partner") == 1) k.Uwagi = joinWord(k.Uwagi, "partner", ", ");
    if (liczba("Knt_Rodzaj_Potencjalny") == 1) k.Uwagi = joinWord(k.Uwagi, "potencjalny", ", ");

    // Optima's row has no source for these three, so they are sent empty.
    k.Kierunek.clear();
    k.TelefonKomorkowy.clear();
    k.Skype.clear();
}

// Applied to the tax number before it is cut to 20 characters, so an apostrophe does not use up
// one of them.
std::string BezApostrofow(std::string s) {
    std::erase(s, '\'');
    return s;
}

// The inputs of SP_IMPORTUJKONTRAHENTA, by name in their declared order.
std::vector<TWejscie> WejsciaKontrahenta(int idSystemu, const TOpcjeGImp& o,
                                         const TKontrahentRec& k) {
    // Limits a text to the length of its input. The notes are passed without it and go out whole,
    // including the words added by the conversion.
    auto t = [](const std::string& s, size_t n) { return Value(cutChars(s, n)); };
    auto flaga = [](bool b) { return Value(b ? 1 : 0); };
    // The order must stay that of the procedure's parameters. Most values come from the record and
    // the switches from the run's options. One switch depends on both: AOPCJE_SZUKACFAKTKLUCZ is
    // forced to 0 when FaktKlucz is -1, since otherwise contractors without a numeric code could
    // be matched to each other by that shared -1.
    return {
        {"AIDSYSTEM", Value(idSystemu)},
        {"AIDKONTRAHENTZEW", t(k.IdKontrahentZew, 100)},
        {"AIDTABELIKONTRAHENT", Value(25)},
        {"AIDTABELIKONTRAHENTZEW", Value(25)},
        {"ANUMERDOKZEW", t(k.SkrotNazwy, 50)},
        {"AWERSJAZRODLA", Value(o.WersjaZrodla)},
        {"AIDOPERATORA", Value(o.IdOperatora)},
        {"ASKROTNAZWY", t(k.SkrotNazwy, 30)},
        {"APELNANAZWA", t(k.PelnaNazwa, 250)},
        {"ANIP", t(BezApostrofow(k.Nip), 20)},
        {"AREGON", t(k.Regon, 13)},
        {"ADATAWPISU", Value::dateTime(k.DataWpisu)},
        {"AUWAGI", Value(k.Uwagi)},
        {"AFIRMA", Value(k.Firma)},
        {"AIDCENTRALI", Value(k.IdCentrali)},
        {"AIDODDZIALU", Value(o.IdOddzialu)},
        {"AADRES", t(k.Adres, 250)},
        {"AMIASTO", t(k.Miasto, 80)},
        {"AKODPOCZTOWY", t(k.KodPocztowy, 10)},
        {"AADRESDOM", t(k.AdresDom, 10)},
        {"AADRESMIESZKANIE", t(k.AdresMieszkanie, 10)},
        {"AWOJEWODZTWO", t(k.Wojewodztwo, 80)},
        {"AKRAJ", t(k.Kraj, 80)},
        {"AADRESKOR", t(k.AdresKor, 250)},
        {"AMIASTOKOR", t(k.MiastoKor, 80)},
        {"AKODPOCZTOWYKOR", t(k.KodPocztowyKor, 10)},
        {"AADRESDOMKOR", t(k.AdresDomKor, 10)},
        {"AADRESMIESZKANIEKOR", t(k.AdresMieszkanieKor, 10)},
        {"AWOJEWODZTWOKOR", t(k.WojewodztwoKor, 80)},
        {"AKRAJKOR", t(k.KrajKor, 80)},
        {"ATYPKONTRAHENTA", t(k.TypKontrahenta, 80)},
        {"AUSUNIETY", Value(0)},
        {"ATELEFON1", t(k.Telefon1, 20)},
        {"ATELEFON2", t(k.Telefon2, 20)},
        {"AFAX", t(k.Fax, 20)},
        {"AEMAIL", t(k.Email, 80)},
        {"AWWW", t(k.Www, 250)},
        {"ASKYPE", t(k.Skype, 32)},
        {"ANRDEALERSKI", Value("")},
        {"AEXXLOGIN", t(k.ExxLogin, 30)},
        {"AIDZRODLOKONTAKTU", Value(-1)},
        {"AGRUPACENOWA", Value(k.GrupaCenowa)},
        {"AKIERUNEK", t(k.Kierunek, 6)},
        {"AIDPOLECAJACEGO", Value(-1)},
        {"ATELEFONKOMORKOWY", t(k.TelefonKomorkowy, 20)},
        {"ALIMITWARTOSC", Value(k.LimitWartosc)},
        {"AODSETKIPROCENT", Value(0.0)},
        {"AIDGRUPAMANAGEROW", Value(-1)},
        {"AIDFORMYPLATNOSCI", Value(k.IdFormyPlatnosci)},
        {"ATERMINPLATNOSCI", Value(k.TerminPlatnosci)},
        {"AIDPODGRUPY", Value(-1)},
        {"AFAKTKLUCZ", Value(k.FaktKlucz)},
        {"AOPCJE_KONTRAHENCIWSZYSTKIEDANE", flaga(o.KontrahenciWszystkieDane)},
        {"AOPCJE_KONTRAHENCIDANETELEADR", flaga(o.KontrahenciDaneTeleAdresowe)},
        {"AOPCJE_KONTRAHENCILIMITKREDYTU", flaga(o.KontrahenciLimitKredytu)},
        {"AOPCJE_KONTRAHENCIMANAGER", flaga(o.KontrahenciManager)},
        {"AOPCJE_KONTRAHENCINIPREGON", flaga(o.KontrahenciNIPREGON)},
        {"AOPCJE_KONTRAHENCIODDZIALY", Value(0)},
        {"AOPCJE_SZUKACNIPSKROT", Value(o.SZUKACNIPSKROT)},
        {"AOPCJE_SZUKACNIP", Value(o.SZUKACNIP)},
        {"AOPCJE_SZUKACSKROT", Value(o.SZUKACSKROT)},
        {"AOPCJE_SZUKACNAZWA", Value(o.SZUKACNAZWA)},
        {"AOPCJE_SZUKACFAKTKLUCZ", Value(k.FaktKlucz == -1 ? 0 : o.SZUKACFAKTKLUCZ)},
        {"AOPCJE_NIEDODAJNOWEGO", Value(o.NIEDODAJNOWEGO)},
        {"AMANAGER", t(k.Manager, 121)},
        {"ASTATUS", t(k.Status, 80)},
        {"AZRODLOKONTAKTU", t(k.ZrodloKontaktu, 80)},
        {"AOPCJE_AKTUALIZACJI", Value(o.OpcjeAktualizacji)},
        {"APODGRUPA", t(k.PodGrupa, 80)},
        {"ARABATPROC", Value(k.RabatProc)},
    };
}

} // namespace

namespace {

// Positions in the counter array, with the last entry giving its size. They are not the OAKCJA
// codes: code 4 counts under kStarych at position 1, code 6 under kTenSamSkrot at position 4.
enum LicznikKontrahentow {
    kNowych,
    kStarych,
    kZaktualizowanych,
    kZaDuzo,
    kTenSamSkrot,
    kLicznikowKontrahentow
};

// A name longer than Nemro's field arrives cut; the user is told which contractor it was.
std::string NazwaSkrocona(const TKontrahentRec& k, const TOdpowiedz&) {
    // Exactly 250 characters still fit and give an empty text, which stands for no message; from
    // 251 on the first 150 are quoted so that the user can recognise the name.
    if (lengthChars(k.NazwaOptimy) <= 250) return {};
    return "Nazwa kontrahenta: " + k.SkrotNazwy + "\r\n" + cutChars(k.NazwaOptimy, 150) +
           "... została skrócona do 250 znaków";
}

// For each OAKCJA code: the counter, the log line and the message for the user. Codes 0 and 1
// wrote the name, so they check for shortening; code 4 does not. Codes 5, 6 and 7 are refusals and
// name the contractor. Code 7 has -1 in place of a counter, so it is absent from the summary.
const TWynik<TKontrahentRec> kWynikiKontrahenta[] = {
    {0, kNowych,
     [](const TKontrahentRec& k, const TOdpowiedz& o) {
         return fmt::format("DOD: {} ({})", k.PelnaNazwa, o.Id);
     },
     NazwaSkrocona},
    {1, kZaktualizowanych,
     [](const TKontrahentRec& k, const TOdpowiedz& o) {
         return fmt::format("AKT: {} ({})", k.PelnaNazwa, o.Id);
     },
     NazwaSkrocona},
    {4, kStarych,
     [](const TKontrahentRec& k, const TOdpowiedz& o) {
         return fmt::format("STA: {} ({})", k.PelnaNazwa, o.Id);
     },
     nullptr},
    {5, kZaDuzo, [](const TKontrahentRec& k, const TOdpowiedz&) { return "BLD: " + k.PelnaNazwa; },
     [](const TKontrahentRec& k, const TOdpowiedz&) {
         return "Odpowiada za dużo rekordów (Id/Nazwa/Kod/NIP): " + k.IdKontrahentZew + "/" +
                k.PelnaNazwa + "/" + k.SkrotNazwy + "/" + k.PelnyNrNip;
     }},
    {6, kTenSamSkrot,
     [](const TKontrahentRec& k, const TOdpowiedz&) {
         return "SKR: " + k.PelnaNazwa + k.SkrotNazwy;
     },
     [](const TKontrahentRec& k, const TOdpowiedz&) {
         return "Inny kontrahent ma ten sam skrót (Id/Kod/Nazwa/NIP): " + k.IdKontrahentZew + "/" +
                k.SkrotNazwy + "/" + k.PelnaNazwa + "/" + k.PelnyNrNip;
     }},
    {7, -1,
     [](const TKontrahentRec& k, const TOdpowiedz&) {
         return "BLD: " + k.PelnaNazwa + k.SkrotNazwy;
     },
     [](const TKontrahentRec& k, const TOdpowiedz&) {
         return "Opcje nie pozwalają na dodanie kontrahenta " + k.PelnaNazwa + " " + k.SkrotNazwy;
     }},
};

// All contractors in pages after the last identifier, or the one a document stage needs.
class TEtapKontrahentow : public TEtapRekordow<TKontrahentRec> {
public:
    // An idKntOptima of -1 selects the full pass, any other value that one contractor. IBSPKH
    // already carries its procedure's name, unlike the general procedure object that the contact
    // persons stage has to name first.
    TEtapKontrahentow(TEtapy& e, int idKntOptima)
        : TEtapRekordow(e.w, OpisEtapu(Krok::Kontrahenci), e.w.dmZem.IBSPKH, kWyjscieKontrahenta,
                        "OAKCJA", true),
          e_(e), idKntOptima_(idKntOptima) {
        Transakcja = {TTransakcja::PrzezWierszZatwierdzanaNaKoncu, kEtykieta};
        Wyglad.Wciecie = "  ";
        // The page size by which PelnaStrona tells a full page from the last one.
        Strony.WierszyNaStrone = kWierszyNaStrone;
        Licznikow = kLicznikowKontrahentow;
    }
    // The Nemro identifier from the latest accepted reply, or -1 if none was accepted. It is
    // meaningful for a single contractor; after a full pass it is merely the last one.
    int Wynik() const { return wynik_; }

private:
    bool pelny() const { return idKntOptima_ == -1; }

    // Prepares what the rows need: the operators must be open before KonwertujKontrahenta searches
    // them, and tekst_ must be built before ustaw compares with it.
    void PrzedStronami() override {
        if (w.opcje.JestSciezka && w.ZapytanieOperatorzy) {
            w.ZapytanieOperatorzy->close();
            w.ZapytanieOperatorzy->setSql(kZapytanieOperatorow);
            w.ZapytanieOperatorzy->open();
        }
        tekst_ = SqlKontrahentow(pelny());
    }

    // The statement is created on first use and kept by TEtapy, so it outlives this stage object.
    // Document stages ask for contractors one at a time, and each request then reuses it.
    odbc::Statement& Zapytanie() override {
        if (!e_.Kontrahenci.Zapytanie)
            e_.Kontrahenci.Zapytanie = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.Kontrahenci.Zapytanie;
    }

    bool UstawStrone(odbc::Statement& q) override {
        // The same parameter has two meanings: in a full pass it is the identifier to continue
        // after, starting at 0, and for a single contractor it is the identifier itself.
        ustaw(q, pelny() ? kursor_ : idKntOptima_);
        return true;
    }

    bool NastepnaStrona(odbc::Statement& strona, odbc::Statement& nastepna) override {
        // A page that is not full is the last, so no further statement is run for it.
        if (!PelnaStrona(strona)) return false;
        // Taken from the page's last row, not from kursor_, so the next page does not depend on
        // how far Wiersz has got. If the last row is contractor 480, the next page starts with the
        // first identifier above 480.
        ustaw(nastepna, PoleOstatniegoWiersza(strona, "Knt_KntId").asInt());
        return true;
    }

    void ustaw(odbc::Statement& q, int odKontrahenta) {
        // The kept statement may hold the text of the other kind of run, so the text is compared
        // and replaced only when it differs. This relies on SqlKontrahentow returning trimmed
        // text; untrimmed, the two would never be equal.
        if (trim(q.sql()) != tekst_) q.setSql(tekst_);
        q.setParam("ID", odKontrahenta);
    }

    // The record is moved out, partly reset and put back, so what the conversion does not
    // overwrite has to be reset in WyczyscKontrahenta.
    void PrzedWierszem() override { k_ = WyczyscKontrahenta(std::move(k_), w.opcje); }

    bool Wiersz(const odbc::Statement& q) override {
        KonwertujKontrahenta(q, w.ZapytanieOperatorzy.get(), w.opcje, w.zegar(), k_);
        // Set after the conversion and before the inputs are built, since it replaces the -1 put
        // there by the reset and is sent as AIDCENTRALI.
        k_.IdCentrali =
            ZnacznikArchiwum(w.opcje.KontrahSyncArch, q.field("Knt_Nieaktywny").asInt());
        Wiersze.Wyslij(WejsciaKontrahenta(kSystemOptima, w.opcje, k_), k_);
        // Moved forward only once the row has been handed over. If converting or sending throws,
        // the cursor still stands at the row before.
        kursor_ = q.field("Knt_KntId").asInt();
        return true;
    }

    void Wynik(const TKontrahentRec& k, const TOdpowiedz* odp) override {
        ObsluzWynik<TKontrahentRec>(w, kWynikiKontrahenta, stat.LicznikiStrony, k, *odp);
        // These three codes mean that the contractor exists in Nemro: added, updated or found
        // unchanged. The refusals 5, 6 and 7 leave wynik_ as it was, which is -1 for a single
        // contractor, and put nothing into the cache.
        if (odp->Akcja == 0 || odp->Akcja == 1 || odp->Akcja == 4) {
            wynik_ = odp->Id;
            // Later document stages find the contractor by this entry instead of importing it
            // again. An identifier that is not positive is kept out, so the cache never answers
            // with one.
            if (odp->Id > 0) w.Cache.DodajTekst(kRodzajKontrahentow, k.IdKontrahentZew, odp->Id);
        }
    }

    void PoStronie(const TStatystykaEtapu& s) override {
        // Reports the speed of the page just finished, unless it took no measurable time.
        if (s.CzasStrony != 0)
            w.Loguj(fmt::format("    {} kontrahentów/s",
                                Tempo(s.WierszyStrony, s.CzasStrony, Zaokraglenie::OdZera)));
    }

    void Podsumowanie(const TStatystykaEtapu& s) override {
        const auto& l = s.Liczniki;
        w.Loguj(fmt::format("Nowych: {}, starych: {}, zaktualizowanych: {}, błędnych, za "
                            "dużo rekordów odpowiadających: {}, błędnych, inny kontrahent "
                            "ma ten sam skrót: {}",
                            l[kNowych], l[kStarych], l[kZaktualizowanych], l[kZaDuzo],
                            l[kTenSamSkrot]));
        // The rate follows the last page's time: a last page read in no time gives no rate.
        if (s.CzasStrony != 0)
            w.Loguj(
                fmt::format(" {} kontrahentów/s", Tempo(s.Wierszy, s.Czas, Zaokraglenie::OdZera)));
        // The pass has added its contractors one by one in the order of the replies; the cache is
        // put in order once at the end, not after each of them.
        w.Cache.Sortuj(kRodzajKontrahentow, true);
    }

    TBlad PrzyBledzie(const TKontrahentRec* r) override {
        // Prefers the record of the call that failed, as it may be an earlier row than the one in
        // k_. An error before sending has no such record, and then k_ is the contractor concerned.
        const TKontrahentRec& k = r ? *r : k_;
        TBlad b;
        b.Wiersz = TBlad::TWierszOptimy{k.IdKontrahentZew, k.SkrotNazwy};
        return b;
    }

    TEtapy& e_;
    int idKntOptima_;
    std::string tekst_;
    // Starting at 0 lets the first page take every positive identifier.
    int kursor_ = 0;
    // Stays -1 until a reply with code 0, 1 or 4 arrives, which tells the caller that the
    // contractor could not be brought in.
    int wynik_ = -1;
    TKontrahentRec k_;
};

} // namespace

// Builds the contractors statement; the two kinds of run differ only in the last lines, so both
// give the same columns. In the name, a NULL second or third part also swallows its leading space:
// "ABC", NULL, "Sp. z o.o." gives "ABC Sp. z o.o.".
std::string SqlKontrahentow(bool pelnyPrzebieg) {
    std::vector<std::string> kolumny = {"CAST(Knt_Nazwa1 + ISNULL(' '+Knt_Nazwa2,'') + "
                                        "ISNULL(' '+Knt_Nazwa3,'') AS VARCHAR(352)) Nazwa",
                                        KolumnaTekstowa("Knt_Grupa", 20)};
    for (const char* k : {"Knt_Ulica", "Knt_Miasto", "Knt_Poczta", "Knt_Kraj", "Knt_KorUlica",
                          "Knt_KorMiasto", "Knt_KorPoczta", "Knt_KorKraj", "Knt_Wojewodztwo",
                          "Knt_Powiat", "Knt_Gmina", "Knt_Adres2"})
        kolumny.push_back(KolumnaTekstowa(k, 40));
    for (const char* k : {"Knt_NrDomu", "Knt_NrLokalu", "Knt_KorNrDomu", "Knt_KorNrLokalu"})
        kolumny.push_back(KolumnaTekstowa(k, 10));
    kolumny.push_back(KolumnaTekstowa("Knt_Pesel", 11));
    kolumny.push_back(KolumnaTekstowa("Knt_Email", 80));
    kolumny.push_back(KolumnaTekstowa("Knt_KrajISO", 9));
    kolumny.push_back(KolumnaTekstowa("Knt_Opis", 254));
    // LEN ignores trailing blanks, so a country of blanks only counts as missing and the number
    // comes without a prefix.
    kolumny.push_back("CASE WHEN LEN(Knt_NipKraj) > 0 THEN RTRIM(Knt_NipKraj)+' '+ "
                      "CAST(Knt_NipE AS VARCHAR(20)) ELSE CAST(Knt_NipE AS VARCHAR(20)) END "
                      "PelnyNrNip");
    kolumny.push_back(KolumnaTekstowa("Knt_Nip", 20));
    // The sign is turned here, so the reader gets a reduction as a positive percentage. A
    // contractor without a discount row still comes, as the join is an outer one.
    kolumny.push_back("-1 * R.Rab_Rabat Rab_Rabat");
    kolumny.push_back("ISNULL(PK.PRA_Kod, '') as PRA_Kod");
    kolumny.push_back("FP.FPl_Typ");
    for (const char* k : {"Knt_KntId",
                          "Knt_Kod",
                          "Knt_KodPocztowy",
                          "Knt_KorKodPocztowy",
                          "Knt_Regon",
                          "Knt_Telefon1",
                          "Knt_Telefon2",
                          "Knt_Fax",
                          "Knt_Nieaktywny",
                          "Knt_URL",
                          "Knt_OpiekunTyp",
                          "Knt_OpiekunId",
                          "Knt_Rodzaj_Dostawca",
                          "Knt_Rodzaj_Odbiorca",
                          "Knt_Rodzaj_Konkurencja",
                          "Knt_Rodzaj_Partner",
                          "Knt_Rodzaj_Potencjalny",
                          "Knt_LimitKredytu",
                          "Knt_Ceny",
                          "Knt_Termin",
                          "Knt_TS_Mod"})
        kolumny.push_back(k);

    // TOP limits a single result, so a larger table can be read completely only by asking again
    // with a higher :ID.
    std::string sql = "select TOP 10000\n";
    for (size_t i = 0; i < kolumny.size(); ++i)
        sql += "  " + kolumny[i] + (i + 1 < kolumny.size() ? ",\n" : "\n");
    sql += "FROM CDN.Kontrahenci K\n"
           "LEFT OUTER JOIN CDN.PracKod PK ON(PK.PRA_PraId = K.Knt_OpiekunId AND "
           "K.Knt_OpiekunTyp = 3)\n"
           "LEFT OUTER JOIN CDN.FormyPlatnosci FP ON(FP.FPl_FPlId = K.Knt_FplID)\n"
           "LEFT OUTER JOIN CDN.Rabaty R ON(R.Rab_PodmiotID = K.Knt_KntId AND R.Rab_Typ = 2 AND "
           "R.Rab_PodmiotTyp = 1)";
    // The sort is essential to the paging: only when rows rise by identifier is the last row's key
    // the highest one read. Without it a next page could skip contractors or repeat them. The
    // single form needs no sort, since it asks for one key.
    if (pelnyPrzebieg)
        sql += "\n WHERE K.Knt_KntId > :ID \n ORDER BY K.Knt_KntId";
    else
        sql += "\nWHERE K.Knt_KntId = :ID";
    return trim(sql);
}

// Returns the contractor's Nemro identifier, or -1 when there is none to give. The value -1 as
// argument asks for the full pass, and only that pass obeys the ImportKontrahentow option: a
// contractor needed by a document is imported even with the option off.
int TEtapy::ImportujKontrahentow(int IdKntOptima) {
    const bool pelny = IdKntOptima == -1;
    if (pelny && !w.opcje.ImportKontrahentow) return -1;
    if (!pelny) {
        // The calls that wait can only add contractors the cache does not know yet, so a
        // contractor found here is found after them too; only a miss needs them sent first, for
        // their outcomes fill the cache and the import must see what they wrote.
        int idNemro;
        if (w.Cache.Znajdz(kRodzajKontrahentow, IdKntOptima, idNemro)) return idNemro;
        OproznijPaczki();
        // Asked again because sending the waiting calls may just have brought this very contractor
        // in; importing it a second time would be wasted work.
        if (w.Cache.Znajdz(kRodzajKontrahentow, IdKntOptima, idNemro)) return idNemro;
    }
    // A new stage object for each request, so its result starts at -1 and cannot show the
    // identifier of an earlier contractor.
    TEtapKontrahentow etap(*this, IdKntOptima);
    if (pelny)
        etap.Wykonaj();
    else
        etap.ImportujNaMiejscu();
    return etap.Wynik();
}

// The table's entry for the full pass. The returned identifier is of no use there and is dropped.
void WykonajKontrahenci(TEtapy& e) {
    e.ImportujKontrahentow(-1);
}

// Describes the stage by the builders it runs on, so a changed column or input shows up here too.
// The record goes through WyczyscKontrahenta so that AIDCENTRALI has the neutral -1 and not the
// field's default 0.
std::optional<TKontraktEtapu> KontraktKontrahenci(const TKontekstKontraktu& c) {
    TKontraktEtapu k{"contractors", {}, {}, {}};
    k.Procedury.push_back({c.Dm.IBSPKH.procName(),
                           WejsciaKontrahenta(kSystemOptima, c.O, WyczyscKontrahenta({}, c.O)),
                           {kWyjscieKontrahenta, "OAKCJA"}});
    // The pass and the single contractor imported on the spot for a document stage.
    for (bool pelny : {true, false})
        k.ZapytaniaOptimy.push_back({SqlKontrahentow(pelny), {{"ID", 0}}, kKolumnyKontrahentow});
    // The operators statement is part of the contract only under the same option that makes
    // PrzedStronami open it.
    if (c.O.JestSciezka)
        k.ZapytaniaOptimy.push_back({kZapytanieOperatorow, {}, kKolumnyOperatorowKonf, true});
    return k;
}

} // namespace zem
