/*
 * Checks GetUpgradeDefaultText, which rewrites the text of a field's default value into a fixed
 * form that depends on the field type. The fixture swaps the process-wide format settings for
 * those of locale 1060, so that 15.6.2020 and 1,5 parse with that locale's separators, and puts
 * the old ones back after each test. The tests cover texts that are handed through, texts that are
 * rewritten and texts that do not parse.
 */
#include <gtest/gtest.h>

#include "engine/core/text/format_settings.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"

namespace {

using rezezo::TDataCursor;

// The process-wide settings are the Slovene ones for the test's length.
class UpgradeDefaultText : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved has to be filled before the settings are replaced, or TearDown would put the
        // Slovene ones back.
        rezezo::SaveFormatSettings(Saved);
        rezezo::TFormatSettings Slovene;
        rezezo::GetLocaleFormatSettings(1060, Slovene);
        rezezo::RestoreFormatSettings(Slovene);
    }
    void TearDown() override { rezezo::RestoreFormatSettings(Saved); }

    static std::string Upgraded(const std::string& Text, std::uint8_t Type) {
        // Starts non-empty, so that a call that leaves Result unwritten fails the cases that
        // expect an empty text.
        std::string Result = "left over";
        TDataCursor::GetUpgradeDefaultText(Text, Type, Result);
        return Result;
    }

private:
    rezezo::TFormatSettings Saved;
};

TEST_F(UpgradeDefaultText, TypesWithoutAFormPassThrough) {
    for (const std::uint8_t Type : {1, 4, 5, 6, 9, 12, 15, 18})
        for (const std::string Text : {"DATE", "15.6.2020", "1,5", "NOW"}) EXPECT_EQ(Upgraded(Text, Type), Text) << int(Type);
    for (const std::uint8_t Type : {2, 7, 8, 10, 11}) EXPECT_EQ(Upgraded("", Type), "") << int(Type);
}

TEST_F(UpgradeDefaultText, KeywordsAndLocaleValuesBecomeTheFixedForms) {
    using namespace rezezo;
    // Keywords match in either case but depend on the type: NOW stays NOW for a date and becomes
    // CURRENT_TIMESTAMP for a timestamp. Seconds of zero are dropped, so 8:30:00 gives 08:30.
    const struct {
        std::string Text;
        std::uint8_t Type;
        std::string Result;
    } Cases[] = {
        {"date", TypeDate, "CURRENT_DATE"},
        {"15.6.2020", TypeDate, "2020-06-15"},
        {"2020-06-15", TypeDate, "2020-06-15"},
        {"NOW", TypeDate, "NOW"},
        {"TIME", TypeTime, "CURRENT_TIME"},
        {"8:30:00", TypeTime, "08:30"},
        {"8:30:15", TypeTime, "08:30:15"},
        {"now", TypeTimestamp, "CURRENT_TIMESTAMP"},
        {"DATE", TypeTimestamp, "CURRENT_DATE"},
        {"Time", TypeTimestamp, "CURRENT_TIME"},
        {"15.6.2020 8:30:15", TypeTimestamp, "2020-06-15 08:30:15"},
        {"15.6.2020", TypeTimestamp, "2020-06-15"},
        {"8:30:15", TypeTimestamp, "08:30:15"},
        {"1,5", TypeFloat, "1.5"},
        {"-0,25", TypeFloat, "-0.25"},
        {"12,34", TypeBCD, "12.34"},
        {"7", TypeBCD, "7"},
    };
    for (const auto& C : Cases) EXPECT_EQ(Upgraded(C.Text, C.Type), C.Result) << C.Text << " " << int(C.Type);
}

TEST_F(UpgradeDefaultText, TextsThatDoNotParseStayAsTheyAre) {
    using namespace rezezo;
    // CURRENT_DATE is already the fixed form, so upgrading it a second time changes nothing.
    const struct {
        std::string Text;
        std::uint8_t Type;
    } Cases[] = {{"jutri", TypeDate},      {"32.13.2020", TypeDate}, {"25:00:00", TypeTime}, {"kdaj", TypeTimestamp},
                 {"1.5.x", TypeFloat},     {"ena", TypeFloat},       {"12,34,5", TypeBCD},   {"CURRENT_DATE", TypeDate}};
    for (const auto& C : Cases) EXPECT_EQ(Upgraded(C.Text, C.Type), C.Text) << int(C.Type);
}

}  // namespace
