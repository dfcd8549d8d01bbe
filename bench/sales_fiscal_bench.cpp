// The closing of a bill in fiscal mode, where the customer waits for the
// signature and the service's answer before the receipt prints: the main
// window offscreen with the sales screen, over a shop's data folder that
// holds 100,000 retail bills of this year (seeded once, outside the
// timing), the built fiscal-service library and the taxpayer's test
// certificate in the program folder, and URLFURS on the local HTTPS test
// service's "ok" path. One iteration rings a five-line bill through the
// bill's entry (untimed) and presses "GOT" (timed): the storing, the
// protective mark, the confirmation with its EOR stored, the receipt (a
// layout that only counts) and the next empty bill. Each closing is timed
// alone and checked to have its EOR; each run reports the 50th and 99th
// percentiles (p50_ms, p99_ms).
//
// Beside it the library alone does the same work for the same document:
// the mark of the same source, the same invoice signed and sent, each entry
// point loaded for its call as the closing loads it. Goal: the closing's
// 99th percentile at most 40 ms above the library's. The same closing
// outside fiscal mode (fiscal:0) runs on the same shop, so the storing's
// share shows apart from the fiscal step's. The figures go to
// build/artifacts/sales_fiscal_bench.json.
//
// KORVEX_BENCH_BILLS sets the bills held and KORVEX_BENCH_CLOSINGS the
// closings timed, for a quick run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/sales/bill/current_bill.h"
#include "app/shell/dzentavo_form.h"
#include "bench/closing_shop.h"
#include "bench/ratio_report.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/fiscal/fiscal_library.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_service.h"
#include "platform/os/codepage1250.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::TClosingShop;
using korvex::fiscal::testing::TTestCertificates;

const int HeldBills = korvex::bench::CountFromEnvironment("KORVEX_BENCH_BILLS", 100, 100'000);
const int Closings = korvex::bench::CountFromEnvironment("KORVEX_BENCH_CLOSINGS", 1, 200);

[[noreturn]] void Fail(const char* What) { korvex::bench::Fail("sales_fiscal_bench", What); }

double Since(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

struct TFiscalShop {
    korvex::fiscal::testing::TFiscalTestService Service;
    TClosingShop Shop{HeldBills};
    std::string Certificate;
    std::string Url = Service.Url("ok");

    TFiscalShop()
    {
        fs::copy_file(KORVEX_FISCAL_LIBRARY, Shop.Program.path() / "tqFurs.dll");
        fs::copy_file(TTestCertificates::File("client.p12"), Shop.Program.path() / "client.p12");
        Certificate = (Shop.Program.path() / "client.p12").string();
        for (const auto& [Field, Value] : {std::pair<std::string, std::string>{"Davcna", "12345678"},
                                           {"OznakaPoslovnegaProstora", "PP1"},
                                           {"OznakaElektronskeNaprave", "BL1"},
                                           {"CertifikatFURS", "client.p12"},
                                           {"CertifikatGeslo", TTestCertificates::kPassword},
                                           {"URLFURS", Url}})
            Shop.SetText("podatkimaticnifurs", Field, Value);
        Shop.SetFlag("podatkimaticnifurs", "Produkcija", true);
        if (!Shop.Main->AliZaresFURS()) Fail("fiscal mode is not in force");
    }

    // The fiscal record of the last closed bill: its EOR and mark source.
    std::pair<std::string, std::string> LastRecord()
    {
        auto& Ukaz = *Shop.Main->Ukaz;
        korvex::sales::NastaviBesedilo(Ukaz, {"select eor, orgzoi from furs where kljuc = :kl1"});
        Ukaz.ParamAt(0)->SetParamText(
            korvex::bench::BillKey(std::stoi(Shop.Main->DokMemDokument->FieldByName("Stevilka")->AsString()) - 1));
        Ukaz.Open();
        std::pair<std::string, std::string> Record;
        if (!Ukaz.IsEmpty())
            Record = {Ukaz.FieldByName("eor")->AsString(), Ukaz.FieldByName("orgzoi")->AsString()};
        Ukaz.Close();
        return Record;
    }
};

std::unique_ptr<TFiscalShop> Shop;

TFiscalShop& Ours()
{
    if (!Shop) Shop = std::make_unique<TFiscalShop>();
    return *Shop;
}

void BM_Korvex_FiscalClosing(benchmark::State& State)
{
    TFiscalShop& O = Ours();
    const bool Fiskalno = State.range(0) != 0;
    O.Shop.SetFlag("podatkimaticnifurs", "Produkcija", Fiskalno);
    const int Prej = O.Shop.Documents();
    std::vector<double> Times;
    for (auto _ : State) {
        O.Shop.RingBill();
        const double Time = O.Shop.PressCash();
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        if (O.LastRecord().first.empty() == Fiskalno) Fail("a closing's EOR is not as its mode");
    }
    if (O.Shop.Documents() != Prej + static_cast<int>(State.iterations())) Fail("a closing went missing");
    korvex::bench::ReportPercentiles(State, Times);
}
// fiscal:0 is the same closing outside fiscal mode, on the same shop: what
// the storing costs apart from the fiscal step.
BENCHMARK(BM_Korvex_FiscalClosing)->ArgName("fiscal")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(Closings)->UseManualTime();

// The library alone: the last closing's source and invoice, the mark, the
// signature and the send, each call with the library loaded for it.
void BM_Library_FiscalClosing(benchmark::State& State)
{
    TFiscalShop& O = Ours();
    auto [Eor, Source1250] = O.LastRecord();
    if (Eor.empty()) {
        O.Shop.SetFlag("podatkimaticnifurs", "Produkcija", true);
        O.Shop.RingBill();
        O.Shop.PressCash();
        std::tie(Eor, Source1250) = O.LastRecord();
    }
    if (Eor.empty()) Fail("the last closing stored no EOR");
    std::ifstream In(O.Shop.Program.path() / "Prenosi/Temp.xml", std::ios::binary);
    const std::string Written{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    // As the closing hands them over: the invoice in UTF-8, the source and
    // the password in Windows-1250.
    const std::string Invoice = korvex::os::Cp1250ToUtf8(Written);
    const std::string Source = *korvex::os::Utf8ToCp1250(Source1250);
    const std::string Password = TTestCertificates::PasswordCp1250();
    const std::string Folder = O.Shop.Program.path().string();
    std::vector<double> Times;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        std::string Mark, Signed, Reply;
        {
            korvex::fiscal::TFiscalLibrary Library;
            if (!Library.Load(Folder)) Fail("the library did not load");
            Mark = Library.tqKodirajZOI(Source, O.Certificate, Password);
        }
        {
            korvex::fiscal::TFiscalLibrary Library;
            if (!Library.Load(Folder)) Fail("the library did not load");
            Signed = Library.tqPodpisiXML(Invoice, Source, O.Certificate, Password);
        }
        {
            korvex::fiscal::TFiscalLibrary Library;
            if (!Library.Load(Folder)) Fail("the library did not load");
            Reply = Library.tqPosljiXML(Signed, "", O.Url, O.Certificate, Password);
        }
        const double Time = Since(Start);
        State.SetIterationTime(Time / 1000);
        Times.push_back(Time);
        if (Mark.size() != 32 || Reply.rfind("ERR", 0) == 0) Fail("the library did not confirm the invoice");
    }
    korvex::bench::ReportPercentiles(State, Times);
}
BENCHMARK(BM_Library_FiscalClosing)->Unit(benchmark::kMillisecond)->Iterations(Closings)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    korvex::bench::WriteRatios(Reporter, "sales_fiscal_bench.json",
                               {{"FiscalClosing", "BM_Korvex_FiscalClosing/fiscal:1", "BM_Library_FiscalClosing",
                                 "closing", "library"},
                                {"FiscalStep", "BM_Korvex_FiscalClosing/fiscal:1", "BM_Korvex_FiscalClosing/fiscal:0",
                                 "fiscal closing", "closing"}});
    Shop.reset();
    return 0;
}
