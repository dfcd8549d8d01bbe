// What a benchmark beside its peer reports: each run's time per iteration,
// kept for the ratios ours/peer that the run writes as JSON into the
// artifacts folder.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace korvex::bench {

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Real time per iteration, in the run's unit, by the run's full name.
    std::map<std::string, double> Times;

    void ReportRuns(const std::vector<Run>& Runs) override {
        for (const Run& R : Runs)
            if (R.run_type == Run::RT_Iteration) Times[R.benchmark_name()] = R.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(Runs);
    }
    // The run named Name, or the first whose name is Name followed by its
    // arguments ("Name/..."); nullptr when none ran.
    const double* Find(const std::string& Name) const {
        auto It = Times.lower_bound(Name);
        if (It != Times.end() && (It->first == Name || It->first.rfind(Name + "/", 0) == 0)) return &It->second;
        return nullptr;
    }
};

// The P-th percentile of Times (the time below which P of every hundred
// lie); 0 for none.
inline double Percentile(std::vector<double> Times, int P) {
    if (Times.empty()) return 0;
    std::sort(Times.begin(), Times.end());
    return Times[std::min(Times.size() - 1, Times.size() * static_cast<std::size_t>(P) / 100)];
}

// Milliseconds of a steady-clock duration: an iteration timed alone.
inline double Milliseconds(std::chrono::steady_clock::duration Time) {
    return std::chrono::duration<double, std::milli>(Time).count();
}

// The 50th and 99th percentiles of a run's iterations, timed alone, as its
// counters p50_ms and p99_ms.
inline void ReportPercentiles(benchmark::State& State, const std::vector<double>& Times) {
    State.counters["p50_ms"] = Percentile(Times, 50);
    State.counters["p99_ms"] = Percentile(Times, 99);
}

// KORVEX_ARTIFACTS when set, else build/artifacts; created.
inline std::filesystem::path ArtifactsFolder() {
    const char* Set = std::getenv("KORVEX_ARTIFACTS");
    std::filesystem::path Folder = Set != nullptr ? std::filesystem::path(Set) : std::filesystem::path("build/artifacts");
    std::filesystem::create_directories(Folder);
    return Folder;
}

// One ratio of the JSON a benchmark writes: the time of run Ours over that
// of run Theirs. A pair of two runs of our own names its sides; the JSON
// keys then are "<side>_ms" and "<side>_over_<side>", spaces as '_'.
struct TRatio {
    std::string Name;
    std::string Ours;
    std::string Theirs;
    std::string OursSide = "ours";
    std::string TheirsSide = "SQLite";
};

inline std::string RatioKey(std::string Side) {
    for (char& c : Side) c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Side;
}

// The ratios whose two runs both ran: each printed with its times in
// milliseconds and written as one JSON object to File in the artifacts
// folder.
inline void WriteRatios(const TRatioReporter& Reporter, const std::string& File, const std::vector<TRatio>& Ratios) {
    std::ofstream Out(ArtifactsFolder() / File);
    Out << "{\n";
    bool First = true;
    for (const TRatio& R : Ratios) {
        const double* Ours = Reporter.Find(R.Ours);
        const double* Theirs = Reporter.Find(R.Theirs);
        if (Ours == nullptr || Theirs == nullptr) continue;
        const double Ratio = *Ours / *Theirs;
        std::printf("%s: %s %.2f ms, %s %.2f ms, %s/%s %.2f\n", R.Name.c_str(), R.OursSide.c_str(), *Ours,
                    R.TheirsSide.c_str(), *Theirs, R.OursSide.c_str(), R.TheirsSide.c_str(), Ratio);
        const std::string A = RatioKey(R.OursSide), B = RatioKey(R.TheirsSide);
        Out << (First ? "" : ",\n") << "  \"" << R.Name << "\": {\"" << A << "_ms\": " << *Ours << ", \"" << B
            << "_ms\": " << *Theirs << ", \"" << A << "_over_" << B << "\": " << Ratio << "}";
        First = false;
    }
    Out << "\n}\n";
}

// The same for pairs named alike on both sides: BM_Rezezo_<Pair> over
// BM_SQLite_<Pair>.
inline void WriteRatios(const TRatioReporter& Reporter, const std::string& File,
                        std::initializer_list<const char*> Pairs) {
    std::vector<TRatio> Ratios;
    for (const char* Pair : Pairs)
        Ratios.push_back({Pair, std::string("BM_Rezezo_") + Pair, std::string("BM_SQLite_") + Pair});
    WriteRatios(Reporter, File, Ratios);
}

// A benchmark program's whole run beside its peer: the benchmarks the
// command line asks for, then the ratios of the pairs named alike into File.
inline void RunBesidePeer(int argc, char** argv, const std::string& File, std::initializer_list<const char*> Pairs) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    WriteRatios(Reporter, File, Pairs);
    benchmark::Shutdown();
}

}  // namespace korvex::bench
