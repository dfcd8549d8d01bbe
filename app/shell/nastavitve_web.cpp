// "WEBSTRANKA" confirmed: the public-register lookup's current row goes into
// the customer editor. Until the lookup is built, confirming only closes.
#include "app/shell/nastavitve_form.h"

namespace korvex::shell {

void TNastavitve::PrenesiWebStranko() {}

}  // namespace korvex::shell
