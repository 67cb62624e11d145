#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "native/output/devices_api.h"
#include "native/output/float_wav_writer.h"
#include "native/output/output_unit.h"
#include "native/output/pipewire_registry.h"
#include "tests/output/alloc_counter.h"
#include "tests/support/pipewire_null_sinks.h"
#include "tests/support/test_support.h"

using namespace vemra::output;
using namespace vemra::test;
using Clock = std::chrono::steady_clock;

namespace {

// The value a test callback writes for channel c of absolute frame f: checkable afterwards.
float pattern(uint64_t frame, uint32_t channel) {
  return float(frame % 4096) / 4096.0f - 0.5f + float(channel) / 64.0f;
}

// A render callback that writes `pattern`, counts frames and checks the buffer shape. It arms
// the allocation counter on its own thread, so anything allocated there afterwards is counted.
struct Recorder {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint32_t> last_count{0};
  std::atomic<bool> bad_shape{false};
  uint32_t expected_channels = 0;

  static int callback(void* user, uint64_t, BufferList& out) {
    arm_allocation_counter();
    auto* self = static_cast<Recorder*>(user);
    const uint64_t base = self->frames.load(std::memory_order_relaxed);
    if (out.count < self->expected_channels || out.frames == 0) self->bad_shape = true;
    for (uint32_t c = 0; c < out.count; ++c)
      for (uint32_t f = 0; f < out.frames; ++f) out.buffers[c][f] = pattern(base + f, c);
    self->last_count = out.count;
    self->frames.store(base + out.frames, std::memory_order_relaxed);
    return 0;
  }
};

// Runs `unit` for about `duration` and returns the measured wall time.
double run_for(OutputUnit& unit, std::chrono::milliseconds duration) {
  const auto t0 = Clock::now();
  EXPECT_EQ(unit.start(), 0);
  EXPECT_TRUE(unit.running());
  std::this_thread::sleep_for(duration);
  unit.stop();
  EXPECT_FALSE(unit.running());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

}  // namespace

TEST(VirtualOutput, PullsAtTheRealRateWithoutAllocating) {
  auto unit = create_output_unit("vemra-virtual");
  ASSERT_TRUE(unit);
  Recorder rec;
  rec.expected_channels = 12;
  ASSERT_EQ(unit->set_stream_format({48000, 12}), 0);
  unit->set_render_callback(&Recorder::callback, &rec);
  ASSERT_EQ(unit->initialize(), 0);
  reset_counted_allocations();
  const double seconds = run_for(*unit, std::chrono::milliseconds(600));
  const uint64_t at_stop = rec.frames.load();
  // Generous bounds: a loaded machine may run late, but the clock never runs fast.
  EXPECT_GT(double(at_stop), 0.5 * seconds * 48000);
  EXPECT_LE(double(at_stop), seconds * 48000 + 2 * 1024);
  EXPECT_EQ(at_stop % 1024, 0u);
  EXPECT_EQ(rec.last_count.load(), 12u);
  EXPECT_FALSE(rec.bad_shape);
  EXPECT_EQ(counted_allocations(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rec.frames.load(), at_stop);  // stopped means no more pulls

  // Restart after stop and after re-initialisation with another width.
  unit->uninitialize();
  rec.expected_channels = 2;
  ASSERT_EQ(unit->set_stream_format({44100, 2}), 0);
  ASSERT_EQ(unit->initialize(), 0);
  run_for(*unit, std::chrono::milliseconds(100));
  EXPECT_GT(rec.frames.load(), at_stop);
  EXPECT_EQ(rec.last_count.load(), 2u);
}

TEST(VirtualOutput, RefusesFormatChangesWhileInitialisedAndBadFormats) {
  auto unit = create_output_unit("vemra-virtual");
  ASSERT_TRUE(unit);
  EXPECT_NE(unit->set_stream_format({0, 2}), 0);
  EXPECT_NE(unit->set_stream_format({48000, 0}), 0);
  EXPECT_NE(unit->start(), 0);  // not initialised
  ASSERT_EQ(unit->initialize(), 0);
  EXPECT_NE(unit->set_stream_format({48000, 4}), 0);
  EXPECT_FALSE(create_output_unit("no-such-device"));
}

TEST(CaptureOutput, WritesExactlyWhatTheCallbackProduced) {
  TempDir dir;
  const fs::path path = dir / "capture.wav";
  ScopedEnv env("VEMRA_CAPTURE_OUTPUT", path.string());
  auto unit = create_output_unit("vemra-capture");
  ASSERT_TRUE(unit);
  Recorder rec;
  rec.expected_channels = 6;
  ASSERT_EQ(unit->set_stream_format({48000, 6}), 0);
  unit->set_render_callback(&Recorder::callback, &rec);
  ASSERT_EQ(unit->initialize(), 0);
  reset_counted_allocations();
  run_for(*unit, std::chrono::milliseconds(300));
  EXPECT_EQ(counted_allocations(), 0u);
  // The header is valid after stop, before the unit is torn down.
  auto partial = read_wav(path);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->samples.size(), rec.frames.load() * 6);
  run_for(*unit, std::chrono::milliseconds(100));  // resumes appending
  unit->uninitialize();                             // a device or mode change with the same format
  ASSERT_EQ(unit->initialize(), 0);
  run_for(*unit, std::chrono::milliseconds(100));
  unit.reset();

  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 6);
  EXPECT_EQ(wav->sample_rate, 48000u);
  EXPECT_EQ(wav->format_tag, 3);
  EXPECT_EQ(wav->bits, 32);
  const uint64_t frames = rec.frames.load();
  ASSERT_GT(frames, 0u);
  ASSERT_EQ(wav->samples.size(), frames * 6);
  for (uint64_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < 6; ++c) ASSERT_EQ(wav->samples[f * 6 + c], pattern(f, c)) << f << "/" << c;
}

TEST(CaptureOutput, HeaderBecomesRf64BeyondFourGigabytes) {
  auto u32 = [](const std::vector<uint8_t>& h, size_t at) {
    return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
  };
  auto u64 = [&](const std::vector<uint8_t>& h, size_t at) { return u32(h, at) | uint64_t(u32(h, at + 4)) << 32; };
  auto id = [](const std::vector<uint8_t>& h, size_t at) { return std::string(h.begin() + at, h.begin() + at + 4); };

  const auto small = float_wav_header(12, 48000, 1000);
  const size_t data_at = small.size() - 8;
  EXPECT_EQ(id(small, 0), "RIFF");
  EXPECT_EQ(u32(small, 4), small.size() - 8 + 48000);
  EXPECT_EQ(id(small, 12), "JUNK");
  EXPECT_EQ(id(small, data_at), "data");
  EXPECT_EQ(u32(small, data_at + 4), 48000u);

  const uint64_t frames = 100'000'000;  // 12 channels: 4.8 GB of samples
  const auto big = float_wav_header(12, 48000, frames);
  ASSERT_EQ(big.size(), small.size());  // same layout: the header is patched in place
  EXPECT_EQ(id(big, 0), "RF64");
  EXPECT_EQ(u32(big, 4), 0xFFFFFFFFu);
  EXPECT_EQ(id(big, 12), "ds64");
  EXPECT_EQ(u64(big, 20), big.size() - 8 + frames * 48);  // RIFF size
  EXPECT_EQ(u64(big, 28), frames * 48);                   // data size
  EXPECT_EQ(u64(big, 36), frames);                        // sample count
  EXPECT_EQ(u32(big, data_at + 4), 0xFFFFFFFFu);
}

TEST(CaptureOutput, ListedOnlyWhenConfigured) {
  auto has_capture = [] {
    for (const DeviceInfo& d : list_output_devices())
      if (d.uid == "vemra-capture") return true;
    return false;
  };
  unsetenv("VEMRA_CAPTURE_OUTPUT");
  EXPECT_FALSE(has_capture());
  EXPECT_FALSE(create_output_unit("vemra-capture"));
  TempDir dir;
  ScopedEnv env("VEMRA_CAPTURE_OUTPUT", (dir / "c.wav").string());
  EXPECT_TRUE(has_capture());
}

namespace {
// Hands out frames in uneven portions with empty answers in between, like a decoder that is
// sometimes behind, then finishes.
struct ScriptedGate : PullGate {
  std::vector<uint32_t> script{1000, 0, 333, 4096, 0, 0, 5000, 1, 7, 4096, 0};
  size_t step = 0;
  uint32_t frames_ready(bool* finished) override {
    if (step >= script.size()) {
      *finished = true;
      return 0;
    }
    *finished = false;
    return script[step++];
  }
};
}  // namespace

TEST(OfflineCapture, IsSampleCompleteAndEndsByItself) {
  TempDir dir;
  ScriptedGate gate;
  uint64_t total = 0;
  for (uint32_t n : gate.script) total += n;
  auto unit = create_offline_capture((dir / "offline.wav").string(), &gate);
  ASSERT_TRUE(unit);
  Recorder rec;
  rec.expected_channels = 12;
  ASSERT_EQ(unit->set_stream_format({48000, 12}), 0);
  unit->set_render_callback(&Recorder::callback, &rec);
  ASSERT_EQ(unit->initialize(), 0);
  ASSERT_EQ(unit->start(), 0);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (unit->running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(unit->running());
  unit->stop();
  unit->uninitialize();
  EXPECT_EQ(rec.frames.load(), total);
  auto wav = read_wav(dir / "offline.wav");
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples.size(), total * 12);
  for (uint64_t f = 0; f < total; f += 97)
    ASSERT_EQ(wav->samples[f * 12 + 11], pattern(f, 11)) << f;
  EXPECT_FALSE(create_offline_capture("", &gate));
  EXPECT_FALSE(create_offline_capture((dir / "x.wav").string(), nullptr));
}

TEST(OfflineCapture, AFileThatCannotBeCreatedFailsTheStartAndIsNamed) {
  TempDir dir;
  const std::string path = (dir / "no-such-folder" / "out.wav").string();
  ScriptedGate gate;
  auto unit = create_offline_capture(path, &gate);
  ASSERT_TRUE(unit);
  ASSERT_EQ(unit->set_stream_format({48000, 2}), 0);
  EXPECT_EQ(unit->initialize(), 0);  // nothing is created before the render starts
  EXPECT_EQ(unit->failure(), "");
  EXPECT_NE(unit->start(), 0);
  EXPECT_FALSE(unit->running());
  EXPECT_EQ(unit->failure(), path + ": the output file could not be created: No such file or directory");
  EXPECT_NE(unit->start(), 0);  // stays failed
}

// /dev/full accepts the open and refuses every write with ENOSPC, as a full disk does.
TEST(OfflineCapture, AWriteFailureStopsTheRunAndIsReported) {
  ScriptedGate gate;
  auto unit = create_offline_capture("/dev/full", &gate);
  ASSERT_TRUE(unit);
  Recorder rec;
  ASSERT_EQ(unit->set_stream_format({48000, 12}), 0);
  unit->set_render_callback(&Recorder::callback, &rec);
  ASSERT_EQ(unit->initialize(), 0);
  ASSERT_EQ(unit->start(), 0);
  ASSERT_TRUE(eventually([&] { return !unit->running(); }));
  unit->finish();
  EXPECT_EQ(unit->failure(), "/dev/full: the output file could not be written: No space left on device");
  EXPECT_LT(rec.frames.load(), 1000u + 333u + 4096u + 1u);  // it stopped pulling at the failure
}

TEST(CaptureOutput, AWriteFailureStopsTheDeviceAndIsReported) {
  ScopedEnv env("VEMRA_CAPTURE_OUTPUT", "/dev/full");
  auto unit = create_output_unit("vemra-capture");
  ASSERT_TRUE(unit);
  Recorder rec;
  ASSERT_EQ(unit->set_stream_format({48000, 2}), 0);
  unit->set_render_callback(&Recorder::callback, &rec);
  ASSERT_EQ(unit->initialize(), 0);
  ASSERT_EQ(unit->start(), 0);
  ASSERT_TRUE(eventually([&] { return !unit->running(); }, std::chrono::seconds(10)));
  EXPECT_EQ(unit->failure(), "/dev/full: the output file could not be written: No space left on device");
  EXPECT_NE(unit->start(), 0);  // nothing more goes to a file that lost audio
}

TEST(FloatWavWriter, EveryFailureReachesTheCaller) {
  FloatWavWriter w;
  ASSERT_TRUE(w.open("/dev/full", 2, 48000, nullptr));  // the header sits in the stream buffer
  const float left[4] = {0.1f, 0.2f, 0.3f, 0.4f}, right[4] = {};
  const float* planes[2] = {left, right};
  EXPECT_TRUE(w.write_planar(planes, 4));  // buffered too
  EXPECT_FALSE(w.sync_header());           // the flush finds the device full
  EXPECT_EQ(w.error_number(), ENOSPC);
  EXPECT_FALSE(w.write_planar(planes, 4));
  EXPECT_FALSE(w.close());

  FloatWavWriter closing;
  ASSERT_TRUE(closing.open("/dev/full", 2, 48000, nullptr));
  EXPECT_FALSE(closing.close());  // only the close writes
  EXPECT_EQ(closing.error_number(), ENOSPC);
}

TEST(DeviceList, JsonBufferRules) {
  char small[2] = {'x', 'x'};
  EXPECT_EQ(atmos_list_output_devices(small, 2), 1);
  EXPECT_EQ(std::string(small), "[");
  char one[1] = {'x'};
  EXPECT_EQ(atmos_list_output_devices(one, 1), 0);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(atmos_list_output_devices(nullptr, 100), 0);
  char unused[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(atmos_list_output_devices(unused, 0), 0);
  EXPECT_EQ(unused[0], 'x');

  std::vector<char> big(1 << 16);
  const int32_t n = atmos_list_output_devices(big.data(), uint32_t(big.size()));
  ASSERT_GT(n, 2);
  const std::string text(big.data());
  EXPECT_EQ(int32_t(text.size()), n);
  auto list = nlohmann::json::parse(text);
  ASSERT_TRUE(list.is_array());
  int defaults = 0;
  bool virtual_found = false;
  for (const auto& d : list) {
    ASSERT_EQ(d.size(), 4u);
    for (const char* key : {"uid", "name", "transport"}) ASSERT_TRUE(d.at(key).is_string());
    defaults += d.at("isDefault").get<bool>() ? 1 : 0;
    if (d["uid"] == "vemra-virtual") {
      virtual_found = true;
      EXPECT_EQ(d["name"], "Virtual Output (no hardware)");
    }
  }
  EXPECT_TRUE(virtual_found);
  EXPECT_EQ(defaults, 1);

  // Exactly as long as the buffer: no room for the terminator, so the fallback is written.
  std::vector<char> tight(static_cast<size_t>(n));
  EXPECT_EQ(atmos_list_output_devices(tight.data(), uint32_t(n)), 2);
  EXPECT_EQ(std::string(tight.data()), "[]");
}

TEST(DeviceList, QueriesByUid) {
  EXPECT_EQ(engine_get_device_output_channels("vemra-virtual"), 12);
  EXPECT_EQ(engine_get_device_sample_rate("vemra-virtual"), 48000.0);
  EXPECT_EQ(engine_get_device_output_channels("no-such-device"), -1);
  EXPECT_EQ(engine_get_device_sample_rate("no-such-device"), -1.0);
  // Null and empty name the default device, which always exists.
  EXPECT_GT(engine_get_device_output_channels(nullptr), 0);
  EXPECT_EQ(engine_get_device_output_channels(""), engine_get_device_output_channels(nullptr));
  EXPECT_GT(engine_get_device_sample_rate(nullptr), 0);
  engine_device_listeners_install(nullptr);
  engine_device_listeners_install("vemra-virtual");
  engine_device_listeners_remove();
  engine_device_listeners_remove();
  free_audio_devices_json(nullptr);
}

TEST(TransportMapping, FromNodeAndDeviceProperties) {
  EXPECT_EQ(transport_from_properties("bluez5", "", "", "bluez_output.00_11", ""), "bluetooth");
  EXPECT_EQ(transport_from_properties("alsa", "usb", "", "alsa_output.usb-Example_Interface-00", ""), "usb");
  EXPECT_EQ(transport_from_properties("alsa", "pci", "internal", "alsa_output.pci-0000_00_1f.3.hdmi-stereo",
                                      "HDMI / DisplayPort"),
            "hdmi");
  EXPECT_EQ(transport_from_properties("alsa", "pci", "internal", "alsa_output.pci-0000_00_1f.3.analog-stereo",
                                      "Built-in Audio"),
            "builtin");
  EXPECT_EQ(transport_from_properties("", "", "", "raop_sink.living-room", ""), "airplay");
  EXPECT_EQ(transport_from_properties("", "", "", "vemra-test-sink", "Null"), "other");
}

class PipeWireOutput : public testing::Test {
 protected:
  void SetUp() override {
    const char* sink = std::getenv("VEMRA_TEST_PIPEWIRE_SINK");
    if (!sink || !*sink) GTEST_SKIP() << "no PipeWire test session (VEMRA_TEST_PIPEWIRE_SINK unset)";
    sink_ = sink;
  }
  std::string sink_;
};

TEST_F(PipeWireOutput, SinkIsListedWithTwelveChannels) {
  DeviceInfo info;
  ASSERT_TRUE(find_output_device(sink_, &info));
  EXPECT_EQ(info.output_channels, 12);
  EXPECT_EQ(info.nominal_rate, 48000);
  EXPECT_EQ(engine_get_device_output_channels(sink_.c_str()), 12);
  int defaults = 0;
  for (const DeviceInfo& d : list_output_devices()) defaults += d.is_default ? 1 : 0;
  EXPECT_EQ(defaults, 1);
}

TEST_F(PipeWireOutput, PlaysTwoSecondsInRealTimeWithoutAllocating) {
  auto unit = create_output_unit(sink_);
  ASSERT_TRUE(unit);
  Recorder rec;
  rec.expected_channels = 12;
  ASSERT_EQ(unit->set_stream_format({48000, 12}), 0);
  unit->set_render_callback(&Recorder::callback, &rec);
  ASSERT_EQ(unit->initialize(), 0);
  reset_counted_allocations();
  const double seconds = run_for(*unit, std::chrono::milliseconds(2000));
  const double frames = double(rec.frames.load());
  EXPECT_GT(frames, 0.5 * seconds * 48000);
  EXPECT_LT(frames, 1.5 * seconds * 48000 + 8192);
  EXPECT_EQ(rec.last_count.load(), 12u);
  EXPECT_FALSE(rec.bad_shape);
  EXPECT_EQ(counted_allocations(), 0u);
  unit->uninitialize();
}

TEST_F(PipeWireOutput, OtherRatesAndWidthsArePulledAtTheirOwnRate) {
  auto unit = create_output_unit(sink_);
  ASSERT_TRUE(unit);
  Recorder rec;
  rec.expected_channels = 2;
  ASSERT_EQ(unit->set_stream_format({44100, 2}), 0);
  unit->set_render_callback(&Recorder::callback, &rec);
  ASSERT_EQ(unit->initialize(), 0);
  const double seconds = run_for(*unit, std::chrono::milliseconds(1000));
  const double frames = double(rec.frames.load());
  EXPECT_GT(frames, 0.5 * seconds * 44100);
  EXPECT_LT(frames, 1.5 * seconds * 44100 + 8192);
  EXPECT_EQ(rec.last_count.load(), 2u);
  unit->uninitialize();
}

TEST_F(PipeWireOutput, MovesARunningUnitBetweenDevices) {
  auto unit = create_output_unit("vemra-virtual");
  ASSERT_TRUE(unit);
  Recorder rec;
  ASSERT_EQ(unit->set_stream_format({48000, 12}), 0);
  unit->set_render_callback(&Recorder::callback, &rec);
  ASSERT_EQ(unit->initialize(), 0);
  ASSERT_EQ(unit->start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(unit->set_device(sink_), 0);
  EXPECT_TRUE(unit->running());
  const uint64_t before = rec.frames.load();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (rec.frames.load() < before + 48000 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(rec.frames.load(), before + 48000);
  EXPECT_EQ(unit->set_device("no-such-device"), -1);
  EXPECT_TRUE(unit->running());  // a failed move leaves the current device playing
  unit->stop();
  unit->uninitialize();
}

namespace {
// A callback that stays inside for a while and writes plain (non-atomic) state, so that a call
// still running after stop() shows up here and as a data race under ThreadSanitizer.
struct SlowCallback {
  std::atomic<bool> inside{false};
  std::atomic<uint64_t> calls{0};
  uint64_t plain_calls = 0;

  static int callback(void* user, uint64_t, BufferList& out) {
    auto* self = static_cast<SlowCallback*>(user);
    self->inside.store(true);
    const auto until = Clock::now() + std::chrono::milliseconds(4);
    while (Clock::now() < until) {
    }
    ++self->plain_calls;
    for (uint32_t c = 0; c < out.count; ++c) std::fill(out.buffers[c], out.buffers[c] + out.frames, 0.0f);
    self->inside.store(false);
    self->calls.fetch_add(1);
    return 0;
  }
};

// stop() returns with no callback inside, and none starts afterwards, for every backend.
void expect_stop_is_a_barrier(OutputUnit& unit) {
  SlowCallback cb;
  ASSERT_EQ(unit.set_stream_format({48000, 2}), 0);
  unit.set_render_callback(&SlowCallback::callback, &cb);
  ASSERT_EQ(unit.initialize(), 0);
  for (int round = 0; round < 25; ++round) {
    const uint64_t before = cb.calls.load();
    ASSERT_EQ(unit.start(), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (cb.calls.load() < before + 2 && Clock::now() < deadline) std::this_thread::yield();
    ASSERT_GE(cb.calls.load(), before + 2) << "round " << round;
    // Stop at a varying point of the period.
    std::this_thread::sleep_for(std::chrono::microseconds(1700 * (round % 9)));
    unit.stop();
    ASSERT_FALSE(cb.inside.load()) << "round " << round;
    const uint64_t at_stop = cb.calls.load();
    cb.plain_calls += 1000;  // the callback owns this only while the unit runs
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(cb.calls.load(), at_stop) << "round " << round;
  }
  unit.uninitialize();
}
}  // namespace

TEST(VirtualOutput, StopIsABarrier) {
  auto unit = create_output_unit("vemra-virtual");
  ASSERT_TRUE(unit);
  expect_stop_is_a_barrier(*unit);
}

TEST_F(PipeWireOutput, StopIsABarrier) {
  auto unit = create_output_unit(sink_);
  ASSERT_TRUE(unit);
  expect_stop_is_a_barrier(*unit);
}

// The device list comes from one long-lived registry connection: a sink that appears or goes
// away shows in the next query, with the channel count of its node.
TEST_F(PipeWireOutput, SinksAddedAndRemovedShowInTheNextQuery) {
  auto find = [](const std::string& uid) {
    for (const DeviceInfo& d : list_output_devices())
      if (d.uid == uid) return d.output_channels;
    return -1;
  };
  ASSERT_EQ(find(sink_), 12);
  {
    PipeWireNullSinks sinks("vemra-fresh", 3, 6);
    ASSERT_TRUE(sinks.ok());
    for (const auto& name : sinks.names()) EXPECT_EQ(find(name), 6) << name;
    EXPECT_EQ(engine_get_device_output_channels(sinks.names()[1].c_str()), 6);
  }
  EXPECT_TRUE(eventually([&] { return find("vemra-fresh-0") == -1 && find("vemra-fresh-2") == -1; }));
  EXPECT_EQ(find(sink_), 12);
}
