// Linked into every test binary of the program's modules: the cases run
// under the date and time formats the program sets at start, as its windows
// always do, whether or not a case starts the main window.
#include <gtest/gtest.h>

#include "app/shell/shell_helpers.h"

namespace {

class ProgramFormats : public ::testing::Environment {
public:
    void SetUp() override { korvex::shell::NastaviOblikeDatumov(); }
};

const auto* const Registered = ::testing::AddGlobalTestEnvironment(new ProgramFormats);

}  // namespace
