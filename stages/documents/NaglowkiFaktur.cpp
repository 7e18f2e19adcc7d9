// The invoice headers stage: Optima's trade documents (invoices, and receipts when Nemro has a
// default contractor for them) into Nemro through SP_IMPORTUJFAKHEAD, in pages. It leaves the
// invoice mapping, the highest document id, the default contractor of receipts and the
// payment totals for the later invoice stages.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/Etap.h"
#include "engine/THOptimaImpU.h"
#include "nemro/DataModuleZem.h"
#include "nemro/uQorTransaction.h"
#include "platform/base/Error.h"
#include "platform/base/Text.h"
#include "stages/Etapy.h"
#include "stages/Kontrakt.h"
#include "stages/Numery.h"
#include "stages/TabelaEtapow.h"
#include "stages/documents/Faktury.h"

namespace zem {

// Chooses the document types to read: 301 and 302 in every run, 305 with receipts, 320 by option.
// With receipts and the option on, the result is "( 301, 302, 305, 320 )".
std::string ListaTypowDokumentow(bool zParagonami, int opcjeImportu) {
    std::string lista = joinWord("", "301", ", ");
    lista = joinWord(lista, "302", ", ");
    if (zParagonami) lista = joinWord(lista, "305", ", ");
    // Tests a single bit, worth 1048576, so the other import options have no influence on it.
    if (opcjeImportu & (1 << 20)) lista = joinWord(lista, "320", ", ");
    return "( " + lista + " )";
}

// The types SqlNaglowkow reads whether or not TrN_FaId is filled. 320 stands here even when the
// option leaves it out, because the chosen type list has then already excluded it.
std::string ListaTypowFaktur() {
    return std::string("(") + "301" + ", " + "302" + ", " + "320" + " )";
}

// Keeps three cases apart: no warehouse object means no filter at all, an empty one means no
// document may match, and otherwise the ids themselves are returned.
std::optional<std::string> FiltrMagazynow(const TMagazyny* magazyny) {
    if (!magazyny) return std::nullopt;
    // IN (NULL) is valid SQL that is true for no row, whereas an empty pair of brackets would be a
    // syntax error.
    if (magazyny->Liczba() == 0) return std::string("NULL");
    return magazyny->ListaId();
}

// The flat follows a slash only when there is a house number: "Polna", "5", "3" gives "Polna 5/3",
// and without the house number it gives "Polna 3".
std::string PolaczAdres(std::string_view ulica, std::string_view nrDomu,
                        std::string_view nrLokalu) {
    std::string adres = trim(ulica);
    std::string dom = trim(nrDomu);
    std::string lokal = trim(nrLokalu);
    if (!dom.empty()) adres += " " + dom;
    if (!lokal.empty()) adres += (dom.empty() ? " " : "/") + lokal;
    return adres;
}

namespace {

// Digits of a fixed-point text grouped by three with "." and the decimal point written ",".
std::string ZSeparatorami(const std::string& staly) {
    std::string znak, calosc = staly, ulamek;
    // The sign is set aside so that it is not counted as a digit; otherwise -123 would become
    // "-.123".
    if (!calosc.empty() && calosc[0] == '-') {
        znak = "-";
        calosc.erase(0, 1);
    }
    if (auto kropka = calosc.find('.'); kropka != std::string::npos) {
        ulamek = "," + calosc.substr(kropka + 1);
        calosc.erase(kropka);
    }
    std::string grupy;
    for (size_t i = 0; i < calosc.size(); ++i) {
        // A separator goes before a digit when the number of digits left is a multiple of three:
        // 1234567 is split with 6 and with 3 left, giving 1.234.567. The test on i keeps 123 from
        // starting with one.
        if (i > 0 && (calosc.size() - i) % 3 == 0) grupy += '.';
        grupy += calosc[i];
    }
    return znak + grupy + ulamek;
}

} // namespace

// Formats a number in two roundings, first to precyzja significant digits and then to miejsc
// decimal places. With 5 and 2, 12.3456 becomes 12.346 and then "12,35". A number too large for
// the precision is written plainly, without grouping.
std::string FormatLiczby(double v, int precyzja, int miejsc) {
    // Infinity and NaN cannot go through the digit handling below.
    if (!std::isfinite(v)) return floatToStr(v);
    // Rounded to the precision first, as the original number format did.
    double zaokraglona = std::stod(fmt::format("{:.{}e}", v, precyzja - 1));
    // More integer digits than the precision allows: with 5, 123456 rounds to 123460, whose
    // logarithm has the floor 5, so it is written plainly, while 12345 gives 4 and is grouped.
    // Zero is tested first because it has no logarithm.
    if (zaokraglona != 0 && std::floor(std::log10(std::fabs(zaokraglona))) >= precyzja)
        return floatToStr(zaokraglona);
    std::string tekst = fmt::format("{:.{}f}", zaokraglona, miejsc);
    // A small negative number can round to "-0.00"; a text made only of zeros loses its sign.
    if (tekst.find_first_not_of("-0.") == std::string::npos && tekst[0] == '-') tekst.erase(0, 1);
    return ZSeparatorami(tekst);
}

// 1234.5 gives "1.234,50 zł".
std::string FormatKwoty(double v) {
    return FormatLiczby(v, 18, 2) + " zł";
}

// Joins the parts that apply, always ending with the currency. A discount of 5 on a buffered
// document of kind 302009 in PLN gives "BUFOR Rabat 5,00 % Faktura końcowa do ProForma Waluta:
// PLN"; with none of these it is just "Waluta: PLN".
std::string OpisRabatu(double rabat, int rodzaj, int bufor, std::string_view waluta) {
    std::string opis;
    // A negative discount is left out of the text, although KonwertujNaglowek still works out its
    // amount.
    if (rabat > 0) opis = "Rabat " + FormatLiczby(rabat, 5, 2) + " %";
    if (rodzaj == 302009) opis += " Faktura końcowa do ProForma";
    if (bufor == 1) opis = trim("BUFOR " + opis);
    // The trim removes the space left in front when no earlier part applied.
    return trim(opis + " Waluta: " + std::string(waluta));
}

namespace {

// One document header on its way to Nemro. The lengths of Nemro's parameters apply only when
// the record is put into them.
struct TFakHead {
    int IdMagazynu = -1;
    std::string IdKontrahentZew;
    int IdKontrahenta = -1;
    // Kept at this value for a party type that KonwertujNaglowek does not list.
    int IdTabeliKontrahentZew = 25;
    // Optima's document id as text. It is the key for the settlement totals, the paging cursor and
    // the invoice mapping.
    std::string IdFakturyZew;
    std::string NumerDokZew;
    std::string IdFakturyKorZew;
    int IdFakturyKor = -1;
    std::string NumerStrKor;
    std::string Sprzedawca;
    std::string IdOdbiorcyZew;
    int IdOdbiorcy = -1;
    std::string Odbiorca;
    int IdTypu = 0;
    int Numer = 0;
    int IdSufix = -1;
    int IdEtapu = -1;
    // Also an index into kFormyPlatnosci, so it must stay within that array once a payment form is
    // being looked up.
    int IdPlatnosci = -1;
    int Anulowany = 0;
    std::string NumerStr;
    std::string Sufix;
    std::string Nazwa;
    std::string Nip;
    std::string Kod;
    std::string Adres;
    std::string Miasto;
    std::string Panstwo;
    std::string Platnosc;
    std::string Dokument;
    std::string PodUlica;
    std::string PodNrDomu;
    std::string PodNrLokalu;
    int IdRodzaj = 0;
    // The value before the discount; together with RabatNetto it makes up the document's net
    // total.
    double Netto = 0;
    double Vat = 0;
    double Wplata = 0;
    double Zaokragl = 0;
    double WartOpakWyd = 0;
    double WartOpakZwr = 0;
    DateTime DataDokumentu = 0;
    DateTime DataSprzedazy = 0;
    DateTime TerminZaplaty = 0;
    DateTime DataWpisu = 0;
    // Negative when the discount lowers the price.
    double RabatNetto = 0;
    double RabatVat = 0;
    std::string RabatOpis;
    // The numeric form of the document id, from which the run's highest invoice id is taken.
    int ExxId = -1;
    int Status = -1;
    int Sync = 1;
    std::string ExxLogin;
    std::string FakturaOpis;
    std::string OdbiorcaNazwa;
    std::string OdbiorcaAdres;
    std::string OdbiorcaKod;
    std::string OdbiorcaMiasto;
    std::string NumerKSeF;
};

// The position is the payment id sent to Nemro, so entries must not be reordered. The empty entry
// at 0 serves documents whose payment form is unknown.
const char* const kFormyPlatnosci[] = {"",     "Gotówka", "Czek",       "Przelew",    "Kredyt",
                                       "Inne", "Karta",   "Kompensata", "Przedpłata", "Pobranie"};

// Applied to the tax number before it is cut to 20 characters, so apostrophes do not use up any of
// that length.
std::string bezApostrofow(std::string tekst) {
    std::erase(tekst, '\'');
    return tekst;
}

constexpr const char* kWyjscieNaglowka = "OID";
// More than one contractor may share a short name; the stage takes the first row returned.
const char* const kSqlKontrahentaParagonow =
    "SELECT ID FROM KONTRAHENT WHERE SKROTNAZWY = :SKROTNAZWY AND ARC = 0 AND USUNIETY = 0";

// What the stage reads of the invoice headers statement's rows.
const TKolumny kKolumnyNaglowkow = {
    {"TrN_TrNID", TOdczyt::Liczba},         {"TrN_TypDokumentu", TOdczyt::Liczba},
    {"TrN_Rodzaj", TOdczyt::Liczba},        {"TrN_NumerNr", TOdczyt::Liczba},
    {"TrN_Bufor", TOdczyt::Liczba},         {"TrN_Anulowany", TOdczyt::Liczba},
    {"TrN_MagZrdId", TOdczyt::Liczba},      {"TrN_PodmiotTyp", TOdczyt::Liczba},
    {"TrN_OdbiorcaTyp", TOdczyt::Liczba},   {"TrN_DataDok", TOdczyt::Data},
    {"TrN_DataOpe", TOdczyt::Data},         {"TrN_Termin", TOdczyt::Data},
    {"TrN_RazemNetto", TOdczyt::Liczba},    {"TrN_RazemVAT", TOdczyt::Liczba},
    {"TrN_Rabat", TOdczyt::Liczba},         {"WartoscNettoPods", TOdczyt::Liczba},
    {"TrN_OpeZalID", TOdczyt::Dowolny},     {"FPl_Typ", TOdczyt::Dowolny},
    {"TrN_NumerPelny", TOdczyt::Tekst},     {"TrN_NumerObcy", TOdczyt::Tekst},
    {"TrN_ZwrId", TOdczyt::Tekst},          {"TrN_PodID", TOdczyt::Tekst},
    {"TrN_OdbID", TOdczyt::Tekst},          {"PodmiotNazwa", TOdczyt::Tekst},
    {"TrN_PodUlica", TOdczyt::Tekst},       {"TrN_PodNrDomu", TOdczyt::Tekst},
    {"TrN_PodNrLokalu", TOdczyt::Tekst},    {"TrN_PodMiasto", TOdczyt::Tekst},
    {"TrN_PodKraj", TOdczyt::Tekst},        {"TrN_PodKodPocztowy", TOdczyt::Tekst},
    {"PelnyNip", TOdczyt::Tekst},           {"OdbiorcaNazwa", TOdczyt::Tekst},
    {"OdbiorcaAdres", TOdczyt::Tekst},      {"TrN_OdbMiasto", TOdczyt::Tekst},
    {"TrN_OdbKodPocztowy", TOdczyt::Tekst}, {"TrN_Odebral", TOdczyt::Tekst},
    {"TrN_Opis", TOdczyt::Tekst},           {"Waluta", TOdczyt::Tekst},
    {"NUMERKSEF", TOdczyt::Tekst},
};

// Resets the whole record and sets all four dates to the given moment, so that none of them goes
// out as date zero unless the caller asks for it.
void WyczyscNaglowekFaktury(TFakHead& f, DateTime teraz) {
    // Fields that KonwertujNaglowek never sets, such as NumerStrKor and the two packaging values,
    // are sent with the defaults from the structure.
    f = TFakHead{};
    f.DataDokumentu = f.DataSprzedazy = f.TerminZaplaty = f.DataWpisu = teraz;
}

// The inputs of SP_IMPORTUJFAKHEAD, by name in their declared order.
std::vector<TWejscie> WejsciaNaglowka(int IdSystemu, const TOpcjeGImp& o, const TFakHead& f) {
    // Cutting to Nemro's lengths happens only here, so log lines still show the full name although
    // ANAZWA takes 50 characters of it. The contract builds its inputs through the same function.
    return {
        {"AIDSYSTEM", IdSystemu},
        {"AIDOPERATORA", static_cast<double>(o.IdOperatora)},
        {"AIDODDZIALU", static_cast<double>(o.IdOddzialu)},
        {"AIDTABELIKONTRAHENT", kTabelaKontrahentow},
        {"AIDTABELIKONTRAHENTZEW", f.IdTabeliKontrahentZew},
        {"AIDKONTRAHENTZEW", cutChars(f.IdKontrahentZew, 100)},
        {"AIDKONTRAHENTA", f.IdKontrahenta},
        {"AIDTABELIFAKTURY", kTabelaFaktur},
        {"AIDTABELIFAKTURYZEW", kTabelaFaktur},
        {"AIDFAKTURYZEW", cutChars(f.IdFakturyZew, 100)},
        {"ANUMERDOKZEW", cutChars(f.NumerDokZew, 50)},
        {"AWERSJAZRODLA", o.WersjaZrodla},
        {"AIDFAKTURYKORZEW", cutChars(f.IdFakturyKorZew, 100)},
        {"AIDRODZAJ", f.IdRodzaj},
        {"ASPRZEDAWCA", cutChars(f.Sprzedawca, 121)},
        {"AIDODBIORCYZEW", cutChars(f.IdOdbiorcyZew, 100)},
        {"AIDODBIORCY", f.IdOdbiorcy},
        {"AODBIORCA", upperText(cutChars(f.Odbiorca, 80))},
        {"AIDTYPU", f.IdTypu},
        {"ANUMER", f.Numer},
        {"AIDSUFIX", f.IdSufix},
        {"AIDETAPU", f.IdEtapu},
        {"AIDPLATNOSCI", f.IdPlatnosci},
        {"AANULOWANY", f.Anulowany},
        {"ASUFIX", cutChars(f.Sufix, 10)},
        {"ANAZWA", cutChars(f.Nazwa, 50)},
        {"ANIP", cutChars(bezApostrofow(f.Nip), 20)},
        {"AKOD", cutChars(f.Kod, 10)},
        {"ANUMER_STR", cutChars(f.NumerStr, 30)},
        {"APODULICA", cutChars(f.PodUlica, 250)},
        {"APODNRDOMU", cutChars(f.PodNrDomu, 10)},
        {"APODNRLOKALU", cutChars(f.PodNrLokalu, 10)},
        {"AADRES", upperText(cutChars(f.Adres, 250))},
        {"AMIASTO", cutChars(f.Miasto, 80)},
        {"APANSTWO", cutChars(f.Panstwo, 80)},
        {"APLATNOSC", cutChars(f.Platnosc, 80)},
        {"ADOKUMENT", cutChars(f.Dokument, 80)},
        {"ANETTO", f.Netto},
        {"AVAT", f.Vat},
        {"AWPLATA", f.Wplata},
        {"AZAOKRAGL", f.Zaokragl},
        {"ADATADOKUMENTU", Value::dateTime(f.DataDokumentu)},
        {"ADATASPRZEDAZY", Value::dateTime(f.DataSprzedazy)},
        {"ATERMINZAPLATY", Value::dateTime(f.TerminZaplaty)},
        {"ADATAWPISU", Value::dateTime(f.DataWpisu)},
        {"ARABATNETTO", f.RabatNetto},
        {"ARABATVAT", f.RabatVat},
        {"ARABATOPIS", cutChars(f.RabatOpis, 250)},
        {"AEXXID", f.ExxId},
        {"AEXXLOGIN", cutChars(f.ExxLogin, 30)},
        {"ASTATUS", f.Status},
        {"ASYNC", f.Sync},
        {"AFAKTURAOPIS", cutChars(f.FakturaOpis, 250)},
        {"AODBIORCANAZWA", upperText(cutChars(f.OdbiorcaNazwa, 250))},
        {"AODBIORCAADRES", upperText(cutChars(f.OdbiorcaAdres, 250))},
        {"AODBIORCAKOD", cutChars(f.OdbiorcaKod, 10)},
        {"AODBIORCAMIASTO", cutChars(f.OdbiorcaMiasto, 80)},
        {"AOPCJE_KONTRAHENCIWSZYSTKIEDANE", o.KontrahenciWszystkieDane ? 1 : 0},
        {"AOPCJE_KONTRAHENCIDANETELEADR", o.KontrahenciDaneTeleAdresowe ? 1 : 0},
        {"AOPCJE_KONTRAHENCILIMITKREDYTU", o.KontrahenciLimitKredytu ? 1 : 0},
        {"AOPCJE_KONTRAHENCIMANAGER", o.KontrahenciManager ? 1 : 0},
        {"AOPCJE_KONTRAHENCINIPREGON", o.KontrahenciNIPREGON ? 1 : 0},
        {"AOPCJE_KONTRAHENCIODDZIALY", 0},
        {"AOPCJE_SZUKACNIPSKROT", o.SZUKACNIPSKROT},
        {"AOPCJE_SZUKACNIP", o.SZUKACNIP},
        {"AOPCJE_SZUKACSKROT", o.SZUKACSKROT},
        {"AOPCJE_SZUKACNAZWA", o.SZUKACNAZWA},
        {"AOPCJE_FAKTURYOPERATORNAZWA", 0},
        {"AWARTOPAKWYD", f.WartOpakWyd},
        {"AWARTOPAKZWR", f.WartOpakZwr},
        {"AIDKONFIMPORT", o.IdKonfImport},
        {"AIDMAGAZYNU", f.IdMagazynu},
        {"AIDFAKTURYKOR", f.IdFakturyKor},
        {"ANUMERSTRKOR", cutChars(f.NumerStrKor, 30)},
        {"ANUMERKSEF", cutChars(f.NumerKSeF, 50)},
    };
}

} // namespace

// Settlement totals per document: a receipt's settlements count for the invoice it was turned
// into, and an amount with a direction takes its sign (reversed for type 301).
std::string SqlSumWplat() {
    // Selects the settlements in which the document's event stands on one side, L or P, of the
    // settlement row. The two letters pick the matching columns, so calling it with them swapped
    // covers the other side.
    auto wewnetrzny = [](char strona, char druga) {
        return std::vector<std::string>{
            "              SELECT ",
            "                ISNULL((SELECT TN1.TrN_FaId FROM CDN.TraNag TN1 WHERE "
            "TN1.TrN_TypDokumentu = " +
                std::string("305") +
                " AND TN1.TrN_TrNID = BZd_DokumentID ), BZ.BZd_DokumentID) AS BZd_DokumentID, ",
            "                (SELECT TrN_TypDokumentu FROM CDN.TraNag WHERE TrN_TrNID = "
            "BZd_DokumentID ) as  TrN_TypDokumentu, ",
            "                BZ.BZd_Kierunek, ",
            fmt::format("                BRK.BRK_KwotaSys{} as Kwota ", strona),
            "              FROM CDN.BnkZdarzenia BZ ",
            fmt::format("              INNER JOIN CDN.BnkRozKwoty BRK ON (BZ.BZd_BZdID = "
                        "BRK.BRK_{0}DokID AND BZ.BZd_TypDokumentuKB = BRK.BRK_{0}DokTyp) ",
                        strona),
            fmt::format("              LEFT JOIN CDN.BnkZapisy BZp ON (BRK.BRK_{0}DokID = "
                        "BZp.BZp_BZpID AND BRK.BRK_{0}DokTyp = BZp.BZp_TypDokumentuKB) ",
                        druga),
            "              WHERE BZd_DokumentTyp = 1",
        };
    };
    // The sign is worked out on each settlement before summing: 100 with direction 1 counts as
    // -100 for type 301 and as 100 for the other types, while a settlement without a direction is
    // added as it is.
    std::vector<std::string> linie = {
        "   SELECT BZd_DokumentID,",
        "    SUM(case when BZd_Kierunek is null then Kwota else ",
        "    BZd_Kierunek *  Kwota * case when TrN_TypDokumentu = 301 then -1 else 1 end ",
        "    end ) AS SUMAWPLAT ",
        "   FROM ( ",
    };
    for (auto& l : wewnetrzny('L', 'P')) linie.push_back(std::move(l));
    // UNION ALL keeps equal rows. A plain UNION would merge two settlements of the same document
    // and amount into one and lower the total.
    linie.push_back("              UNION ALL ");
    for (auto& l : wewnetrzny('P', 'L')) linie.push_back(std::move(l));
    linie.push_back("              ) A ");
    // Grouping comes after receipts have been given their invoice's id, so a receipt's settlements
    // and the invoice's own end up in one total.
    linie.push_back("   group by A.BZd_DokumentID ");
    std::string sql;
    for (const auto& l : linie) sql += l + "\n";
    return sql;
}

namespace {

// The start price of a line in the home currency: the three lines the statements repeat.
const char* const kCenaWPln[] = {
    "    case when TE.TrE_Waluta <> 'PLN' then ",
    "      case when TE.TrE_KursM <> 0.0 then Round(TE.TrE_Cena0 * TE.TrE_KursL/TE.TrE_KursM, 4) "
    "else TE.TrE_Cena0 end",
    "    else TE.TrE_Cena0 end ",
};

} // namespace

// Pages by document id: each page takes the first rows above :IdDokumentu in ascending order. The
// type list comes with its brackets and the warehouse list without them, and a missing warehouse
// list leaves that condition out.
std::string SqlNaglowkow(const std::string& typy, bool bufor,
                         const std::optional<std::string>& magazyny) {
    std::vector<std::string> linie = {
        " SELECT TOP " + std::to_string(kWierszyNaStrone),
        "   CAST(TrN_NumerPelny AS VARCHAR(30)) TrN_NumerPelny, ",
        "   CAST( ",
        "   TrN_PodNazwa1 + ISNULL(' '+TrN_PodNazwa2 , '') + ' ' +  ISNULL(' '+TrN_PodNazwa3, '') ",
        "   AS VARCHAR(250)) PodmiotNazwa, ",
        "   CAST(TrN_PodUlica AS VARCHAR(40)) TrN_PodUlica, ",
        "   CAST(TrN_PodNrDomu AS VARCHAR(10)) TrN_PodNrDomu, ",
        "   CAST(TrN_PodNrLokalu AS VARCHAR(10)) TrN_PodNrLokalu, ",
        "   CAST(TrN_PodMiasto AS VARCHAR(40)) TrN_PodMiasto, ",
        "   CAST(TrN_PodKraj AS VARCHAR(40)) TrN_PodKraj, ",
        "   CAST(TrN_OdbMiasto AS VARCHAR(40)) TrN_OdbMiasto, ",
        "   CAST( ",
        "   TrN_OdbNazwa1 + ISNULL(' '+TrN_OdbNazwa2 , '') + ' ' +  ISNULL(' '+TrN_OdbNazwa3, '') ",
        "   AS VARCHAR(250)) OdbiorcaNazwa, ",
        "   CAST(CASE WHEN TrN_OdbUlica <> '' THEN RTRIM(TrN_OdbUlica) + ' ' + TrN_OdbNrDomu ",
        "   ELSE RTRIM(TrN_OdbMiasto) + ' ' + TrN_OdbNrDomu END ",
        "   + CASE WHEN TrN_OdbNrLokalu <> '' THEN '/' + TrN_OdbNrLokalu ELSE '' END ",
        "   AS VARCHAR(102)) OdbiorcaAdres, ",
        "   CAST(TrN_Odebral AS VARCHAR(40)) TrN_Odebral, ",
        "   CAST(TrN_Opis AS VARCHAR(250)) TrN_Opis, ",
        "   TrN_TrNID, ",
        "   TrN_TypDokumentu, ",
        "   TrN_Rodzaj, ",
        "   TrN_ZwrId, ",
        "   TrN_NumerNr, ",
        "   CAST(TrN_NumerObcy AS VARCHAR(80)) TrN_NumerObcy, ",
        "   TrN_Bufor, ",
        "   TrN_Anulowany, ",
        "   TrN_DataDok, ",
        "   TrN_DataWys, ",
        "   TrN_DataOpe, ",
        "   TrN_PodmiotTyp, ",
        "   TrN_PodID, ",
        "   TrN_PodKodPocztowy, ",
        "   CASE WHEN TrN_PodNipKraj <> '' THEN ",
        "    TrN_PodNipKraj + ' '+ CAST(TrN_PodNipE AS VARCHAR(20)) ",
        "   ELSE CAST(TrN_PodNipE AS VARCHAR(20)) END AS PelnyNip, ",
        "   TrN_OdbiorcaTyp, ",
        "   TrN_OdbID, ",
        "   TrN_OdbKodPocztowy, ",
        "   TrN_Termin, ",
        "   TrN_RazemNetto, ",
        "  (SELECT SUM(ROUND(case when TE.TrE_TYPNB = 1 then ",
    };
    // The price is used as it stands when TrE_TYPNB is 1.
    for (const char* l : kCenaWPln) linie.push_back(l);
    linie.push_back("  else ");
    // For other lines the tax is taken out of the price first: 123 at a TrE_Stawka of 23 gives
    // 100.
    linie.push_back("    ROUND( ");
    // The inserted text is a complete CASE expression, so the division that follows applies to
    // whichever price it yields.
    for (const char* l : kCenaWPln) linie.push_back(l);
    // A line with a zero TrE_Ilosc is valued by TrE_IloscKW instead, so it does not simply drop
    // out of the sum.
    for (const char* l : {
             "    / (1+TE.TrE_Stawka/100.0), 4) ",
             "  end * case when TE.TrE_Ilosc <> 0.0 then TE.TrE_Ilosc else TE.TrE_IloscKW end, 4))",
             "  FROM CDN.TraElem TE WHERE TE.TrE_TrNId = TN.TrN_TrNID ) as WartoscNettoPods, ",
             "   TrN_RazemVAT, ",
             "   TrN_Rabat, ",
             "   TrN_OpeZalID, TrN_MagZrdId,",
             "   FP.FPl_Typ, ",
             "   CAST(CASE WHEN TN.TrN_Waluta = '' THEN 'PLN' ELSE TN.TrN_Waluta END AS "
             "VARCHAR(3)) "
             "Waluta,",
             "   CAST(TN.TrN_NrKSeF AS VARCHAR(128)) NUMERKSEF ",
             " FROM CDN.TraNag TN WITH (nolock)",
             " LEFT OUTER JOIN CDN.FormyPlatnosci FP WITH (nolock) ON (TN.TrN_FPlId = "
             "FP.FPl_FPlId)  ",
         })
        linie.push_back(l);
    linie.push_back(" WHERE TrN_TypDokumentu in " + typy);
    // A receipt already tied to an invoice is not read, as the invoice stands for it; SqlSumWplat
    // moves its settlements to that invoice in the same way.
    linie.push_back("   AND ((TrN_TypDokumentu in " + ListaTypowFaktur() +
                    ") OR (TrN_FaId IS NULL)) ");
    // Strictly later than the limit, unlike the warehouse documents, which include it.
    linie.push_back("   AND TrN_DataDok > :LastImport");
    linie.push_back("   AND TrN_TrNID > :IdDokumentu");
    // Without the option only these two buffer values are read; with it there is no condition on
    // the buffer.
    if (!bufor) linie.push_back("   AND TrN_Bufor in (-1, 0) ");
    if (magazyny) linie.push_back("   AND (TrN_MagZrdId IN (" + *magazyny + ")) ");
    // Paging depends on this order: the last row's id becomes the next page's lower bound, so in
    // any other order documents would be skipped or read twice.
    linie.push_back(" ORDER BY TrN_TrNID");
    std::string sql;
    for (const auto& l : linie) sql += l + "\n";
    return sql;
}

namespace {

// Fills the record from the current row. The contractor and recipient stay at -1 with their Optima
// ids beside them, and Wiersz resolves them afterwards. The settlement totals and the operators
// must already be loaded, and the record must have been cleared.
void KonwertujNaglowek(TThOptimaImp& w, const TStanFaktur& s, const odbc::Statement& q,
                       TFakHead& f) {
    auto tekst = [&](const char* kolumna) { return q.field(kolumna).asString(); };
    auto liczba = [&](const char* kolumna) { return q.field(kolumna).asInt(); };
    auto kwota = [&](const char* kolumna) { return q.field(kolumna).asFloat(); };
    const auto& o = w.opcje;

    f.NumerKSeF = tekst("NUMERKSEF");
    // The kind of party decides which table its id belongs to. An unlisted kind keeps the value
    // the cleared record came with.
    switch (liczba("TrN_PodmiotTyp")) {
    case 1:
        f.IdTabeliKontrahentZew = 25;
        break;
    case 2:
        f.IdTabeliKontrahentZew = 101;
        break;
    case 3:
        f.IdTabeliKontrahentZew = 102;
        break;
    case 5:
        f.IdTabeliKontrahentZew = 103;
        break;
    default:
        break;
    }
    f.IdKontrahenta = -1;
    f.IdKontrahentZew = trim(tekst("TrN_PodID"));
    f.IdFakturyZew = trim(tekst("TrN_TrNID"));
    f.NumerDokZew = trim(tekst("TrN_NumerPelny"));
    f.IdFakturyKorZew = trim(tekst("TrN_ZwrId"));

    f.Sprzedawca.clear();
    f.ExxLogin.clear();
    // The salesman stays empty when the option forbids operators or there is no operator statement
    // to search.
    if (!o.FakturyNieImportujOperatora && o.JestSciezka && w.ZapytanieOperatorzy) {
        const Value& operatorDok = q.field("TrN_OpeZalID");
        auto& ope = *w.ZapytanieOperatorzy;
        // A document without an operator, or with one that is not found, keeps both fields empty.
        if (!operatorDok.isNull() && ope.locate("Ope_OpeID", operatorDok)) {
            f.Sprzedawca = ope.field("Ope_Nazwisko").asString();
            f.ExxLogin = ope.field("Ope_Kod").asString();
        }
    }

    f.IdOdbiorcy = -1;
    f.IdOdbiorcyZew = trim(tekst("TrN_OdbID"));
    f.Odbiorca = trim(tekst("TrN_Odebral"));

    const int typ = liczba("TrN_TypDokumentu");
    f.Anulowany = liczba("TrN_Anulowany") != 0 ? 1 : 0;
    // Cancellation takes precedence over the type: a cancelled 301 is sent as 3, not 1.
    if (f.Anulowany)
        f.IdTypu = 3;
    else if (typ == 301)
        f.IdTypu = 1;
    else if (typ == 302 || typ == 305 || typ == 320)
        f.IdTypu = 2;
    else
        f.IdTypu = -1;

    f.Numer = liczba("TrN_NumerNr");
    f.NumerStr = trim(tekst("TrN_NumerPelny"));
    f.IdSufix = -1;
    f.IdEtapu = -1;
    f.Sufix.clear();

    f.Nazwa = trim(tekst("PodmiotNazwa"));
    f.Nip = trim(tekst("PelnyNip"));
    f.Kod = trim(tekst("TrN_PodKodPocztowy"));
    f.PodUlica = trim(tekst("TrN_PodUlica"));
    f.PodNrDomu = trim(tekst("TrN_PodNrDomu"));
    f.PodNrLokalu = trim(tekst("TrN_PodNrLokalu"));
    f.Adres = PolaczAdres(f.PodUlica, f.PodNrDomu, f.PodNrLokalu);
    f.Miasto = trim(tekst("TrN_PodMiasto"));
    f.Panstwo = trim(tekst("TrN_PodKraj"));

    // Only warehouses already mapped in the cache can be resolved here.
    w.Cache.Znajdz(kRodzajMagazynow, liczba("TrN_MagZrdId"), f.IdMagazynu);

    f.Platnosc.clear();
    // Replaces the record's -1, because the value is used as an array index below.
    f.IdPlatnosci = 0;
    f.IdRodzaj = 0;
    const int rodzaj = liczba("TrN_Rodzaj");
    // The kind is set only for type 2, so a cancelled 320 keeps 0.
    if (f.IdTypu == 2) {
        if (rodzaj == 302200 || rodzaj == 302202) f.IdRodzaj = 1;
        if (typ == 320) f.IdRodzaj = 3;
    }
    // Null when the document has no payment form, as the forms are left-joined; the name then
    // stays empty and the id 0.
    if (const Value& fpl = q.field("FPl_Typ"); !fpl.isNull()) {
        // Translates Optima's form types into positions in kFormyPlatnosci: 2 becomes 3,
        // "Przelew", and 3 becomes 6, "Karta". Any other type stays at 0 and gives an empty name.
        switch (fpl.asInt()) {
        case 1:
            f.IdPlatnosci = 1;
            break;
        case 2:
            f.IdPlatnosci = 3;
            break;
        case 3:
            f.IdPlatnosci = 6;
            break;
        case 4:
            f.IdPlatnosci = 7;
            break;
        default:
            break;
        }
        f.Platnosc = upperText(kFormyPlatnosci[f.IdPlatnosci]);
    }
    f.Dokument = tekst("TrN_NumerObcy");

    const double razemNetto = kwota("TrN_RazemNetto");
    const double rabat = kwota("TrN_Rabat");
    f.Netto = razemNetto;
    f.RabatNetto = 0;
    // The net total already includes the discount, so the value before it comes from the lines.
    // With a total of 90 and lines worth 100, RabatNetto is -10 and Netto is 100. Without a
    // discount the lines are not consulted.
    if (rabat != 0) {
        f.RabatNetto = razemNetto - kwota("WartoscNettoPods");
        f.Netto = razemNetto - f.RabatNetto;
    }
    f.Vat = kwota("TrN_RazemVAT");
    // The trimmed document id is the key, and the totals may be absent altogether, which counts as
    // nothing paid.
    f.Wplata = s.SumyWplat ? s.SumyWplat->Wartosc(f.IdFakturyZew) : 0;
    f.Zaokragl = razemNetto - (f.Netto + f.RabatNetto);

    f.DataDokumentu = q.field("TrN_DataDok").asDateTime();
    f.DataSprzedazy = q.field("TrN_DataOpe").asDateTime();
    f.TerminZaplaty = q.field("TrN_Termin").asDateTime();
    // The entry date is the moment of import, not a date from the document.
    f.DataWpisu = w.zegar();

    f.OdbiorcaNazwa = tekst("OdbiorcaNazwa");
    f.OdbiorcaAdres = tekst("OdbiorcaAdres");
    f.OdbiorcaKod = tekst("TrN_OdbKodPocztowy");
    f.OdbiorcaMiasto = tekst("TrN_OdbMiasto");

    f.RabatVat = 0;
    f.RabatOpis = OpisRabatu(rabat, rodzaj, liczba("TrN_Bufor"), tekst("Waluta"));

    f.ExxId = liczba("TrN_TrNID");
    f.Status = -1;
    f.Sync = 1;
    f.FakturaOpis = trim(tekst("TrN_Opis"));
}

} // namespace

// Reads the settlement totals of all documents into memory, so that each header needs a lookup and
// not a query of its own. Every call rebuilds the cache from scratch.
void WczytajSumyWplat(TThOptimaImp& w, TStanFaktur& s) {
    if (!s.ZapytanieSumWplat) s.ZapytanieSumWplat = std::make_unique<odbc::Statement>(w.dbOptima);
    odbc::Statement& q = *s.ZapytanieSumWplat;
    // The statement is kept between calls, so it is closed before it gets its text again.
    q.close();
    q.setSql(SqlSumWplat());
    w.OtworzZapytanie(q, "Sumy wpłat", "  ");
    s.SumyWplat = std::make_unique<TStringFloatCache>(static_cast<int>(q.recordCount()));
    // The columns are read by position, so the select list in SqlSumWplat must keep the document
    // id first and the sum second.
    for (q.first(); !q.eof(); q.next())
        s.SumyWplat->Dodaj(q.field(size_t{0}).asString(), q.field(1).asFloat());
    q.close();
    // Sorted only after the last total has been added.
    s.SumyWplat->Sortuj(true);
}

namespace {

// The order gives the index into the page and stage counters, and kLicznikowNaglowkow must stay
// last because it is their number.
enum LicznikNaglowkow {
    kNowych,
    kStarych,
    kZaktualizowanych,
    kBrakKontrahenta,
    kNieobslugiwanych,
    kLicznikowNaglowkow
};

std::string OpisNaglowka(const TFakHead& f, const TOdpowiedz& o) {
    return fmt::format("{} ({})", f.NumerDokZew, o.Id);
}

// What to count and write for each action of the procedure. Action 4 is counted without a line;
// action 5 has no counter, shown by -1, but has two messages; action 6 counts the document as
// lacking its contractor and names that contractor.
const TWynik<TFakHead> kWynikiNaglowka[] = {
    {0, kNowych,
     [](const TFakHead& f, const TOdpowiedz& o) { return "DOD: " + OpisNaglowka(f, o); }, nullptr},
    {1, kStarych,
     [](const TFakHead& f, const TOdpowiedz& o) { return "STA: " + OpisNaglowka(f, o); }, nullptr},
    {2, kZaktualizowanych,
     [](const TFakHead& f, const TOdpowiedz& o) { return "AKT: " + OpisNaglowka(f, o); }, nullptr},
    {4, kNieobslugiwanych, nullptr, nullptr},
    {5, -1, [](const TFakHead& f, const TOdpowiedz&) { return "BLD: " + f.NumerDokZew; },
     [](const TFakHead& f, const TOdpowiedz&) { return "fak nag BLD: " + f.NumerDokZew; }},
    {6, kBrakKontrahenta,
     [](const TFakHead& f, const TOdpowiedz&) {
         return "BRK: " + f.NumerDokZew + " (" + f.Nazwa + " )";
     },
     [](const TFakHead& f, const TOdpowiedz&) {
         return fmt::format("Brak kontrahenta: {} ({}; {}; {} )", f.NumerDokZew, f.Nazwa,
                            f.IdKontrahenta, trim(f.IdKontrahentZew));
     }},
};

// The trade documents of the import period, in pages by document id on a newer server. Before
// them the run learns Nemro's default contractor of receipts, and the settlement totals. A stage
// skipped by its hook still gives its summary.
class TEtapNaglowkowFaktur : public TEtapRekordow<TFakHead> {
public:
    explicit TEtapNaglowkowFaktur(TEtapy& e)
        : TEtapRekordow(e.w, OpisEtapu(Krok::NaglowkiFaktur), e.w.dmZem.IBSPFH, kWyjscieNaglowka,
                        "OAKCJA", true),
          e_(e) {
        Wyglad.Wciecie = "  ";
        Wyglad.PodsumowaniePoPominieciu = true;
        Strony.WierszyNaStrone = e.w.opcje.WersjaSerweraSQL == 2 ? 0 : kWierszyNaStrone;
        // Has to cover each counter index used in kWynikiNaglowka.
        Licznikow = kLicznikowNaglowkow;
    }

private:
    // Receipts go to Nemro's default contractor; without one they are not read.
    void Przygotuj() override {
        w.DodajDoLogu("Sprawdzanie kontrahenta domyślnego...");
        try {
            // The lookup has a transaction of its own, finished before any document is handled.
            RozpocznijTransakcje(tr);
            // This query object belongs to the data module and not to the stage, so it is closed
            // and its parameters are cleared before use.
            auto& qw = w.dmZem.QueryW;
            qw.close();
            qw.clearParams();
            qw.setSql(kSqlKontrahentaParagonow);
            qw.setParam("SKROTNAZWY", w.opcje.NazwaSkrotKon);
            qw.prepare();
            qw.open();
            // Set before looking at the result, so that finding no row leaves -1 and not an id
            // from an earlier run.
            e_.Faktury.IdKontrahentaParagonow = -1;
            if (!qw.eof()) e_.Faktury.IdKontrahentaParagonow = qw.field(size_t{0}).asInt();
            qw.close();
            qw.unprepare();
            ZatwierdzTransakcje(tr);
        } catch (...) {
            // The failure is passed on after the rollback, so the stage does not go on to read
            // documents with the receipt question undecided.
            WycofajTransakcje(tr);
            throw;
        }
        // This is only a notice; the stage carries on with the invoices and leaves receipts out.
        if (e_.Faktury.IdKontrahentaParagonow == -1)
            w.Loguj("Brak kontrahenta dla paragonów (skrót: '" + w.opcje.NazwaSkrotKon + "' )");
        w.Loguj("Rozpoczynam import nagłówków faktur...");
    }

    void PrzedStronami() override {
        // Reopened so that the operators are current and ready to be searched for each header.
        if (w.opcje.JestSciezka && w.ZapytanieOperatorzy) {
            w.ZapytanieOperatorzy->close();
            w.ZapytanieOperatorzy->open();
        }
        // Must come before the first page, as each header takes its paid amount from these totals.
        WczytajSumyWplat(w, e_.Faktury);
        // An invoice-only run has no warehouses stage; it selects its warehouses as the
        // configuration does, without writing them to Nemro.
        e_.ZapewnijMagazyny();
        // Built last because it needs the receipts' contractor from Przygotuj and the warehouses
        // ensured just above. All pages share this text.
        tekst_ = SqlNaglowkow(
            ListaTypowDokumentow(e_.Faktury.IdKontrahentaParagonow > 0, w.opcje.OpcjeImportu),
            w.opcje.FakturyBufor, FiltrMagazynow(e_.Towary.Magazyny.get()));
    }

    // Created on first use and kept with the invoice state, so the statement survives the stage
    // object.
    odbc::Statement& Zapytanie() override {
        if (!e_.Faktury.ZapytanieFaktur)
            e_.Faktury.ZapytanieFaktur = std::make_unique<odbc::Statement>(w.dbOptima);
        return *e_.Faktury.ZapytanieFaktur;
    }

    bool UstawStrone(odbc::Statement& q) override {
        // The cursor starts at 0, so the first page begins with the lowest positive id.
        ustaw(q, kursor_);
        return true;
    }

    // A row's document id becomes the cursor as its record takes it (a text that is no number
    // leaves the cursor where it was).
    bool NastepnaStrona(odbc::Statement& strona, odbc::Statement& nastepna) override {
        if (!PelnaStrona(strona)) return false;
        // The rows are ordered by id, so the last one holds the page's highest: after a page
        // ending in 8120 the next one asks for ids above 8120.
        const std::string id = trim(PoleOstatniegoWiersza(strona, "TrN_TrNID").asString());
        int kursor = 0;
        // Without a numeric id there is no lower bound for another page, so reading ends.
        if (!tryStrToInt(id, kursor)) return false;
        // Uses the id just read and not kursor_, which moves only as Wiersz works through the
        // rows.
        ustaw(nastepna, kursor);
        return true;
    }

    void ustaw(odbc::Statement& q, int kursor) {
        // The text stays in place between pages, and only the two parameters move.
        if (trim(q.sql()) != trim(tekst_)) q.setSql(tekst_);
        q.setParam("IdDokumentu", kursor);
        q.setParam("LastImport", w.DataOdDlaOptimy());
    }

    // The opening lines of each page name the documents.
    void OtworzStrone(odbc::Statement& q, const std::function<void()>& otworz) override {
        w.OtworzZapytanie(q, "Dokumenty", Wyglad.Wciecie, otworz);
    }

    bool Wiersz(const odbc::Statement& q) override {
        // Filled aside: a failure before it is complete names the row before it.
        TFakHead f;
        // Has to precede the conversion, which leaves several fields alone and relies on their
        // defaults.
        WyczyscNaglowekFaktury(f, w.zegar());
        KonwertujNaglowek(w, e_.Faktury, q, f);
        // Counts every document read, including those the procedure will turn down.
        e_.Faktury.MaxIdFaktury = std::max(e_.Faktury.MaxIdFaktury, f.ExxId);
        // Opened before the contractor imports, so that they and the header that needs them can
        // belong to one transaction.
        RozpocznijTransakcje(tr, "ImportujFakHead");
        // Only party type 1 is imported as a contractor; the other types go with their own table
        // id and Optima's id, and IdKontrahenta stays -1.
        if (!f.IdKontrahentZew.empty() && q.field("TrN_PodmiotTyp").asInt() == 1)
            f.IdKontrahenta = e_.ImportujKontrahentow(strToIntDef(f.IdKontrahentZew, -1));
        // The recipient has its own type and is resolved apart from the contractor.
        if (!f.IdOdbiorcyZew.empty() && q.field("TrN_OdbiorcaTyp").asInt() == 1)
            f.IdOdbiorcy = e_.ImportujKontrahentow(strToIntDef(f.IdOdbiorcyZew, -1));
        // A single-contractor import that failed has rolled the transaction back; the procedure
        // call needs one.
        if (!tr.active()) RozpocznijTransakcje(tr);
        kursor_ = strToIntDef(f.IdFakturyZew, kursor_);
        // f is given up here, and the inputs and the queued record are both taken from f_.
        f_ = std::move(f);
        Wiersze.Wyslij(WejsciaNaglowka(kSystemOptima, w.opcje, f_), f_);
        return true;
    }

    void Wynik(const TFakHead& f, const TOdpowiedz* odp) override {
        ObsluzWynik<TFakHead>(w, kWynikiNaglowka, stat.LicznikiStrony, f, *odp);
        // The actions up to 2 mean that Nemro has the document, so its id joins the mapping by
        // which the warehouse headers find their invoice. Actions 4, 5 and 6 add nothing.
        if (odp->Akcja <= 2) w.Cache.Dodaj(kRodzajFaktur, strToIntDef(f.IdFakturyZew, -1), odp->Id);
    }

    TBlad PrzyBledzie(const TFakHead* r) override {
        // Without a record from the queue, the last row that was completely converted is named.
        const TFakHead& f = r ? *r : f_;
        TBlad b;
        b.Wiersz = TBlad::TWierszOptimy{f.IdFakturyZew, f.NumerDokZew};
        return b;
    }

    // An empty page has no summary; the rate counts each page up to its summary.
    void PoStronie(const TStatystykaEtapu& st) override {
        if (st.WierszyStrony == 0) return;
        const auto& l = st.LicznikiStrony;
        w.Loguj(fmt::format("    Nowych: {}, starych (bez zmian): {}, zaktualizowanych: {}, brak "
                            "kontrahenta: {}, nieobsługiwany typ: {}",
                            l[kNowych], l[kStarych], l[kZaktualizowanych], l[kBrakKontrahenta],
                            l[kNieobslugiwanych]));
    }

    void Podsumowanie(const TStatystykaEtapu& st) override {
        const auto& l = st.Liczniki;
        w.Loguj(fmt::format("Nowych: {}, starych (bez zmian): {}, zaktualizowanych: {}, brak "
                            "kontrahenta: {}, nieobsługiwany typ: {}",
                            l[kNowych], l[kStarych], l[kZaktualizowanych], l[kBrakKontrahenta],
                            l[kNieobslugiwanych]));
        // Done after the last page, when no more invoices will be added in this stage.
        w.Cache.Sortuj(kRodzajFaktur, true);
        // The rate runs through each page's commit.
        if (st.CzasZZatwierdzeniem != 0)
            w.Loguj(fmt::format(" {} faktur/s",
                                Tempo(st.Wierszy, st.CzasZZatwierdzeniem, Zaokraglenie::OdZera)));
    }

    TEtapy& e_;
    std::string tekst_;
    TFakHead f_;
    // Optima's id of the last row converted; it does not move back when an id cannot be read as a
    // number.
    int kursor_ = 0;
};

} // namespace

void TEtapy::ImportujNaglowkiFaktur() {
    if (!w.opcje.ImportFaktur) return;
    // Wiersz only raises the value, so it is reset for each run of the stage. A run without
    // invoices returns earlier and leaves it alone.
    Faktury.MaxIdFaktury = 0;
    TEtapNaglowkowFaktur(*this).Wykonaj();
}

void WykonajNaglowkiFaktur(TEtapy& e) {
    // Runs even when invoice import is switched off, because that option is checked only inside
    // the next call.
    e.UsunFakturyUsunietychKontrahentow();
    e.ImportujNaglowkiFaktur();
}

// Lists the procedure, Nemro's contractor lookup and the Optima statements the stage can send. An
// empty warehouse set needs no special case here, since FiltrMagazynow turns it into a filter that
// matches nothing.
std::optional<TKontraktEtapu> KontraktNaglowkiFaktur(const TKontekstKontraktu& c) {
    TFakHead f;
    // A fixed date in place of the clock makes the contract's inputs the same at every call.
    WyczyscNaglowekFaktury(f, 0);
    TKontraktEtapu k{"invoice headers", {}, {kSqlKontrahentaParagonow}, {}};
    k.Procedury.push_back({c.Dm.IBSPFH.procName(),
                           WejsciaNaglowka(kSystemOptima, c.O, f),
                           {kWyjscieNaglowka, "OAKCJA"}});
    // Has no parameters.
    k.ZapytaniaOptimy.push_back({SqlSumWplat(), {}, {}});
    // Receipts are read when Nemro has their default contractor, which only the run finds out.
    for (bool paragony : {false, true})
        k.ZapytaniaOptimy.push_back({SqlNaglowkow(ListaTypowDokumentow(paragony, c.O.OpcjeImportu),
                                                  c.O.FakturyBufor, FiltrMagazynow(&c.Magazyny)),
                                     {{"IdDokumentu", 0}, {"LastImport", Value::dateTime(0)}},
                                     kKolumnyNaglowkow});
    return k;
}

} // namespace zem
