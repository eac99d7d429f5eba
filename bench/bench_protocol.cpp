// Speed of the wire-protocol layer beside memcpy of the same bytes.
//
// Every operation runs on texts of 64 B, 1 KiB and 16 KiB (scrambling takes at most 16383 bytes,
// so its largest text is one byte shorter). Each reports bytes/s of its input; at the end a table
// gives the time per byte of each operation as a multiple of memcpy's time per byte at the same
// size. Unscrambling and stream decoding aim at 5 times memcpy or less.

#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "protocol/StreamDecoder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace corvanet::protocol;

namespace {

constexpr size_t kOverhead = 20; // "2" and "3" and three delimiters around the data field

// Data bytes of any value but without the delimiter's first letter, so no delimiter forms.
std::string Data(size_t length)
{
    std::mt19937 random(42);
    std::string data(length, '\0');
    for (char& c : data) {
        c = char(random() % 256);
        if (c == kDelimiter[0])
            c = 'q';
    }
    return data;
}

// A transmit request whose joined text is `joinedLength` bytes.
Message RequestOfJoinedLength(size_t joinedLength)
{
    return TransmitRequest(Data(joinedLength - kOverhead), 3);
}

const StreamDecoder::Framing kRequests = StreamDecoder::FramingOf(Direction::Request);

int Requests(std::string_view code)
{
    return FieldCount(Direction::Request, code);
}

void SetBytes(benchmark::State& state, size_t bytesPerIteration)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesPerIteration));
}

void BM_Memcpy(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const std::string source = Data(size);
    std::string target(size, '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, size);
}

void BM_Join(benchmark::State& state)
{
    const Message message = RequestOfJoinedLength(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(JoinFields(message, kDelimiter));
    SetBytes(state, size_t(state.range(0)));
}

void BM_Split(benchmark::State& state)
{
    const std::string joined = JoinFields(RequestOfJoinedLength(size_t(state.range(0))), kDelimiter);
    for (auto _ : state)
        benchmark::DoNotOptimize(SplitFields(joined, kDelimiter));
    SetBytes(state, joined.size());
}

void BM_Scramble(benchmark::State& state)
{
    const std::string text = Data(std::min<size_t>(size_t(state.range(0)), kMaxScrambleInput));
    for (auto _ : state)
        benchmark::DoNotOptimize(ScrambleText(text, 1));
    SetBytes(state, text.size());
}

void BM_Unscramble(benchmark::State& state)
{
    const std::string scrambled = *ScrambleText(Data(size_t(state.range(0)) / 2), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(ScrambleText(scrambled, 0));
    SetBytes(state, scrambled.size());
}

// The copy loop alone, into a buffer that already exists.
void BM_UnscrambleKernel(benchmark::State& state)
{
    const std::string scrambled = *ScrambleText(Data(size_t(state.range(0)) / 2), 1);
    std::string target(scrambled.size() / 2, '\0');
    for (auto _ : state) {
        detail::CopyRealChars(scrambled.data(), target.size(), target.data());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, scrambled.size());
}

// One whole message per read, handed on as a Message (the fields copied out).
void BM_Decode(benchmark::State& state)
{
    const std::string wire = *EncodeMessage(RequestOfJoinedLength(size_t(state.range(0)) / 2));
    StreamDecoder decoder;
    for (auto _ : state) {
        auto messages = decoder.feed(wire, kRequests);
        benchmark::DoNotOptimize(messages.data());
    }
    SetBytes(state, wire.size());
}

// The same, handing on views of the fields.
void BM_DecodeViews(benchmark::State& state)
{
    const std::string wire = *EncodeMessage(RequestOfJoinedLength(size_t(state.range(0)) / 2));
    StreamDecoder decoder;
    size_t fields = 0;
    const StreamDecoder::Framing counts = StreamDecoder::FramingOf(Direction::Request);
    const StreamDecoder::FieldsFn count = [&fields](std::span<const std::string_view> f) { fields += f.size(); };
    for (auto _ : state)
        decoder.feed(wire, counts, count);
    benchmark::DoNotOptimize(fields);
    SetBytes(state, wire.size());
}

#define SIZES Arg(64)->Arg(1024)->Arg(16384)
BENCHMARK(BM_Memcpy)->SIZES;
BENCHMARK(BM_Join)->SIZES;
BENCHMARK(BM_Split)->SIZES;
BENCHMARK(BM_Scramble)->SIZES;
BENCHMARK(BM_Unscramble)->SIZES;
BENCHMARK(BM_UnscrambleKernel)->SIZES;
BENCHMARK(BM_Decode)->SIZES;
BENCHMARK(BM_DecodeViews)->SIZES;

// Prints the usual console report, then each operation's time per byte over memcpy's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the median stands for the runs; without, the single run does.
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median))
                continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1)
                continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end() && rate->second.value > 0)
                m_rates[run.run_name.function_name][run.run_name.args] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto memcpy = m_rates.find("BM_Memcpy");
        if (memcpy == m_rates.end())
            return;
        std::printf("\nTime per byte as a multiple of memcpy's (lower is faster):\n");
        std::printf("%-22s %10s %10s %10s\n", "operation", "64 B", "1 KiB", "16 KiB");
        for (const auto& [name, bySize] : m_rates) {
            if (name == "BM_Memcpy")
                continue;
            std::printf("%-22s", name.c_str() + 3);
            for (const char* size : {"64", "1024", "16384"}) {
                const auto op = bySize.find(size);
                const auto base = memcpy->second.find(size);
                if (op == bySize.end() || base == memcpy->second.end())
                    std::printf(" %10s", "-");
                else
                    std::printf(" %9.2fx", base->second / op->second);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, std::map<std::string, double>> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
