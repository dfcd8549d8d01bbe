// The text of an expression tree, for query-plan texts and the names of
// SQL result columns. It is never parsed again, so no parentheses are added:
// (a + b) * c reads a + b * c.
#pragma once

#include <string>

#include "engine/expr/exp_token.h"

namespace rezezo {

// The whole text, however long; empty for a null tree. A caller that needs
// a short string cuts it with ShortString.
std::string ExpressionToText(const TExpToken* Tree);

}  // namespace rezezo
