/*
 * Tests the component layer from two sides: an engine error raised under a live layer, and the
 * life of the globals before, during and after one. The first test uses the shared fixture, which
 * brings its own layer. The second is a plain test, because it needs a moment with no layer at
 * all.
 */
#include "engine/dataset/component_layer.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/component_layer_testsupport.h"

namespace rezezo::dataset {
namespace {

using ComponentLayerErrors = korvex::testing::ComponentLayerTest;

TEST_F(ComponentLayerErrors, AMissingTableRaisesAnEngineErrorWithItsContext) {
    TREZEZOSession& Session = GlobalSession();
    Session.SetActive(true);
    TDataDirectory* Directory = Session.DataSession()->OpenDataDirectory({"Blagajna", Dir.path().string()});
    ASSERT_NE(Directory, nullptr);
    auto Cursor = std::make_unique<TDataCursor>(*Directory, false);
    Cursor->SetTableName("Racuni");
    // try and catch instead of EXPECT_THROW, since the fields of the caught error are checked.
    // Reaching the line after OpenCursor means nothing was thrown.
    try {
        Cursor->OpenCursor();
        ADD_FAILURE() << "a missing table opened";
    } catch (const EDatabaseError& Error) {
        const auto* EngineError = dynamic_cast<const EREZEZOEngineError*>(&Error);
        ASSERT_NE(EngineError, nullptr);
        EXPECT_EQ(EngineError->ErrorCode, 11010);
        EXPECT_EQ(EngineError->ErrorTableName, "Racuni");
        // A local directory is named by its path in messages.
        EXPECT_EQ(EngineError->ErrorDatabaseName, Dir.path().string());
        EXPECT_STREQ(EngineError->what(), "REZEZO Engine Error # 11010 Table or backup file 'Racuni' does not exist");
    }
    // The cursor was built on *Directory, so it goes before the directory is closed.
    Cursor.reset();
    Session.DataSession()->CloseDataDirectory(Directory);
}

TEST(ComponentLayer, GlobalsExistOnlyWithALayer) {
    EXPECT_THROW(GlobalEngine(), std::logic_error);
    {
        // The inner scope ends this layer at a known point, and the checks after it see the
        // cleared globals.
        TComponentLayer Layer;
        EXPECT_EQ(GlobalSession().SessionName(), "Default");
        EXPECT_EQ(TREZEZOEngine::Instance(), &GlobalEngine());
        EXPECT_EQ(&Engine(), &GlobalEngine().DataEngine());
        // A session the application forgot goes with the layer.
        auto* Forgotten = new TREZEZOSession(nullptr);
        Forgotten->SetSessionName("Forgotten");
        Forgotten->SetActive(true);
    }
    EXPECT_THROW(GlobalSession(), std::logic_error);
    EXPECT_EQ(TREZEZOEngine::Instance(), nullptr);
    EXPECT_THROW(Engine(), std::logic_error);
    // A new layer can be made once the first is gone, because the destructor resets the pointer
    // that the constructor tests. Its engine starts inactive.
    TComponentLayer Again;
    EXPECT_FALSE(GlobalEngine().Active());
}

}  // namespace
}  // namespace rezezo::dataset
