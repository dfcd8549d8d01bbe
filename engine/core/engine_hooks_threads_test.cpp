#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"

namespace {

int TagA = 0;
int TagB = 0;

// Each procedure only accepts the Data it was installed with.
void ProcA(void* Data, std::string_view, std::string_view, std::string_view, bool& Include) {
    Include = Data == &TagA;
}
void ProcB(void* Data, std::string_view, std::string_view, std::string_view, bool& Include) {
    Include = Data == &TagB;
}

// A call never pairs the Data of one installation with the Procedure of
// another, while a setter swaps the pair under the callers' feet.
TEST(EngineHooksThreads, PairsAreReplacedAndReadAsOneUnit) {
    korvex::testing::InstalledEngine Fixture;
    rezezo::TDataEngine& E = Fixture.engine();
    E.SetTextIndexTokenFilterHook(&TagA, ProcA);
    std::atomic<bool> Done{false};
    std::atomic<int> Mixed{0};
    std::atomic<long> Reads{0};
    std::vector<std::thread> Readers;
    for (int R = 0; R < 3; ++R) {
        Readers.emplace_back([&] {
            while (!Done.load()) {
                bool Include = true;
                E.DoTextIndexTokenFilter("t", "f", "word", Include);
                if (!Include)
                    ++Mixed;
                const auto Hook = E.TextIndexTokenFilterHook();
                if ((Hook.Data == &TagA) != (Hook.Procedure == ProcA))
                    ++Mixed;
                ++Reads;
            }
        });
    }
    for (long I = 0; I < 50000 || Reads.load() < 200000; ++I) {
        if (I % 2 == 0)
            E.SetTextIndexTokenFilterHook(&TagB, ProcB);
        else
            E.SetTextIndexTokenFilterHook(&TagA, ProcA);
    }
    Done = true;
    for (auto& Reader : Readers)
        Reader.join();
    EXPECT_EQ(Mixed.load(), 0);
}

}  // namespace
