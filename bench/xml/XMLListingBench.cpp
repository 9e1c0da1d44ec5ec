// The reply reader against pugixml on the same documents in the same run: folder listings of 10,000,
// 100,000 and 1,000,000 entries as quorral-till sends them (NAME, and for files SIZE and MODIFIED)
// parsed and walked the way the remote panel walks them (every FOLDER, then every FILE, each entry's
// NAME text copied out), and a one-line OK reply for the cost of a parser itself. After the runs it
// prints the ratio of our time to pugixml's for each document.
//
// The faults counter gives the minor page faults per iteration: memory that the allocator handed back
// to the system and had to fault in again. On a virtual machine each fault costs microseconds, so a
// parser whose memory churns that way loses far more there than in parsing.
#include "xml/XMLParser.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using quorral::CXMLNode;
using quorral::CXMLParser;

// One reply line: a folder every tenth entry, mixed in among the files as a till may list them.
std::string MakeListing(int entries)
{
    std::string text = "<DIRLIST><FOLDER><NAME>.</NAME></FOLDER><FOLDER><NAME>..</NAME></FOLDER>";
    for (int i = 0; i < entries; ++i) {
        const std::string number = std::to_string(1000000 + i);
        if (i % 10 == 3) {
            text += "<FOLDER><NAME>Folder " + number +
                    "</NAME><MODIFIED>2026-12-11 09:" + std::to_string(10 + i % 50) +
                    ":00</MODIFIED></FOLDER>";
        } else {
            text += "<FILE><NAME>sale-" + number + ".dat</NAME><SIZE>" + std::to_string(i * 37 % 900000) +
                    "</SIZE><MODIFIED>2026-12-11 09:" + std::to_string(10 + i % 50) + ":00</MODIFIED></FILE>";
        }
    }
    return text + "</DIRLIST>";
}

const std::string& Listing(int entries)
{
    static std::map<int, std::string> texts;
    std::string& text = texts[entries];
    if (text.empty()) {
        text = MakeListing(entries);
    }
    return text;
}

const std::string OkReply = "<RESPONSE>OK</RESPONSE>";

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

template <typename Walk>
void RunListing(benchmark::State& state, Walk walk)
{
    const std::string& text = Listing(static_cast<int>(state.range(0)));
    const long faultsBefore = MinorFaults();
    for (auto _ : state) {
        benchmark::DoNotOptimize(walk(text));
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faultsBefore),
                                                  benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

std::vector<std::string> WalkOurs(const std::string& text)
{
    std::vector<std::string> names;
    const CXMLParser parser(text);
    for (const char* kind : {"FOLDER", "FILE"}) {
        for (const CXMLNode* entry = FindChild(parser.Root(), kind); entry != nullptr;
             entry = NextSibling(*entry, true)) {
            const CXMLNode* name = FindChild(entry, "NAME");
            names.push_back(name != nullptr ? name->Text : std::string());
        }
    }
    return names;
}

std::vector<std::string> WalkPugixml(const std::string& text)
{
    std::vector<std::string> names;
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    const pugi::xml_node root = document.document_element();
    for (const char* kind : {"FOLDER", "FILE"}) {
        for (pugi::xml_node entry = root.child(kind); entry; entry = entry.next_sibling(kind)) {
            names.emplace_back(entry.child("NAME").text().get());
        }
    }
    return names;
}

void Listing_Quorral(benchmark::State& state)
{
    RunListing(state, WalkOurs);
}

void Listing_Pugixml(benchmark::State& state)
{
    RunListing(state, WalkPugixml);
}

void OkReply_Quorral(benchmark::State& state)
{
    for (auto _ : state) {
        const CXMLParser parser(OkReply);
        benchmark::DoNotOptimize(parser.Root()->Text.size());
    }
}

void OkReply_Pugixml(benchmark::State& state)
{
    for (auto _ : state) {
        pugi::xml_document document;
        document.load_buffer(OkReply.data(), OkReply.size());
        benchmark::DoNotOptimize(std::string_view(document.document_element().text().get()).size());
    }
}

// Interleaved by size, so that both readers of one size run under the same load.
BENCHMARK(Listing_Quorral)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Listing_Pugixml)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(Listing_Quorral)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Listing_Pugixml)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Listing_Quorral)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(Listing_Pugixml)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(OkReply_Quorral);
BENCHMARK(OkReply_Pugixml);

// Keeps each run's CPU time (steadier than wall time on a busy machine) so that the ratios can be printed
// once all runs are done.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // "Listing_Quorral/100000" and its median aggregate both count as ("Listing/100000", ours).
            std::string name = run.benchmark_name();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median") {
                    continue;
                }
                name = name.substr(0, name.rfind('_'));
            } else if (run.repetitions > 1) {
                continue;
            }
            const std::size_t reader = name.find('_');
            const std::size_t size = name.find('/', reader);
            const std::string document =
                name.substr(0, reader) + (size == std::string::npos ? "" : name.substr(size));
            const std::string who =
                name.substr(reader + 1, size == std::string::npos ? size : size - reader - 1);
            FCpuTime[document][who] = run.GetAdjustedCPUTime();
        }
    }

    void PrintRatios() const
    {
        for (const auto& [document, times] : FCpuTime) {
            const auto ours = times.find("Quorral");
            const auto peer = times.find("Pugixml");
            if (ours != times.end() && peer != times.end() && peer->second > 0) {
                std::printf("%-16s quorral/pugixml time ratio: %.2f\n", document.c_str(),
                            ours->second / peer->second);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> FCpuTime;
};

} // namespace

int main(int argc, char** argv)
{
    // Both readers must see the same listing before their times mean anything.
    for (const int entries : {10000, 100000, 1000000}) {
        const std::vector<std::string> names = WalkOurs(Listing(entries));
        if (names != WalkPugixml(Listing(entries)) || names.size() != static_cast<std::size_t>(entries) + 2) {
            std::fprintf(stderr, "the two readers disagree on the listing of %d entries\n", entries);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
