/*
 * Checks the engine's locale list, which is there as soon as the engine is constructed, and the
 * exchange of the process's format settings under the engine's lock. No engine is installed for
 * these tests.
 */
#include <gtest/gtest.h>

#include "engine/core/data_engine.h"

namespace rezezo {
namespace {

TEST(DataEngineLocales, ListBuiltWithTheEngine) {
    TDataEngine engine;
    ASSERT_EQ(engine.LocaleCount(), 3u);
    EXPECT_EQ(engine.LocaleAt(0).Name, "ANSI Standard");
    EXPECT_EQ(engine.LocaleAt(0).Engine, &engine);
    EXPECT_EQ(engine.LocaleAt(1).Name, "English (United Kingdom)");
    EXPECT_EQ(engine.LocaleAt(2).Name, "Slovenian");
    // Names are found regardless of case; an unknown name gives 0.
    EXPECT_EQ(engine.FindLocaleID("SLOVENIAN"), 1060u);
    EXPECT_EQ(engine.FindLocaleID("Klingon"), 0u);
    EXPECT_TRUE(engine.LocaleNameExists("slovenian"));
    EXPECT_TRUE(engine.IsLocaleSupported(0));
    EXPECT_FALSE(engine.IsLocaleSupported(1031));
    // An unknown locale gets a table in which this byte sorts as itself.
    EXPECT_EQ(engine.GetLocaleSortTable(12345)[0xE8], 0xE8);
    EXPECT_EQ(engine.GetLocaleSortTable(1060)[255], 0xB5);
    engine.FreeLocaleList();
    EXPECT_EQ(engine.LocaleCount(), 0u);
    engine.BuildLocaleList();
    EXPECT_EQ(engine.LocaleCount(), 3u);
}

TEST(DataEngineLocales, FormatSettingsSectionAroundASwap) {
    TDataEngine engine;
    engine.LockFormatSettings();
    engine.LockFormatSettings();  // re-entrant, as every engine section
    // The previous settings are saved first and put back before the last unlock, so other tests
    // see no change.
    TFormatSettings saved, table;
    engine.SaveFormatSettings(saved);
    engine.GetLocaleFormatSettings(0, table);
    engine.RestoreFormatSettings(table);
    EXPECT_EQ(CurrentFormatSettings()->ShortDateFormat, "yyyy-mm-dd");
    engine.RestoreFormatSettings(saved);
    engine.UnlockFormatSettings();
    engine.UnlockFormatSettings();
    EXPECT_EQ(*CurrentFormatSettings(), saved);
}

}  // namespace
}  // namespace rezezo
