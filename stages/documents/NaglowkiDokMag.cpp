// The warehouse document headers stage: Optima's warehouse documents of the import period into
// Nemro through SP_IMPORTUJMAGHEAD, with their contractor, warehouses, operator and invoice
// resolved from the run's caches.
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
#include "stages/documents/DokumentyMagazynowe.h"

namespace zem {

std::string ListaTypowDokMag() {
    std::string lista;
    for (int typ : {303, 304, 306, 307, 312}) lista = joinWord(lista, std::to_string(typ), ", ");
    return "( " + lista + " )";
}

int RodzajDokMag(int typ, int rodzaj) {
    const int r = rodzaj - typ * 1000;
    switch (typ) {
    case 303:
        return r == 0 || r == 10 ? 3 : 4;
    case 304:
        return r == 0 || r == 10 ? 0 : 1;
    case 306:
        return r == 0 || r == 4 || r == 6 || r == 8 || r == 10 ? 0 : 1;
    case 307:
        return r == 0 || r == 4 || r == 10 ? 3 : 4;
    case 312:
        return 2;
    default:
        return -1;
    }
}

std::string SqlNaglowkowDokMag(int wersjaSerwera, const std::string& listaMagazynow) {
    const bool stronicowane = wersjaSerwera == 1;
    std::vector<std::string> linie;
    linie.push_back(stronicowane ? fmt::format("SELECT TOP {} * FROM (", kStronaDokMag)
                                 : "SELECT * FROM (");
    linie.push_back("SELECT");
    if (stronicowane) linie.push_back("  ROW_NUMBER() OVER (order by TN.TrN_TrNID) AS RowNumber,");
    linie.push_back("  CAST(TN.TrN_NumerPelny AS VARCHAR(30)) TrN_NumerPelny,");
    linie.push_back("  CAST(TN.TrN_Opis AS VARCHAR(250)) TrN_Opis,");
    linie.push_back("  DD.DDf_Symbol,");
    const char* kolumny[] = {
        "TN.TrN_TrNID",        "TN.TrN_PodID",     "TN.TrN_ZwrId",      "TN.TrN_OdbID",
        "TN.TrN_NumerNr",      "TN.TrN_NumerObcy", "TN.TrN_RazemNetto", "TN.TrN_RazemVat",
        "TN.TrN_DataWys",      "TN.TrN_MagZrdId",  "TN.TrN_MagDocId",   "TN.TrN_FaId",
        "TN.TrN_TypDokumentu", "TN.TrN_Rodzaj",    "TN.TrN_OpeZalID",   "TN.TrN_Anulowany"};
    for (size_t i = 0; i < std::size(kolumny); ++i)
        linie.push_back(fmt::format("  {}{}", kolumny[i], i + 1 < std::size(kolumny) ? "," : ""));
    linie.push_back("FROM CDN.TraNag TN");
    linie.push_back("LEFT JOIN CDN.DokDefinicje DD ON (TN.TrN_DDfId = DD.DDf_DDfID)");
    linie.push_back("WHERE TN.TrN_TypDokumentu in " + ListaTypowDokMag());
    linie.push_back("  AND TN.TrN_Bufor in (-1, 0)");
    linie.push_back("  AND TN.TrN_MagZrdId IN (" + listaMagazynow + ")");
    linie.push_back("  AND TN.TrN_DataWys >= :LastImport");
    linie.push_back(") t");
    if (stronicowane) {
        linie.push_back("WHERE RowNumber >= :RowNumber");
        linie.push_back("ORDER BY RowNumber");
    } else {
        linie.push_back("ORDER BY T.TrN_TrNID");
    }
    std::string tekst;
    for (const auto& l : linie) tekst += l + "\n";
    return tekst;
}

namespace {

constexpr int kRodzajKontrahentow = 1;
constexpr int kRodzajFaktur = 2;
constexpr int kRodzajMagazynow = 5;
constexpr int kRodzajOperatorow = 8;
constexpr int kRodzajDokMag = 12;
constexpr int kHakMagHead = 9;
constexpr int kWierszyNaZatwierdzenie = 2000;

// One warehouse document header on its way to Nemro. The lengths of Nemro's parameters apply
// only when the record is put into them.
struct TMagHead {
    std::string IdKontrahentZew;
    int IdKontrahenta = -1;
    std::string IdDokumentyMagZew;
    std::string IdKorektyZwew;
    std::string NumerDokZew;
    std::string NumerDokZewHandl;
    std::string Sufix;
    std::string NumerStr;
    int IdMagazyn = -1;
    int IdMagazynDocelowy = -1;
    int IdTypu = -1;
    int Numer = 0;
    int IdEtapu = -1;
    std::string FakHeadZew;
    int IdFakHead = -1;
    DateTime DataDokumentu = 0;
    int IdOperatora = -1;
    int IdPracownika = -1;
    double Netto = 0;
    double Vat = 0;
    std::string DokumentMOpis;
    std::string Uwagi;
    std::string Dodatkowe;
};

std::vector<Value> ParametryMagHead(int idSystemu, const TOpcjeGImp& o, const TMagHead& m) {
    return {idSystemu,
            25,
            25,
            cutChars(m.IdKontrahentZew, 100),
            m.IdKontrahenta,
            79,
            79,
            cutChars(m.IdDokumentyMagZew, 100),
            cutChars(m.IdKorektyZwew, 100),
            cutChars(m.NumerDokZew, 50),
            o.WersjaZrodla,
            m.IdMagazyn,
            m.IdMagazynDocelowy,
            m.IdTypu,
            4,
            4,
            cutChars(m.FakHeadZew, 100),
            m.IdFakHead,
            m.Numer,
            cutChars(idSystemu == 5 ? m.NumerStr : m.NumerDokZew, 30),
            Value::dateTime(m.DataDokumentu),
            m.IdOperatora,
            m.IdPracownika,
            m.Netto,
            m.Vat,
            m.Uwagi,
            m.Dodatkowe,
            o.IdKonfImport,
            0,
            cutChars(m.Sufix, 10),
            m.IdEtapu,
            cutChars(m.DokumentMOpis, 250),
            cutChars(m.NumerDokZewHandl, 30)};
}

// Sends one header; the Nemro document goes to idDokumentu, the outcome code is the result.
uint8_t WyslijMagHead(fb::StoredProc& sp, int idSystemu, const TOpcjeGImp& o, int& idDokumentu,
                      const TMagHead& m) {
    auto parametry = ParametryMagHead(idSystemu, o, m);
    for (size_t i = 0; i < parametry.size(); ++i) sp.setInput(i, std::move(parametry[i]));
    sp.execute();
    idDokumentu = sp.output("OIDDOKUMENTUMAG").asInt();
    auto akcja = static_cast<uint8_t>(sp.output("OAKCJA").asInt() & 0xFF);
    sp.close();
    return akcja;
}


long Tempo(long long wierszy, uint32_t milisekund) {
    return std::lround(static_cast<double>(wierszy) * 1000.0 / milisekund);
}

struct Liczniki {
    int nowych = 0, starych = 0, zaktualizowanych = 0;
    long long wierszy = 0;
};

} // namespace

void TThOptimaImp::ImportujNaglowkiDokMag() {
    if (!opcje.ImportDokMag) return;
    try {
        Loguj("Import nagłówków dokumentów magazynowych...");
        if (WykonajBefore(kHakMagHead).first & 1) return;

        MaxIdDokMag = 0;
        Liczniki razem;
        uint32_t czasRazem = 0;
        int strona = 0;
        const bool stronicowane = opcje.WersjaSerweraSQL == 1;
        // No warehouse in the run: no document can be the run's, and "IN ()" is no SQL.
        const std::string listaMagazynow = Magazyny ? Magazyny->ListaId() : std::string();
        const std::string tekst = SqlNaglowkowDokMag(opcje.WersjaSerweraSQL, listaMagazynow);
        if (!ZapytanieDokMag) ZapytanieDokMag = std::make_unique<odbc::Statement>(dbOptima);
        odbc::Statement& q = *ZapytanieDokMag;
        TMagHead m;

        for (;;) {
            ++strona;
            Liczniki s;
            uint32_t poczatekStrony = GetTickCount();
            auto podsumowanie = [&] {
                if (Terminated()) return;
                Loguj(fmt::format("    Nowych: {}, starych: {}, zaktualizowanych: {}", s.nowych,
                                  s.starych, s.zaktualizowanych));
                uint32_t czas = GetTickCount() - poczatekStrony;
                czasRazem += czas;
                razem.wierszy += s.wierszy;
                razem.nowych += s.nowych;
                razem.starych += s.starych;
                razem.zaktualizowanych += s.zaktualizowanych;
                if (czas != 0) Loguj(fmt::format("    {} dokumentów/s", Tempo(s.wierszy, czas)));
            };

            try {
                q.close();
                if (listaMagazynow.empty()) {
                    Loguj("    Brak magazynów objętych importem");
                } else {
                    if (trim(q.sql()) != trim(tekst)) q.setSql(tekst);
                    if (stronicowane) q.setParam("RowNumber", (strona - 1) * kStronaDokMag + 1);
                    q.setParam("LastImport", Value::dateTime(DataOdImportu));
                    OtworzZapytanie(q, "", "    ");
                }
                poczatekStrony = GetTickCount();
                LogujSzczegoly("    Numer dokumentu (Id w Nemro/ Id w WFMag /IdKontrahent w WfMag "
                               "/Data dokumentu/netto/vat)");

                for (; q.isOpen() && !q.eof(); q.next()) {
                    // Stopped: nothing more is logged, and nothing more is committed.
                    if (Terminated()) return;
                    if (!dmZem.Transaction.active()) RozpocznijTransakcje(dmZem.Transaction);
                    ++s.wierszy;

                    m.IdKontrahentZew.clear();
                    if (!Cache.Znajdz(kRodzajKontrahentow, q.field("TrN_PodID").asInt(),
                                      m.IdKontrahenta))
                        m.IdKontrahentZew = trim(q.field("TrN_PodID").asString());
                    const int idDokumentu = q.field("TrN_TrNID").asInt();
                    m.IdDokumentyMagZew = trim(q.field("TrN_TrNID").asString());
                    if (idDokumentu > MaxIdDokMag) MaxIdDokMag = idDokumentu;
                    m.IdKorektyZwew = trim(q.field("TrN_ZwrId").asString());
                    if (m.IdKorektyZwew == m.IdDokumentyMagZew) m.IdKorektyZwew.clear();
                    m.NumerDokZew = trim(q.field("TrN_NumerPelny").asString());
                    Cache.Znajdz(kRodzajMagazynow, q.field("TrN_MagZrdId").asInt(), m.IdMagazyn);
                    Cache.Znajdz(kRodzajMagazynow, q.field("TrN_MagDocId").asInt(),
                                 m.IdMagazynDocelowy);
                    m.IdTypu = RodzajDokMag(q.field("TrN_TypDokumentu").asInt(),
                                            q.field("TrN_Rodzaj").asInt());
                    Cache.Znajdz(kRodzajOperatorow, q.field("TrN_OpeZalID").asInt(), m.IdOperatora);
                    m.IdPracownika = -1;
                    m.Numer = q.field("TrN_NumerNr").asInt();
                    m.IdFakHead = -1;
                    m.FakHeadZew.clear();
                    if (!Cache.Znajdz(kRodzajFaktur, q.field("TrN_FaId").asInt(), m.IdFakHead))
                        m.FakHeadZew = trim(q.field("TrN_FaId").asString());
                    m.DataDokumentu = q.field("TrN_DataWys").asDateTime();
                    m.Netto = q.field("TrN_RazemNetto").asFloat();
                    m.Vat = q.field("TrN_RazemVat").asFloat();
                    m.DokumentMOpis.clear();
                    m.Uwagi = trim(q.field("TrN_Opis").asString());
                    m.Sufix = trim(q.field("DDf_Symbol").asString());
                    m.IdEtapu = -1;
                    m.Dodatkowe.clear();

                    if (m.IdKontrahenta == -1 && !trim(m.IdKontrahentZew).empty()) {
                        m.IdKontrahenta = ImportujKontrahentow(strToIntDef(m.IdKontrahentZew, -1));
                        // A contractor that could not be imported has stopped the run and rolled
                        // back what this stage had not committed; the document must not go in
                        // without it.
                        if (Terminated()) return;
                    }

                    int idNemro = -1;
                    const uint8_t akcja = WyslijMagHead(dmZem.IBSPMH, 2, opcje, idNemro, m);
                    const char* przedrostek = nullptr;
                    switch (akcja) {
                    case 0:
                        ++s.nowych;
                        przedrostek = "DOD: ";
                        break;
                    case 1:
                        ++s.starych;
                        przedrostek = "STA: ";
                        break;
                    case 2:
                        ++s.zaktualizowanych;
                        przedrostek = "AKT: ";
                        break;
                    case 3:
                        ++s.zaktualizowanych;
                        przedrostek = "AKT2: ";
                        break;
                    default:
                        break;
                    }
                    if (przedrostek) {
                        Cache.Dodaj(kRodzajDokMag, strToIntDef(m.IdDokumentyMagZew, -1), idNemro);
                        LogujSzczegoly(fmt::format("{}{} ({}/{}/{}/{}/{}/{})", przedrostek,
                                                   m.NumerDokZew, idNemro, m.IdDokumentyMagZew,
                                                   m.IdKontrahentZew,
                                                   formatDateTime("dd/mm/yyyy", m.DataDokumentu),
                                                   floatToStr(m.Netto), floatToStr(m.Vat)));
                    }

                    KrokPostepu();
                    if (s.wierszy % kWierszyNaZatwierdzenie == 0 && dmZem.Transaction.active())
                        ZatwierdzTransakcje(dmZem.Transaction);
                }
                if (dmZem.Transaction.active()) ZatwierdzTransakcje(dmZem.Transaction);
                podsumowanie();
            } catch (const std::exception& e) {
                podsumowanie();
                if (dmZem.Transaction.active()) WycofajTransakcje(dmZem.Transaction);
                ZglosBlad(fmt::format("Wyjątek(1): {} - {}", KontekstPomocy(e), e.what()));
                Terminate();
                return;
            }
            // An older server reads everything in one piece.
            if (!stronicowane || s.wierszy != kStronaDokMag) break;
        }

        if (!Terminated()) {
            WykonajAfter(kHakMagHead);
            Loguj(fmt::format("  Nowych: {}, starych: {}, zaktualizowanych: {}", razem.nowych,
                              razem.starych, razem.zaktualizowanych));
            if (czasRazem != 0)
                Loguj(fmt::format("  {} dokumentów/s", Tempo(razem.wierszy, czasRazem)));
            Cache.Sortuj(kRodzajDokMag, true);
        }
        Loguj("");
    } catch (const std::exception& e) {
        ZglosBlad(fmt::format("Wyjątek(2): {} - {}", KontekstPomocy(e), e.what()));
        Terminate();
    }
}

} // namespace zem
