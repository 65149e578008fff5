// mcu-bench: throughput of the frame codec and of the receiver's scan.
//
// Every figure is reported in bytes per second and, as the counter xLine, as a
// multiple of the line rate: 460800 baud 8N1 moves 46,080 bytes a second. The
// receiver must keep up with the line with a wide margin even on a slow core,
// on noise and on a stream made to be as costly to scan as possible.
#include <benchmark/benchmark.h>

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

// (b) Valid frames back to back, mostly short with now and then a long one,
// the way a busy MCU would talk. Returns the stream; *frames gets its count.
std::vector<uint8_t> frame_stream(size_t* frames) {
    static constexpr size_t kPayloadSizes[] = {0, 0, 3, 3, 8, 16, 32, 64, 128, 255, 1000, kPayloadMax};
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

// (c) Adversarial: a sync mark every few bytes, each announcing a length from
// 7 to 2048, followed by a few random bytes. Almost none of them is a frame,
// but each one whose bytes have all arrived costs a checksum over its length.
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
    size_t frames = 0;
    for (auto _ : state) {
        static rx_buffer rx;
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

void BM_scan_marks(benchmark::State& state) {
    static const auto stream = mark_stream();
    run_scan(state, stream, -1);
}
BENCHMARK(BM_scan_marks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
