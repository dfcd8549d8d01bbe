/*
 * Tests the function table by loading it through two hooks, one that offers a list of names and
 * one that throws midway, and then searching it by name. The tests cover case folding, duplicates,
 * the capacity limit, reloading and failure. The last test reads a built record byte by byte,
 * which pins its layout at fixed offsets. Each test has its own table, and the hook reaches its
 * offer through the Data pointer.
 */
#include "engine/core/function_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using rezezo::MakeFunctionDefinition;
using rezezo::TFunctionDefinition;
using rezezo::TFunctionTable;

using TParams = std::vector<std::pair<uint8_t, uint8_t>>;

// What a function-list hook is offered: names, all with one parameter.
struct TOffer {
    std::vector<std::string> Names;
    int Calls = 0;
};

void OfferListedFunctions(void* Data, uint16_t& Count,
                    std::span<std::unique_ptr<TFunctionDefinition>> Table) {
    auto& Offer = *static_cast<TOffer*>(Data);
    ++Offer.Calls;
    // Reports every name even when Table is shorter, while the loop below stops at Table.size().
    // With 1100 names, 1023 are stored and Load has to cut the count.
    Count = static_cast<uint16_t>(Offer.Names.size());
    const TParams Params{{6, 0}};
    for (std::size_t I = 0; I < Offer.Names.size() && I < Table.size(); ++I) {
        Table[I] = MakeFunctionDefinition(Offer.Names[I], 1, 0, Params);
    }
}

// Stores two records and sets Count before it throws, so Load has something to clean up.
void FailAfterTwo(void*, uint16_t& Count, std::span<std::unique_ptr<TFunctionDefinition>> Table) {
    Table[0] = MakeFunctionDefinition("A", 1, 0, {});
    Table[1] = MakeFunctionDefinition("B", 1, 0, {});
    Count = 2;
    throw std::runtime_error("No function result type for function 'C'");
}

TEST(FunctionTable, FindIgnoresCaseThroughTheCodePageAndTheFirstWins) {
    // The literal is split after \xC8 because A is a hex digit and would otherwise be read as part
    // of the escape.
    TOffer Offer{{"MyFunc",
                  "\xC8"
                  "AJ",
                  "myfunc", "Other"}};  // "ČAJ"
    TFunctionTable Table;
    Table.Load(&Offer, OfferListedFunctions);
    ASSERT_EQ(Table.Count(), 4);
    const TFunctionDefinition* Found = Table.Find("myfunc");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->FunctionName(), "MyFunc");  // the first of two registrations
    const TFunctionDefinition* Tea = Table.Find(
        "\xE8"
        "aj");  // "čaj"
    ASSERT_NE(Tea, nullptr);
    EXPECT_EQ(Tea->FunctionName(),
              "\xC8"
              "AJ");
    // One byte shorter and one byte longer than a stored name: neither a prefix nor an extension
    // matches.
    EXPECT_EQ(Table.Find("myfun"), nullptr);
    EXPECT_EQ(Table.Find("myfuncs"), nullptr);
    EXPECT_EQ(Table.Find(""), nullptr);
    Table.Free();
    EXPECT_EQ(Table.Count(), 0);
    EXPECT_EQ(Table.Find("MyFunc"), nullptr);
}

TEST(FunctionTable, KeepsAtMostTheCapacity) {
    TOffer Offer;
    for (int I = 0; I < 1100; ++I)
        Offer.Names.push_back("F" + std::to_string(I));
    TFunctionTable Table;
    Table.Load(&Offer, OfferListedFunctions);
    EXPECT_EQ(Table.Count(), 1023);
    // Names count from F0, so F1022 sits in the last of the 1023 slots and F1023 is the first one
    // dropped.
    EXPECT_NE(Table.Find("F1022"), nullptr);
    EXPECT_EQ(Table.Find("F1023"), nullptr);
}

TEST(FunctionTable, ReloadReplacesAndAFailingHookLeavesNothing) {
    TOffer Offer{{"One", "Two"}};
    TFunctionTable Table;
    Table.Load(&Offer, OfferListedFunctions);
    Offer.Names = {"Three"};
    Table.Load(&Offer, OfferListedFunctions);  // the old records are freed, not leaked
    EXPECT_EQ(Offer.Calls, 2);
    EXPECT_EQ(Table.Count(), 1);
    EXPECT_EQ(Table.Find("One"), nullptr);
    EXPECT_NE(Table.Find("three"), nullptr);

    // The table still holds "Three" here, so a count of 0 shows that both the old record and the
    // two new ones are gone.
    EXPECT_THROW(Table.Load(nullptr, FailAfterTwo), std::runtime_error);
    EXPECT_EQ(Table.Count(), 0);
    EXPECT_EQ(Table.Find("A"), nullptr);

    Table.Load(nullptr, nullptr);  // no hook: no functions
    EXPECT_EQ(Table.Count(), 0);
}

TEST(FunctionTable, DefinitionRecordLayout) {
    const std::string Long(200, 'n');
    const TParams Params{{1, 31}, {7, 21}, {3, 22}};
    auto Definition = MakeFunctionDefinition(Long, 8, 21, Params);
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Definition.get());
    EXPECT_EQ(Bytes[0], 128);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes + 1), 128), std::string(128, 'n'));
    EXPECT_EQ(Bytes[129], 8);
    EXPECT_EQ(Bytes[130], 21);
    EXPECT_EQ(Bytes[131], 3);
    const uint8_t Expected[6] = {1, 31, 7, 21, 3, 22};
    EXPECT_EQ(std::memcmp(Bytes + 132, Expected, 6), 0);
    // Three parameters take 6 bytes from offset 132, so the unused part starts at 138 and runs to
    // the record's end at 260.
    for (int I = 138; I < 260; ++I)
        EXPECT_EQ(Bytes[I], 0) << I;

    auto Short = MakeFunctionDefinition("Ab", 4, 0, {});
    const auto* ShortBytes = reinterpret_cast<const uint8_t*>(Short.get());
    EXPECT_EQ(ShortBytes[0], 2);
    // The two name bytes lie at offsets 1 and 2, and the result type at 129; the name's tail
    // between them must be zero.
    for (int I = 3; I < 129; ++I)
        EXPECT_EQ(ShortBytes[I], 0) << I;

    const TParams TooMany(65, {6, 0});
    EXPECT_THROW(MakeFunctionDefinition("X", 1, 0, TooMany), std::length_error);
    EXPECT_NO_THROW(MakeFunctionDefinition("X", 1, 0, TParams(64, {6, 0})));
}

}  // namespace
