// The header comes first: it must compile on its own.
#include "engine/core/server_services.h"

#include <gtest/gtest.h>

namespace rezezo {
namespace {

static_assert(std::is_abstract_v<TDataServer> && std::has_virtual_destructor_v<TDataServer>);
static_assert(std::is_abstract_v<TDataServerFactory> &&
              std::has_virtual_destructor_v<TDataServerFactory>);

// Core alone holds no server: an engine start asking for one finds no factory.
TEST(ServerServices, NoFactoryWithoutTheServerModule) {
    EXPECT_EQ(DataServerFactory(), nullptr);
}

}  // namespace
}  // namespace rezezo
