// The three small windows of an article that the article list and the
// article entry open: its other data (nutrition values) for the list's
// current row, its composition and its button picture for the entry
// window. Each is shown modally over its opener and frees itself on close.
#pragma once

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::backoffice {

class TSeznamArtiklov;
class TVnosArtikla;

void DrugiPodatkiArtikla(shell::TdZentavo& Main, TSeznamArtiklov& Seznam);
// On confirmation the composition window writes the entry's "Normativ:"
// lines; the picture window its VnosSlike and the preview's picture.
void SestavaArtikla(shell::TdZentavo& Main, TVnosArtikla& Vnos);
void SlikaArtikla(shell::TdZentavo& Main, TVnosArtikla& Vnos);

}  // namespace korvex::backoffice
