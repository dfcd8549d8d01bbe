#include "engine/server/testing/configure_at_once.h"

#include <string>

namespace rezezo::server::testing {

void ConfigureAtOnce(TConfiguration& Target, std::string_view Password,
                     const std::function<void(TConfiguration&)>& Changes) {
    // What the target holds in memory must be on file before the copy reads it.
    Target.SaveToFile();
    const std::string FileName = Target.FileName();
    TConfiguration Copy;
    Copy.SetPassword(Password);
    Copy.SetFileName(FileName);
    Copy.LoadFromFile();
    Copy.SetFileName("");
    Changes(Copy);
    Copy.SetFileName(FileName);
    Copy.SaveToFile();
    Target.LoadFromFile();
}

}  // namespace rezezo::server::testing
