// How deep an expression may go. Every tree from the parser or the stream
// stays within these, so the recursive tree walks cannot run out of stack.
#pragma once

#include <cstdint>

namespace rezezo {

// Nodes on the longest root-to-leaf path; arguments count like operands.
inline constexpr std::int32_t MaxExpressionDepth = 4096;
// Nested grammar levels of the parser.
inline constexpr std::int32_t MaxExpressionNesting = 256;

}  // namespace rezezo
