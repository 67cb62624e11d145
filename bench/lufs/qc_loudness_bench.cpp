// vemra-qc loudness against FFmpeg's ebur128 filter (true peak on) on the same 10-minute
// 12-channel 48 kHz master, in one run. Reported as wall seconds and their ratio, and as CPU
// seconds and their ratio (the figure that holds on a machine shared with other work).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vemra-engine/src/atmos/qc.h"

namespace {

namespace fs = std::filesystem;

void put16(std::ofstream& f, uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); }
void put32(std::ofstream& f, uint32_t v) {
  for (int i = 0; i < 4; ++i) f.put(char((v >> (8 * i)) & 0xFF));
}

// 16-bit 7.1.4 WAV (EXTENSIBLE, FFmpeg's 12-channel bed mask) written in pieces: programme-like
// noise whose level changes every few seconds, quieter heights, a quiet LFE.
fs::path write_master(const fs::path& path, double seconds) {
  const uint32_t ch = 12, rate = 48000;
  const uint64_t frames = uint64_t(seconds * rate);
  const uint32_t data_bytes = uint32_t(frames * ch * 2);
  std::ofstream f(path, std::ios::binary);
  f.write("RIFF", 4);
  put32(f, 4 + 8 + 40 + 8 + data_bytes);
  f.write("WAVEfmt ", 8);
  put32(f, 40);
  put16(f, 0xFFFE);
  put16(f, ch);
  put32(f, rate);
  put32(f, rate * ch * 2);
  put16(f, ch * 2);
  put16(f, 16);
  put16(f, 22);
  put16(f, 16);
  put32(f, 0x2D63F);
  const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  f.write(reinterpret_cast<const char*>(pcm_guid), 16);
  f.write("data", 4);
  put32(f, data_bytes);
  std::mt19937 rng(1);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<int16_t> block(size_t(rate) * ch);
  std::vector<float> lp(ch, 0.0f);
  for (uint64_t done = 0; done < frames; done += rate) {
    const uint64_t count = std::min<uint64_t>(rate, frames - done);
    const float level = 0.02f + 0.08f * float((done / rate / 4) % 5);
    for (uint64_t i = 0; i < count; ++i)
      for (uint32_t c = 0; c < ch; ++c) {
        float g = c == 3 ? 0.2f : c >= 8 ? 0.5f : 1.0f;
        lp[c] += 0.4f * (n(rng) - lp[c]);
        float v = std::clamp(lp[c] * level * g, -1.0f, 1.0f);
        block[i * ch + c] = int16_t(std::lrint(v * 32767.0f));
      }
    f.write(reinterpret_cast<const char*>(block.data()), std::streamsize(count * ch * 2));
  }
  return path;
}

double cpu_seconds(int who) {
  rusage r{};
  getrusage(who, &r);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(r.ru_utime) + s(r.ru_stime);
}

double seconds_of(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_QcLoudnessVsFfmpeg(benchmark::State& state) {
  static vemra::test::TempDir dir;
  static fs::path master = write_master(dir / "master-714.wav", double(state.range(0)));
  for (auto _ : state) {
    const double self0 = cpu_seconds(RUSAGE_SELF);
    double ours = seconds_of([&] {
      auto r = vemra::atmos::qc_loudness(master.string());
      if (!r.ok()) state.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(r);
    });
    const double ours_cpu = cpu_seconds(RUSAGE_SELF) - self0;
    const double child0 = cpu_seconds(RUSAGE_CHILDREN);
    double ffmpeg = seconds_of([&] {
      std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + master.string() +
                        "' -af ebur128=peak=true -f null - >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    });
    const double ffmpeg_cpu = cpu_seconds(RUSAGE_CHILDREN) - child0;
    state.SetIterationTime(ours);
    state.counters["qc_cpu_s"] = ours_cpu;
    state.counters["ffmpeg_cpu_s"] = ffmpeg_cpu;
    state.counters["ffmpeg_over_qc_cpu"] = ffmpeg_cpu / ours_cpu;
    state.counters["qc_s"] = ours;
    state.counters["ffmpeg_s"] = ffmpeg;
    state.counters["ffmpeg_over_qc"] = ffmpeg / ours;
    state.counters["realtime_x"] = double(state.range(0)) / ours;
  }
}
BENCHMARK(BM_QcLoudnessVsFfmpeg)->Arg(600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
