// The ADM step of a load on a large synthetic master, and the waveform pass against plain reads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "native/decode/asset_reader.h"
#include "tests/adm/adm_fixtures.h"
#include "tests/support/test_support.h"
#include "vemra-engine/src/adm/adm_xml.h"
#include "vemra-engine/src/adm/chunk_reader.h"
#include "vemra-engine/src/adm/render_plan.h"
#include "vemra-engine/src/probe/probe.h"

using namespace vemra;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kObjects = 128;
constexpr unsigned kBlocksPerObject = 3000;  // one every 20 ms for 60 s

// Peak resident memory since the last reset (Linux VmHWM), in MB.
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_memory_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct AdmFixture {
  test::TempDir dir;
  fs::path wav;
  size_t axml_bytes = 0;
  AdmFixture() {
    const std::string axml = test::admfx::moving_objects_axml(kObjects, kBlocksPerObject);
    axml_bytes = axml.size();
    const auto chna = test::admfx::moving_objects_chna(kObjects);
    // The audio itself is not read by the ADM step: a short data chunk keeps the fixture small.
    test::WavSpec spec;
    spec.container = test::Container::Rf64;
    spec.channels = kObjects;
    spec.bits = 24;
    spec.after_data = {test::admfx::chna_chunk(chna), test::text_chunk("axml", axml)};
    wav = test::write_wav(dir / "master.wav", spec, test::silence(480, kObjects));
  }
};

AdmFixture& adm_fixture() {
  static AdmFixture f;
  return f;
}

void BM_AdmLoadStep(benchmark::State& state) {
  AdmFixture& f = adm_fixture();
  reset_peak_memory();
  size_t keyframes = 0;
  for (auto _ : state) {
    auto plan = adm::parse_render_plan(f.wav.string(), kObjects);
    auto* p = std::get_if<adm::AdmRenderPlan>(&plan);
    if (!p || p->objects.size() != kObjects) state.SkipWithError("plan not built");
    else keyframes = p->schedule_times.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["axml_MB"] = double(f.axml_bytes) / 1e6;
  state.counters["axml_MB_per_s"] = benchmark::Counter(double(f.axml_bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MB"] = peak_memory_mb();
  state.counters["keyframes"] = double(keyframes);
}
BENCHMARK(BM_AdmLoadStep)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ParseAxml(benchmark::State& state) {
  AdmFixture& f = adm_fixture();
  auto chunks = adm::read_adm_chunks_inner(f.wav.string(), false);
  const adm::Bytes axml = std::get<adm::AdmChunks>(chunks).axml.value_or(adm::Bytes{});
  const std::string_view doc(reinterpret_cast<const char*>(axml.data()), axml.size());
  for (auto _ : state) {
    auto index = adm::parse_axml(doc);
    if (!std::holds_alternative<adm::AdmXmlIndex>(index)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(index);
  }
  state.counters["MB_per_s"] = benchmark::Counter(double(doc.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseAxml)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 10 minutes of 12-channel 48 kHz float, written in pieces to keep the benchmark's memory small.
struct WaveFixture {
  test::TempDir dir;
  fs::path wav;
  uint64_t bytes = 0;
  WaveFixture() {
    constexpr uint16_t kChannels = 12;
    constexpr uint64_t kFrames = 48000ull * 600;
    test::WavSpec spec;
    spec.channels = kChannels;
    spec.bits = 32;
    spec.is_float = true;
    test::Bytes header = test::build_wav(spec, {});
    const uint64_t data = kFrames * kChannels * 4;
    // Patch the RIFF and data sizes of the empty file's header for the real length.
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (8 * i));
    };
    put32(4, uint32_t(header.size() - 8 + data));
    put32(header.size() - 4, uint32_t(data));
    wav = dir / "long.wav";
    std::ofstream out(wav, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::vector<float> block = test::noise(48000, kChannels, 0.5, 7);
    for (uint64_t f = 0; f < kFrames; f += 48000)
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 4));
    bytes = header.size() + data;
  }
};

WaveFixture& wave_fixture() {
  static WaveFixture f;
  return f;
}

void BM_PlainReadSyscall(benchmark::State& state) {
  WaveFixture& f = wave_fixture();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    int fd = ::open(f.wav.c_str(), O_RDONLY);
    uint64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += uint64_t(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.counters["MB_per_s"] = benchmark::Counter(double(f.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainReadSyscall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same file decoded to float through the asset reader, without any analysis.
void BM_PlainDecodeRead(benchmark::State& state) {
  WaveFixture& f = wave_fixture();
  for (auto _ : state) {
    auto reader = decode::AssetReader::open(f.wav.string());
    decode::ReadRequest req;
    req.sample_rate = 48000;
    reader->start(req);
    size_t frames = 0;
    for (decode::ReadBlock b; (b = reader->next()).result == decode::ReadResult::kFrames;) frames += b.frames;
    benchmark::DoNotOptimize(frames);
  }
  state.counters["MB_per_s"] = benchmark::Counter(double(f.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainDecodeRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Waveform(benchmark::State& state) {
  WaveFixture& f = wave_fixture();
  for (auto _ : state) {
    auto w = probe::generate_waveform(f.wav.string(), 800);
    if (!std::holds_alternative<probe::WaveformData>(w)) state.SkipWithError("waveform failed");
    benchmark::DoNotOptimize(w);
  }
  state.counters["MB_per_s"] = benchmark::Counter(double(f.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Waveform)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
