// The header comes first: it must compile on its own. Its contract is one of
// types only, checked here at compile time.
#include "engine/core/query_services.h"

#include <type_traits>

namespace rezezo {

static_assert(std::is_abstract_v<TDataQuery> && std::has_virtual_destructor_v<TDataQuery>);
static_assert(std::is_abstract_v<TQueryStatement> &&
              std::has_virtual_destructor_v<TQueryStatement>);
static_assert(std::is_abstract_v<TSourceTable> && std::has_virtual_destructor_v<TSourceTable>);

}  // namespace rezezo
