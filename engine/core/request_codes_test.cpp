/*
 * Checks RequestName against a few exact codes and then over the whole 16-bit range, where each
 * name found must carry the prefix and be unique.
 */
#include "engine/core/request_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(RequestCodes, NamesTheRequestsAndNothingElse) {
    EXPECT_EQ(rezezo::RequestName(0), "REQUEST_CONNECTPARAMS");
    EXPECT_EQ(rezezo::RequestName(41), "REQUEST_DELALLMEMTABLES");
    EXPECT_EQ(rezezo::RequestName(770), "REQUEST_GETFILTEROPTIMIZELEVEL");
    EXPECT_EQ(rezezo::RequestName(1251), "REQUEST_PROCEDURE");
    EXPECT_EQ(rezezo::RequestName(1360), "REQUEST_DELETERECORDBLOCK");
    EXPECT_EQ(rezezo::RequestName(1361), "");
    EXPECT_EQ(rezezo::RequestName(2), "");
    EXPECT_EQ(rezezo::RequestName(65535), "");

    std::set<std::string> Names;
    // Wider than 16 bits on purpose: a 16-bit counter would wrap from 65535 to 0 and never leave
    // the loop.
    for (unsigned Code = 0; Code <= 0xFFFF; ++Code) {
        const std::string Name = rezezo::RequestName(static_cast<rezezo::TRequestCode>(Code));
        if (Name.empty())
            continue;
        EXPECT_EQ(Name.rfind("REQUEST_", 0), 0u) << Code;
        EXPECT_TRUE(Names.insert(Name).second) << "twice: " << Name;
    }
    // Adding or removing a named code changes this total.
    EXPECT_EQ(Names.size(), 154u);
}

}  // namespace
