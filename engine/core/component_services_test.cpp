// The header comes first: it must compile on its own. Its contract is one of
// types only, checked here at compile time.
#include "engine/core/component_services.h"

#include <type_traits>

namespace rezezo {

static_assert(std::is_abstract_v<TREZEZORecord>);
static_assert(std::has_virtual_destructor_v<TREZEZORecord>);
static_assert(!std::is_copy_constructible_v<TREZEZORecord>);

}  // namespace rezezo
