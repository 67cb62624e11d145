// Decode throughput of a 12-channel WAV against a plain read() of the same file (both from the
// page cache). The "vs_plain_read" counter is the ratio of throughputs: 1.0 = as fast as read().
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

#include "native/decode/asset_reader.h"
#include "tests/support/test_support.h"

namespace {

using vemra::test::TempDir;
constexpr size_t kFrames = 48000 * 20;

const std::string& fixture(uint16_t bits) {
  static TempDir dir;
  static std::map<uint16_t, std::string> paths;
  auto& path = paths[bits];
  if (path.empty()) {
    vemra::test::WavSpec spec;
    spec.channels = 12;
    spec.bits = bits;
    spec.is_float = bits == 32;
    spec.extensible = true;
    spec.channel_mask = 0x2D63F;
    path = vemra::test::write_wav(dir / ("bench" + std::to_string(bits) + ".wav"), spec,
                                  vemra::test::noise(kFrames, 12, 0.5))
               .string();
  }
  return path;
}

double plain_read_seconds(const std::string& path) {
  static std::vector<char> buffer(1 << 20);
  const auto t0 = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  while (::read(fd, buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = fixture(uint16_t(state.range(0)));
  double total = 0;
  for (auto _ : state) total += plain_read_seconds(path);
  state.counters["realtime_x"] = double(kFrames) / 48000 / (total / double(state.iterations()));
}

void BM_Decode(benchmark::State& state) {
  const std::string& path = fixture(uint16_t(state.range(0)));
  double plain = 0, total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    plain += plain_read_seconds(path);  // interleaved, so machine load affects both alike
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto reader = vemra::decode::AssetReader::open(path);
    vemra::decode::ReadRequest request;
    request.channels = 12;
    request.layout = vemra::decode::ChannelLayout{0x93000C, 0, {}};
    reader->start(request);
    size_t frames = 0;
    float sink = 0;
    for (vemra::decode::ReadBlock b; (b = reader->next()).result == vemra::decode::ReadResult::kFrames;) {
      sink += b.data[b.frames * b.channels - 1];  // touch the delivered block
      frames += b.frames;
    }
    benchmark::DoNotOptimize(sink);
    if (frames != kFrames) state.SkipWithError("short decode");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["vs_plain_read"] = plain / total;
  state.counters["realtime_x"] = double(kFrames) / 48000 / (total / double(state.iterations()));
}

}  // namespace

BENCHMARK(BM_PlainRead)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
