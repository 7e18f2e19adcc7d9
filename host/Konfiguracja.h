#pragma once

#include <string_view>

#include "engine/OpcjeImportu.h"

namespace zem::fb {
class Statement;
}

namespace zem {

// Applies a font text "face,size,style,colour"; see the configuration's option text.
void UstawFont(TFont& font, std::string_view tekst);

// The options of the option text INFOBLOB, applied to the record (after their reset).
void OpcjeKonfiguracji(TOpcjeGImp& o, std::string_view infoBlob);
// The flags of the three bit sets.
void FlagiOpcji(TOpcjeGImp& o, int opcje, int opcjeImportu, int opcjeAktualizacji);

// Reads the KONFIMPORT row into the record. The query runs on the Nemro connection in its
// main transaction, which this starts when needed and commits after the read.
void WczytajKonfiguracje(TOpcjeGImp& o, int idSesji, int idKonfImport,
                         fb::Statement& ibqKONFIMPORT);

} // namespace zem
