#pragma once

#include <memory>
#include <string>

#include "platform/base/DateTime.h"

namespace zem {

// The font of the goods descriptions: face name, size, style bits (bold, italic, underline,
// strike-out) and colour. Colour clWindowText stands for the system's window-text colour.
struct TFont {
    static constexpr int clWindowText = static_cast<int>(0xFF000008u);
    static constexpr int fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8;
    std::string Name = "MS Sans Serif";
    int Size = 8;
    int Style = 0;
    int Color = clWindowText;
};

// The options of one run: the host fills them from the configuration row and its option text,
// the import thread works on its own copy.
struct TOpcjeGImp {
    int IdSesji = 0;
    int IdBlokady = 0;
    int IdKonfImport = 0;
    std::string Serwer;
    std::string Sciezka;
    bool JestSciezka = false;
    std::string Login;
    std::string Haslo;
    int WersjaZrodla = 0;
    int WersjaSerweraSQL = 0;
    bool LogSzczegolowy = false;
    std::string KatalogLogow;
    DateTime CzasStartu = 0;
    DateTime DataOstatniego = 0;
    DateTime DataNastepnego = 0;
    DateTime InterwalAutoImp = 0;
    int OpcjeAktualizacji = 0;
    int OpcjeImportu = 0;
    bool ImportTowarow = false;
    bool ImportKontrahentow = false;
    bool ImportKontaktow = false;
    bool ImportFaktur = false;
    bool ImportDokMag = false;
    bool ImportStanow = false;
    bool ImportZdjec = false;
    bool ImportOpisow = false;
    bool ArchiwizacjaTowarow = false;
    bool ArchiwizacjaKontrahentow = false;
    bool PowiadomOpiekuna = false;
    bool PowiadomAdministratorow = false;
    bool KontrahenciWszystkieDane = false;
    bool KontrahenciDaneTeleAdresowe = false;
    bool KontrahenciLimitKredytu = false;
    bool KontrahenciManager = false;
    bool KontrahenciOddzialy = false;
    bool KontrahenciNIPREGON = false;
    bool KontaktyWszystkieDane = false;
    bool KontaktyDaneTeleAdresowe = false;
    bool KontaktyNazwiskoStanowisko = false;
    bool KontaktyNipPesel = false;
    bool TowaryWszystkieDane = false;
    std::string NazwaSkrotKon;
    int IdOddzialu = 0;
    int IdOperatora = 0;
    int OkresAnalizy = 0;
    int SZUKACNIPSKROT = 0;
    int SZUKACNIP = 0;
    int SZUKACSKROT = 0;
    int SZUKACNAZWA = 0;
    int SZUKACFAKTKLUCZ = 0;
    int NIEDODAJNOWEGO = 0;
    std::string MagazynDef;
    int CenaDetal = -1;
    int CenaZakup = -1;
    int CenaA = -1;
    int CenaB = -1;
    int CenaC = -1;
    int CenaD = -1;
    int ZestawCen = 0;
    std::string AtrybutZdjecia;
    bool ZdjeciaZgodnaNazwa = false;
    int TowarySyncArch = 0;
    int KontrahSyncArch = 0;
    // Shared by the main window's record and the thread's copy.
    std::shared_ptr<TFont> OpisFont = std::make_shared<TFont>();
    int OpisTowaruDo = 1;
    bool FakturyBufor = false;
    bool FakturyNieImportujOperatora = false;
};

} // namespace zem
