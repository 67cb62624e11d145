// Preparing a 7.1 set of eight mono 48 kHz 24-bit files of 10 minutes each, against the I/O
// floor: reading the sources twice with `cat` (hash pass + interleave pass) and writing the
// result once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/multi_mono/prepare.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vemra::multi_mono::PreparedMultiMonoSource;

constexpr uint64_t kFrames = 48000ull * 600;
constexpr uint64_t kDataBytes = kFrames * 3;

struct Set {
  vemra::test::TempDir dir;
  std::vector<std::string> paths;
  uint64_t output_bytes = 0;

  Set() {
    setenv("TMPDIR", dir.path().c_str(), 1);
    const char* tokens[] = {"L", "R", "C", "LFE", "Ls", "Rs", "Lb", "Rb"};
    std::vector<uint8_t> block(1 << 20);
    std::mt19937_64 rng(7);
    for (const char* t : tokens) {
      const fs::path p = dir / (std::string("Bench_") + t + ".wav");
      vemra::test::Bytes h;
      vemra::test::put_id(h, "RIFF");
      vemra::test::put_u32(h, static_cast<uint32_t>(36 + kDataBytes));
      vemra::test::put_id(h, "WAVE");
      vemra::test::put_id(h, "fmt ");
      vemra::test::put_u32(h, 16);
      vemra::test::put_u16(h, 1);
      vemra::test::put_u16(h, 1);
      vemra::test::put_u32(h, 48000);
      vemra::test::put_u32(h, 48000 * 3);
      vemra::test::put_u16(h, 3);
      vemra::test::put_u16(h, 24);
      vemra::test::put_id(h, "data");
      vemra::test::put_u32(h, static_cast<uint32_t>(kDataBytes));
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      (void)!::write(fd, h.data(), h.size());
      for (uint64_t left = kDataBytes; left > 0;) {
        for (size_t i = 0; i < block.size(); i += 8) {
          const uint64_t v = rng();
          std::memcpy(&block[i], &v, 8);
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        (void)!::write(fd, block.data(), n);
        left -= n;
      }
      ::close(fd);
      paths.push_back(p.string());
    }
    output_bytes = 68 + kDataBytes * 8;
  }
};

Set& bench_set() {
  static Set set;
  return set;
}

// CPU seconds of this process's threads and of finished child processes: on a machine shared
// with other work, wall time says little; the CPU a run needs does not change with the load.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  }
  return total;
}

void remove_prepared() {
  const fs::path root = vemra::multi_mono::multi_mono_temp_root();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) fs::remove(e.path(), ec);
}

void BM_PrepareEightMono10Min(benchmark::State& state) {
  Set& set = bench_set();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    remove_prepared();  // every round writes the file again
    state.ResumeTiming();
    const double c0 = cpu_seconds();
    auto r = vemra::multi_mono::prepare_multi_mono_source(set.paths, std::nullopt);
    cpu += cpu_seconds() - c0;
    if (vemra::multi_mono::error_of(r)) state.SkipWithError(vemra::multi_mono::error_of(r)->diagnostic.c_str());
  }
  state.counters["cpu_s"] = cpu / double(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(set.output_bytes));
}

// The floor: `cat` of the sources to /dev/null twice, plus writing the output size once.
void BM_CatTwicePlusOneWrite(benchmark::State& state) {
  Set& set = bench_set();
  std::string cat = "cat";
  for (const auto& p : set.paths) cat += " '" + p + "'";
  cat += " > /dev/null";
  std::vector<uint8_t> block(1 << 20, 0x5A);
  const fs::path out = set.dir / "floor.out";
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    if (std::system(cat.c_str()) != 0 || std::system(cat.c_str()) != 0) state.SkipWithError("cat failed");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t left = set.output_bytes; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      (void)!::write(fd, block.data(), n);
      left -= n;
    }
    ::close(fd);
    cpu += cpu_seconds() - c0;
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  state.counters["cpu_s"] = cpu / double(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(set.output_bytes));
}

BENCHMARK(BM_CatTwicePlusOneWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PrepareEightMono10Min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
