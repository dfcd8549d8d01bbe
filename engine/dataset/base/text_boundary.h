// The one boundary between the application's UTF-8 and the engine's
// Windows-1250. Every text accessor of the layer converts here and nowhere
// else.
#pragma once

#include <string>
#include <string_view>

namespace rezezo::dataset {

// Utf8 as Windows-1250. What names the converted text in the error, as
// "field 'Naziv'", "parameter 'x'" or "the filter". Nothing is substituted:
// - a character without a Windows-1250 form raises EDatabaseError
//   "Character 'ø' (U+00F8) of <What> has no Windows-1250 form";
// - text that is not well-formed UTF-8 (a cut sequence, an overlong form, a
//   stray byte) raises "Invalid UTF-8 text of <What>".
std::string ToEngineText(std::string_view Utf8, std::string_view What);
// Utf8 as Windows-1250 for a message that is only ever shown: a character
// without a Windows-1250 form (or a malformed sequence) becomes "?".
std::string ShownEngineText(std::string_view Utf8);
// Engine text as UTF-8; every byte has a character, so this never fails.
std::string FromEngineText(std::string_view Cp1250);

// Two names compared without regard to case: by the code page's case maps
// where both convert, else by ASCII letters alone.
bool SameText(std::string_view A, std::string_view B);

}  // namespace rezezo::dataset
