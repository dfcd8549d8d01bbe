// The settings branches of TNastavitve::ShraniNastavitve: each writes its
// page's rows through Ukaz and reopens the main window's copy. Until they
// are built the pages write nothing, and confirming only closes.
#include "app/shell/nastavitve_form.h"

namespace korvex::shell {

void TNastavitve::ShraniMaticnePodatke() {}

void TNastavitve::ShraniBlagajno() {}

void TNastavitve::ShraniFURS() {}

void TNastavitve::ShraniUporabnika() {}

}  // namespace korvex::shell
