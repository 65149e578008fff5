// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The mcu-diag authors
// mcu-bench: throughput of the frame codec and of the receiver's scan.
//
// Every figure is reported in bytes per second and, as the counter xLine, as a
// multiple of the line rate: 460800 baud 8N1 moves 46,080 bytes a second. The
// receiver must keep up with the line with a wide margin even on a slow core:
// the goals are 1000x on noise and on a stream of frames, and 100x on streams
// dense with false sync marks, including one made to be as costly to scan as
// possible.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "link/frame.h"
#include "link/protocol.h"
#include "link/receiver.h"

namespace {

constexpr double kLineBytesPerSecond = 460800.0 / 10.0;  // 8N1: 10 bits a byte

// Reports bytes/s and the multiple of the line rate for `bytes` per iteration.
void report(benchmark::State& state, size_t bytes) {
    const double total = double(state.iterations()) * double(bytes);
    state.SetBytesProcessed(int64_t(total));
    state.counters["xLine"] =
        benchmark::Counter(total / kLineBytesPerSecond, benchmark::Counter::kIsRate);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// ---- codec ---------------------------------------------------------------

// Checksum over the bytes a frame of N total bytes covers (N - 3).
void BM_calc_checksum(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    const auto data = random_bytes(count, 1);
    for (auto _ : state) {
        uint8_t c = calc_checksum(data.data(), count);
        benchmark::DoNotOptimize(c);
    }
    report(state, count);
}
BENCHMARK(BM_calc_checksum)->Arg(4)->Arg(64)->Arg(256)->Arg(kFrameMaxLen - 3);

void BM_build_frame(benchmark::State& state) {
    const size_t payload_len = size_t(state.range(0));
    const auto payload = random_bytes(payload_len, 2);
    uint8_t out[kFrameMaxLen];
    for (auto _ : state) {
        benchmark::DoNotOptimize(payload.data());
        size_t n = build_frame(out, 0x21, kFt06, payload.data(), payload_len);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    report(state, payload_len + kFrameOverhead);
}
BENCHMARK(BM_build_frame)->Arg(0)->Arg(3)->Arg(64)->Arg(kPayloadMax);

void BM_parse_frame(benchmark::State& state) {
    const size_t payload_len = size_t(state.range(0));
    const auto payload = random_bytes(payload_len, 3);
    uint8_t frame[kFrameMaxLen];
    const size_t frame_len = build_frame(frame, 0x05, kFt06, payload.data(), payload_len);
    uint8_t seq = 0, type = 0, out[kFrameMaxLen];
    size_t out_len = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame);
        int r = parse_frame(frame, frame_len, &seq, &type, out, &out_len);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    if (parse_frame(frame, frame_len, &seq, &type, out, &out_len) != 0 || out_len != payload_len)
        state.SkipWithError("the frame built for the benchmark does not parse");
    report(state, frame_len);
}
BENCHMARK(BM_parse_frame)->Arg(0)->Arg(3)->Arg(64)->Arg(kPayloadMax);

// ---- receiver scan -------------------------------------------------------

constexpr size_t kStreamBytes = 1 << 20;

// (a) Line noise: uniformly random bytes. FF AA turns up once in 65536 bytes.
std::vector<uint8_t> noise_stream() { return random_bytes(kStreamBytes, 10); }

// The longest frame that is complete in the buffer whatever its offset from
// the reads: a longer one started just past a read boundary would need the
// buffer to hold more than kFrameMaxLen bytes before its last read, and is cut.
constexpr size_t kLongestSafeFrame = kFrameMaxLen - kReadChunk + 1;

// (b) Valid frames back to back, mostly short with now and then a long one,
// the way a busy MCU would talk. Returns the stream; *frames gets its count.
std::vector<uint8_t> frame_stream(size_t* frames) {
    static constexpr size_t kPayloadSizes[] = {0,   0,   3,   3,    8,
                                               16,  32,  64,  128,  255,
                                               1000, kLongestSafeFrame - kFrameOverhead};
    std::mt19937 rng(11);
    std::vector<uint8_t> out;
    uint8_t frame[kFrameMaxLen];
    *frames = 0;
    while (out.size() < kStreamBytes) {
        const size_t len = kPayloadSizes[rng() % std::size(kPayloadSizes)];
        const auto payload = random_bytes(len, rng());
        const size_t n = build_frame(frame, uint8_t(rng()), uint8_t(rng()), payload.data(), len);
        out.insert(out.end(), frame, frame + n);
        ++*frames;
    }
    return out;
}

// (c1) Adversarial: a sync mark every few bytes, each announcing a length from
// 7 to 2048, followed by a few random bytes. Almost none of them is a frame,
// but each one whose bytes have all arrived costs a checksum over its length.
// Drawn at random, most lengths run past the bytes held and stop the scan
// there, which keeps this stream cheap; see worst_mark_stream for the costly one.
std::vector<uint8_t> mark_stream() {
    std::mt19937 rng(12);
    std::uniform_int_distribution<size_t> len(kFrameMinLen, kFrameMaxLen);
    std::vector<uint8_t> out;
    out.reserve(kStreamBytes + 16);
    while (out.size() < kStreamBytes) {
        const size_t l = len(rng);
        out.insert(out.end(), {kSync0, kSync1, uint8_t(l >> 8), uint8_t(l)});
        for (size_t k = rng() % 5; k > 0; --k) out.push_back(uint8_t(rng()));
    }
    out.resize(kStreamBytes);
    return out;
}

// (c2) Adversarial, made against the scan itself. The scan restarts at the
// oldest byte on every call and re-checksums every complete mark it passes,
// until a frame comes out or the buffer is cut back to kOverflowKeep bytes.
// So the stream never yields a frame, and each mark announces the length that
// makes it cost most: complete at some read (so it is checksummed there
// instead of holding the scan) and as long as possible, weighed against the
// number of later reads that check it again before the next cut. A mark is
// FF AA len_hi len_lo X; the X bytes that end marks are chosen so that no
// checksum holds. The reads are kReadChunk bytes each, as in feed().
std::vector<uint8_t> worst_mark_stream() {
    constexpr size_t kUnit = 5;  // FF AA hi lo X
    std::mt19937 rng(13);
    auto filler = [&rng] {
        uint8_t b;
        do b = uint8_t(rng()); while (b == kSync0 || b == kSync1);
        return b;
    };
    std::vector<uint8_t> out;
    size_t held = 0;  // bytes the buffer holds when a cycle starts
    while (out.size() < kStreamBytes) {
        // A cycle: reads until the next one would not fit and cuts the buffer.
        const size_t reads = (kFrameMaxLen - held) / kReadChunk;
        const size_t end = held + reads * kReadChunk;
        std::vector<uint8_t> buf(end);  // by position in the buffer
        for (size_t p = held; p < end; ++p) buf[p] = filler();

        struct mark { size_t p, e; };  // first and last byte
        std::vector<mark> marks;
        size_t first_read = 1;  // marks must complete in order, or the scan holds
        for (size_t p = held; p + kFrameMinLen <= end; p += kUnit) {
            size_t best_read = 0, best_e = 0, best_cost = 0;
            for (size_t r = first_read; r <= reads; ++r) {
                const size_t fill = held + r * kReadChunk;
                if (p + kFrameMinLen > fill) continue;
                const size_t e = held + (fill - 1 - held - 4) / kUnit * kUnit + 4;  // last X
                if (e < p + kFrameMinLen - 1) continue;
                const size_t cost = (e - p + 1) * (reads - r + 1);
                if (cost > best_cost) best_read = r, best_e = e, best_cost = cost;
            }
            if (best_cost == 0) break;
            first_read = best_read;
            const size_t len = best_e - p + 1;
            buf[p] = kSync0;
            buf[p + 1] = kSync1;
            buf[p + 2] = uint8_t(len >> 8);
            buf[p + 3] = uint8_t(len);
            marks.push_back({p, best_e});
        }
        // Last bytes in order: each X must miss the checksum of every mark ending
        // on it; the bytes before it are final by then.
        std::sort(marks.begin(), marks.end(), [](auto& a, auto& b) { return a.e < b.e; });
        for (size_t i = 0; i < marks.size();) {
            const size_t e = marks[i].e;
            bool taken[256] = {};
            taken[kSync0] = taken[kSync1] = true;
            for (; i < marks.size() && marks[i].e == e; ++i)
                taken[calc_checksum(&buf[marks[i].p + 2], e - marks[i].p - 2)] = true;
            size_t x = 0;
            while (x < 256 && taken[x]) ++x;
            if (x == 256) std::abort();  // too many marks end on one byte
            buf[e] = uint8_t(x);
        }
        out.insert(out.end(), buf.begin() + long(held), buf.end());
        held = kOverflowKeep;
    }
    out.resize(kStreamBytes);
    return out;
}

// Feeds the stream the way read_frame sees it: one kReadChunk read at a time,
// each followed by scans until none yields a frame (read_frame scans what it
// holds before it reads again). Returns the frames found.
size_t feed(rx_buffer& rx, const std::vector<uint8_t>& stream) {
    uint8_t frame[kFrameMaxLen];
    size_t frame_len = 0, frames = 0;
    for (size_t off = 0; off < stream.size(); off += kReadChunk) {
        const size_t n = std::min(kReadChunk, stream.size() - off);
        rx_append(&rx, stream.data() + off, n);
        while (rx_scan(&rx, frame, &frame_len) == 0) {
            benchmark::DoNotOptimize(frame);
            ++frames;
        }
    }
    return frames;
}

void run_scan(benchmark::State& state, const std::vector<uint8_t>& stream, long expect_frames) {
    rx_buffer rx{};
    size_t frames = 0;
    for (auto _ : state) {
        rx = rx_buffer{};
        frames = feed(rx, stream);
    }
    if (expect_frames >= 0 && frames != size_t(expect_frames))
        state.SkipWithError("the receiver did not find every frame of the stream");
    state.counters["frames"] = double(frames);
    report(state, stream.size());
}

void BM_scan_noise(benchmark::State& state) {
    static const auto stream = noise_stream();
    run_scan(state, stream, -1);
}
BENCHMARK(BM_scan_noise)->Unit(benchmark::kMillisecond);

void BM_scan_frames(benchmark::State& state) {
    static size_t count = 0;
    static const auto stream = frame_stream(&count);
    run_scan(state, stream, long(count));
}
BENCHMARK(BM_scan_frames)->Unit(benchmark::kMillisecond);

void BM_scan_marks_random(benchmark::State& state) {
    static const auto stream = mark_stream();
    run_scan(state, stream, -1);
}
BENCHMARK(BM_scan_marks_random)->Unit(benchmark::kMillisecond);

void BM_scan_marks_worst(benchmark::State& state) {
    static const auto stream = worst_mark_stream();
    run_scan(state, stream, 0);
}
BENCHMARK(BM_scan_marks_worst)->Unit(benchmark::kMillisecond);

// The console shows rates as "N/s"; xLine is a plain multiple of the line rate.
class line_rate_reporter : public benchmark::ConsoleReporter {
   public:
    line_rate_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown = runs;
        for (auto& run : shown) {
            const auto it = run.counters.find("xLine");
            if (it != run.counters.end()) it->second.flags = benchmark::Counter::kDefaults;
        }
        ConsoleReporter::ReportRuns(shown);
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool console = true;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 &&
            std::strcmp(argv[i] + 19, "console") != 0)
            console = false;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (console) {
        line_rate_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
