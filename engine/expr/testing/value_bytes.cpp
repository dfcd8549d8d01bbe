/*
 * Builds expected byte images: text with its terminating zero, and a raw copy of the TBcd made
 * from a currency, raising when CurrencyToBCD refuses the value.
 */
#include "engine/expr/testing/value_bytes.h"

#include <cstring>
#include <stdexcept>

#include "engine/core/values/bcd.h"

namespace korvex::testing {

TValueBytes Text(std::string_view S) {
    TValueBytes Out(S.begin(), S.end());
    Out.push_back(0);
    return Out;
}

TValueBytes Bcd(rezezo::TCurrency Value, std::uint8_t Scale) {
    rezezo::TBcd B;
    if (!rezezo::CurrencyToBCD(Scale, B, Value)) throw std::logic_error("no BCD for the value");
    TValueBytes Out(sizeof B);
    std::memcpy(Out.data(), &B, sizeof B);
    return Out;
}

}  // namespace korvex::testing
