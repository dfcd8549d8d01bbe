// Sorting 100,000 Slovene words: our collation (LocaleCompareText, 1060,
// IgnoreCase) beside ICU's "sl" collator at primary strength, on the same
// words (converted to UTF-16 beforehand for ICU), in the same run.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/text/locale_compare.h"
#include "platform/os/codepage1250.h"

namespace {

constexpr std::size_t WordCount = 100'000;

// The Slovene word list of the collation tests, grown to 100,000 words by
// joining pairs and varying the case, with a fixed seed.
const std::vector<std::string>& Words() {
    // Built once, on the first call and before either timing loop. Both benchmarks get the same
    // words in the same order, and pointers into them stay valid until the program ends.
    static const std::vector<std::string> words = [] {
        // The path is derived from where this source was compiled, so the source tree must still
        // be there at run time.
        std::filesystem::path file = std::filesystem::path(__FILE__).parent_path().parent_path() / "engine" /
                                     "core" / "text" / "testdata" / "slovene_words.txt";
        std::vector<std::string> base;
        std::ifstream in(file);
        // Lines that don't convert to code page 1250 and empty ones are dropped; the w[0] below
        // relies on no word being empty.
        for (std::string line; std::getline(in, line);)
            if (auto w = korvex::os::Utf8ToCp1250(line); w && !w->empty()) base.push_back(*w);
        std::vector<std::string> out;
        // Without words the remainder by base.size() would divide by zero; the benchmarks report
        // the empty list as an error instead.
        if (base.empty()) return out;
        std::uint32_t x = 12345;
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on every platform.
        auto next = [&x] { return x = x * 1664525 + 1013904223; };
        while (out.size() < WordCount) {
            std::string w = base[next() % base.size()];
            switch (next() % 4) {
                case 0: w += base[next() % base.size()]; break;
                case 1: w = korvex::os::Cp1250Upper(w); break;
                case 2: w[0] = korvex::os::Cp1250UpperChar(w[0]); break;
                default: break;
            }
            out.push_back(w);
        }
        return out;
    }();
    return words;
}

void BM_Rezezo_LocaleCompareText_Sort(benchmark::State& state) {
    const auto& words = Words();
    if (words.empty()) {
        state.SkipWithError("word list not found");
        return;
    }
    std::vector<const char*> texts;
    for (const auto& w : words) texts.push_back(w.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass sorts a fresh copy in the original order, with the copying untimed; otherwise
        // later passes would get sorted input. Only pointers move, as on the ICU side.
        std::vector<const char*> v = texts;
        state.ResumeTiming();
        std::sort(v.begin(), v.end(), [](const char* a, const char* b) {
            return rezezo::LocaleCompareText(1060, a, b, true, 0) < 0;
        });
        // Keeps the compiler from dropping a sort whose result nobody reads.
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(words.size()));
}

void BM_ICU_sl_Primary_Sort(benchmark::State& state) {
    const auto& words = Words();
    if (words.empty()) {
        state.SkipWithError("word list not found");
        return;
    }
    std::vector<std::u16string> texts;
    for (const auto& w : words) {
        std::string utf8 = korvex::os::Cp1250ToUtf8(w);
        // UTF-16 never needs more units than UTF-8 needs bytes, so this size is enough; the resize
        // below cuts it to the length written. A word such as "čas" takes 4 bytes but 3 units.
        std::u16string s(utf8.size(), u'\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar*>(s.data()), int32_t(s.size()), &length, utf8.data(),
                      int32_t(utf8.size()), &status);
        s.resize(std::size_t(length));
        texts.push_back(std::move(s));
    }
    // Starts clean, as ICU functions do nothing when handed a status that already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("sl", &status);
    if (U_FAILURE(status)) {
        state.SkipWithError("ucol_open failed");
        return;
    }
    // Primary strength compares base letters and ignores case, the counterpart of the case-blind
    // comparison above.
    ucol_setStrength(collator, UCOL_PRIMARY);
    std::vector<const std::u16string*> pointers;
    // Taken only once texts is complete, since growing it could move the strings and leave these
    // pointers dangling.
    for (const auto& t : texts) pointers.push_back(&t);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<const std::u16string*> v = pointers;
        state.ResumeTiming();
        std::sort(v.begin(), v.end(), [collator](const std::u16string* a, const std::u16string* b) {
            return ucol_strcoll(collator, reinterpret_cast<const UChar*>(a->data()), int32_t(a->size()),
                                reinterpret_cast<const UChar*>(b->data()), int32_t(b->size())) == UCOL_LESS;
        });
        benchmark::DoNotOptimize(v.data());
    }
    // Comes after the last pass, because the comparison uses the collator throughout.
    ucol_close(collator);
    // Counts words, not sorts: 10 passes over 100,000 words give 1,000,000 items.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(words.size()));
}

}  // namespace

BENCHMARK(BM_Rezezo_LocaleCompareText_Sort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ICU_sl_Primary_Sort)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
