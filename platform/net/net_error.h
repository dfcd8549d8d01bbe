// The one error of the network clients. Its message names the operation and
// carries the server's reply line, or, when the server gave none, the
// transport's cause with the host and port.
#pragma once

#include <stdexcept>
#include <string>

namespace korvex::net {

class ENetError : public std::runtime_error {
public:
    explicit ENetError(const std::string& Message) : std::runtime_error(Message) {}
};

}  // namespace korvex::net
