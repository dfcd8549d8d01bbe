// The price list a shop receives from the maintenance server: the reader
// of its file (Windows-1250, CR LF, a header line, then "A" article and
// "B" goods-group records of fields each ended by ";") and the readings of
// its fields. The import itself is TPrenosNaFTP::UvoziArtikle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex::shell {

// How a field of a record is read into its column.
enum class TCenikBranje { Besedilo, Stevilo, CeloStevilo, Zastavica, Barva };

struct TCenikPolje {
    const char* Stolpec;
    TCenikBranje Branje;
};

// The columns of fields 2 .. 42 of an "A" record and 2 .. 7 of a "B" one.
extern const std::vector<TCenikPolje> ArtikelPolja;
extern const std::vector<TCenikPolje> SkupinaPolja;

struct TCenikZapis {
    char Vrsta;  // 'A' or 'B'
    // Fields 2 .. of the record in Windows-1250 bytes, as many as its kind
    // has; a field the line does not carry (or whose ";" is missing) is "".
    std::vector<std::string> Polja;
};

// Every "A" and "B" record of the file's bytes, in file order. The first
// line is the header; a line of any other first character is skipped.
std::vector<TCenikZapis> PreberiCenik(std::string_view Bytes);

// false only when the field begins with "F".
bool CenikZastavica(const std::string& Field);
// Fewer than 8 characters: the default colour; exactly 8 without "$":
// "$" in front; anything else unchanged.
std::string CenikBarva(const std::string& Field);

}  // namespace korvex::shell
