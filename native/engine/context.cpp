// Context creation and destruction, the decode thread, transport and the output unit.
#include "native/engine/context.h"

#include <syslog.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "native/decode/channel_layouts.h"
#include "native/engine/offline.h"

using namespace vemra;
using namespace vemra::engine;

namespace {

constexpr uint32_t kTagUseDescriptions = 0;
constexpr uint32_t kTagUseBitmap = 0x10000;
constexpr uint32_t kTagAtmos714 = 0xC0000C;
constexpr uint32_t kTagDiscreteInOrder = 0x930000;
constexpr uint32_t kTagMpeg51A = decode::tag::kMpeg5_1_A;
constexpr uint32_t kLabelUnknown = 0xFFFFFFFF;

void sleep_2ms() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

uint32_t layout_record_size(const decode::ChannelLayout& l) { return 12 + 20 * uint32_t(l.descriptions.size()); }

// Channel count a format description states: the layout's count or the stream's, the larger.
uint32_t described_channels(const decode::FormatDescription& f) {
  uint32_t n = 0;
  if (f.layout) n = f.layout->tag == kTagUseDescriptions ? uint32_t(f.layout->descriptions.size()) : (f.layout->tag & 0xFFFF);
  return std::max(n, f.channels);
}

bool has_label(const std::vector<decode::ChannelDescription>& d, uint32_t a, uint32_t b) {
  return std::any_of(d.begin(), d.end(), [&](const auto& x) { return x.label == a || x.label == b; });
}

uint32_t normalise_channels(uint32_t n) {
  if (n == 0) return 2;
  if (n >= 3 && n <= 11) return 12;
  return std::min(n, kMaxSourceChannels);
}

}  // namespace

void engine2_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  syslog(LOG_USER | LOG_INFO, "[atmos2] %s", line);
}

Atmos2Context::Atmos2Context() = default;

Atmos2Context::~Atmos2Context() = default;

uint32_t Atmos2Context::engine_channels() const {
  if (plan_installed.load(std::memory_order_acquire)) return kBedChannels;
  return source_channels ? std::min(source_channels, kBedChannels) : 2;
}

namespace vemra::engine {

std::optional<CapturedLayout> engine2_capture_source_layout(const decode::ChannelLayout* layout, uint32_t size,
                                                             uint32_t stream_channels) {
  if (!layout || size < 12) return std::nullopt;
  const uint32_t tag = layout->tag;
  uint32_t count = 0;
  if (tag == kTagUseBitmap) {
    count = uint32_t(std::popcount(layout->bitmap));
  } else if (tag == kTagUseDescriptions) {
    const auto& d = layout->descriptions;
    count = uint32_t(d.size());
    if (count == 0 || size < 12 + 20 * count) return std::nullopt;
    if (has_label(d, kLabelUnknown, kLabelUnknown)) return std::nullopt;
    if (std::all_of(d.begin(), d.end(), [](const auto& x) { return x.label == 0; })) return std::nullopt;
  } else if (tag >= 0xFFFF0000u || (tag >> 16) == (kTagDiscreteInOrder >> 16)) {
    return std::nullopt;
  } else {
    count = tag & 0xFFFF;
  }
  if (count < 3) return std::nullopt;

  if (count < 12 && count == stream_channels) {
    std::optional<std::vector<decode::ChannelDescription>> desc;
    if (tag == kTagUseDescriptions)
      desc = layout->descriptions;
    else if (tag == kTagUseBitmap)
      desc = decode::layout_for_bitmap(layout->bitmap);
    else
      desc = decode::layout_for_tag(tag);
    if (desc && desc->size() == count) {
      if (has_label(*desc, 33, 34) && !has_label(*desc, 5, 6)) {
        // Rear-only 5.1: the renderer places these as side surrounds.
        if (auto std51 = decode::layout_for_tag(kTagMpeg51A)) {
          for (auto& d : *desc) {
            uint32_t want = d.label == 33 ? 5 : d.label == 34 ? 6 : 0;
            if (!want) continue;
            for (const auto& s : *std51)
              if (s.label == want) d = s;
          }
        }
      }
      CapturedLayout out;
      out.layout.tag = kTagUseDescriptions;
      out.layout.descriptions = *desc;
      out.layout.descriptions.resize(12);
      out.size = 252;
      out.channels = 12;
      return out;
    }
  }
  CapturedLayout out;
  out.layout = *layout;
  out.size = size;
  out.channels = count;
  return out;
}

}  // namespace vemra::engine

namespace {

// The reader for the decode thread, started at `start`. First attempt: the shape the engine
// wants; retry: whatever the decoder delivers natively.
std::unique_ptr<decode::AssetReader> engine2_create_reader(Atmos2Context* c, int64_t start, bool retry) {
  auto reader = decode::AssetReader::open(c->path);
  if (!reader) return nullptr;
  decode::ReadRequest req;
  req.sample_rate = c->sample_rate > 0 ? c->sample_rate : 48000;
  req.start_frame = std::max<int64_t>(0, start);
  if (retry) return reader->start(req) ? std::move(reader) : nullptr;

  uint32_t m = 0;
  bool lpcm = false;
  const auto& formats = reader->track().formats;
  if (!formats.empty()) lpcm = formats.front().is_lpcm;
  for (const auto& f : formats) m = std::max(m, described_channels(f));
  m = m ? std::min(m, kMaxSourceChannels) : (c->source_channels ? std::min(c->source_channels, kMaxSourceChannels) : 2);

  decode::ReadRequest shaped = req;
  if (!lpcm && m > 2) {
    shaped.channels = 12;  // the decoder renders the immersive stream to the bed in engine order
    shaped.layout = decode::ChannelLayout{kTagAtmos714, 0, {}};
  } else if (!lpcm) {
    shaped.channels = std::min(c->source_channels, kMaxSourceChannels);
  } else {
    shaped.channels = m;
    if (m > 2) shaped.layout = decode::ChannelLayout{kTagDiscreteInOrder | m, 0, {}};
  }
  if (reader->start(shaped)) return reader;
  // Once more without channel count and layout, on a fresh reader.
  reader = decode::AssetReader::open(c->path);
  if (reader && reader->start(req)) return reader;
  return nullptr;
}

// Keeps why decoding stopped short; `at_frame` is the first frame that could not be read.
void record_read_error(Atmos2Context* c, const std::string& why, uint64_t at_frame) {
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", c->sample_rate > 0 ? double(at_frame) / c->sample_rate : 0.0);
  engine2_log("decoding stopped at %s s: %s", at, why.c_str());
  std::lock_guard<std::mutex> g(c->failure_lock);
  c->read_error = std::string("the file could not be read past ") + at + " s: " + why;
}

// Fills the ring from `reader` until it is exhausted, fails or the thread is stopped. False
// when reading failed (recorded for atmos2_take_playback_error).
bool fill_ring(Atmos2Context* c, decode::AssetReader& reader, std::vector<float>& repack) {
  const uint32_t width = c->ring_channels;
  const uint64_t first = uint64_t(std::max<int64_t>(0, c->start_frame.load()));
  uint64_t delivered = 0;
  while (!c->decode_stop.load(std::memory_order_acquire)) {
    const decode::ReadBlock block = reader.next();
    if (block.result == decode::ReadResult::kError) {
      record_read_error(c, reader.error(), first + delivered);
      return false;
    }
    if (block.result != decode::ReadResult::kFrames) break;
    const size_t frames = block.frames;
    const uint32_t ch = block.channels ? block.channels : width;
    const float* src = block.data;
    if (ch != width) {
      repack.assign(frames * width, 0.0f);
      const uint32_t common = std::min(ch, width);
      for (size_t k = 0; k < frames; ++k)
        std::memcpy(repack.data() + k * width, block.data + k * ch, common * sizeof(float));
      src = repack.data();
    }
    size_t done = 0;
    while (done < frames && !c->decode_stop.load(std::memory_order_acquire)) {
      uint32_t want = uint32_t(std::min<size_t>(frames - done, UINT32_MAX));
      uint32_t n = c->ring.write(src + done * width, want, width);
      if (n == 0) {
        sleep_2ms();
      } else {
        done += n;
        if (c->offline) c->offline_pull_bell.ring();
      }
    }
    delivered += frames;
  }
  return true;
}

std::unique_ptr<decode::AssetReader> build_reader(Atmos2Context* c, int64_t start) {
  auto reader = engine2_create_reader(c, start, false);
  if (!reader) reader = engine2_create_reader(c, start, true);
  return reader;
}

// The gapless hand-over: when a next track is armed, commits the seam and opens the next file
// at its first frame; its frames follow the current ones in the same ring. Null when nothing
// is armed, or when the next file cannot be read (the next track and the path are then gone).
std::unique_ptr<decode::AssetReader> take_next_track(Atmos2Context* c) {
  if (c->decode_stop.load(std::memory_order_acquire)) return nullptr;
  auto next = c->seam.take_next_path();
  if (!next) return nullptr;
  const uint64_t buffered = std::min(c->ring.used(), c->ring.capacity());
  c->seam.commit_swap(c->position_frames.load(std::memory_order_acquire), buffered, [&](double next_duration) {
    c->path = std::move(*next);
    c->compare.clear_alignment_lock();
    if (next_duration > 0) c->duration.store(next_duration);
  });
  c->start_frame.store(0);
  auto reader = build_reader(c, 0);
  if (!reader) {
    engine2_log("next track could not be opened; playback ends with the current file");
    c->seam.clear_next_track();
    std::lock_guard<std::mutex> g(c->seam.seam_lock());
    c->path.clear();
  }
  return reader;
}

// Lets the callback drain what is buffered, handing over to a next track armed meanwhile;
// gives up after about half a second without progress.
std::unique_ptr<decode::AssetReader> drain_ring(Atmos2Context* c) {
  uint32_t used = c->ring.used();
  uint32_t stalls = 0;
  while (used > 0) {
    sleep_2ms();
    if (c->decode_stop.load()) break;
    if (auto next = take_next_track(c)) return next;
    uint32_t now = c->ring.used();
    if (now < used) {
      used = now;
      stalls = 0;
    } else if (++stalls >= 250) {
      break;
    }
  }
  return nullptr;
}

void engine2_decode_thread_main(Atmos2Context* c) {
  c->decode_active.store(true);
  auto reader = build_reader(c, c->start_frame.load());
  if (!reader && !c->decode_stop.load()) {
    std::lock_guard<std::mutex> g(c->failure_lock);
    c->read_error = "the file could not be opened for reading";
  }
  std::vector<float> repack;
  while (reader) {
    {
      std::lock_guard<std::mutex> g(c->reader_lock);
      c->current_reader = reader.get();
    }
    const bool read_to_end = fill_ring(c, *reader, repack);
    {
      std::lock_guard<std::mutex> g(c->reader_lock);
      c->current_reader = nullptr;
    }
    reader->cancel();
    reader.reset();
    // A file that could not be read to its end ends playback: no next track follows it.
    if (c->decode_stop.load() || !read_to_end) break;
    reader = take_next_track(c);
    if (!reader) {
      // Whatever is buffered may now be pulled as the last slice, however short.
      c->decode_draining.store(true, std::memory_order_release);
      if (c->offline) c->offline_pull_bell.ring();
      reader = drain_ring(c);
      c->decode_draining.store(false, std::memory_order_release);
    }
  }
  c->decode_active.store(false);
  c->decode_exited.store(true, std::memory_order_release);
  if (c->offline) c->offline_pull_bell.ring();
}

// With decode_lock held.
bool spawn_decode_thread(Atmos2Context* c) {
  if (c->decode_created && !c->decode_exited.load()) return true;
  if (c->decode_thread.joinable()) c->decode_thread.join();
  c->decode_exited.store(false);
  c->decode_stop.store(false);
  {
    std::lock_guard<std::mutex> g(c->failure_lock);
    c->read_error.clear();
  }
  try {
    c->decode_thread = std::thread(engine2_decode_thread_main, c);
  } catch (...) {
    c->decode_created = false;
    return false;
  }
  c->decode_created = true;
  return true;
}

// Stops the unit; no callback is inside afterwards (stop() is a barrier, and an offline pull
// loop without a unit runs under the same epoch).
void stop_unit(Atmos2Context* c) {
  if (c->output_unit) c->output_unit->stop();
  c->epoch.synchronize();
}

}  // namespace

namespace vemra::engine {

bool engine2_start_decode_thread(Atmos2Context* c) {
  std::lock_guard<std::mutex> g(c->decode_lock);
  return spawn_decode_thread(c);
}

void engine2_join_decode_thread_exited_or_cancel(Atmos2Context* c) {
  if (!c->decode_thread.joinable()) return;
  for (int i = 0; i < 25 && !c->decode_exited.load(std::memory_order_acquire); ++i) sleep_2ms();
  if (!c->decode_exited.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(c->reader_lock);
    if (c->current_reader) c->current_reader->cancel();
  }
  c->decode_thread.join();
}

int engine2_setup_output_unit(Atmos2Context* c) {
  if (c->offline) {
    if (c->offline_out_path.empty()) {
      c->client_channels.store(c->engine_channels());
      return 0;  // rendered and discarded by run_offline's own pull loop
    }
    c->output_unit = output::create_offline_capture(c->offline_out_path, c->offline_gate.get());
  } else {
    c->output_unit = output::create_output_unit(c->device_uid);
  }
  if (!c->output_unit) return -1;
  const uint32_t e = c->engine_channels();
  output::StreamFormat fmt{c->sample_rate > 0 ? c->sample_rate : 48000, e};
  if (int st = c->output_unit->set_stream_format(fmt)) return st;
  c->output_unit->set_render_callback(engine2_output_callback, c);
  if (int st = c->output_unit->initialize()) return st;
  c->client_channels.store(e);
  return 0;
}

int engine2_reconfigure_output_unit(Atmos2Context* c, const std::function<int()>& action) {
  if (!c->output_unit) return -1;
  const bool was_playing = c->playing.load();
  stop_unit(c);
  c->test_slot.store(-1);
  c->test_started_unit = false;
  c->output_unit->uninitialize();
  int st = action();
  int init = c->output_unit->initialize();
  if (st == 0) st = init;
  // A refused action leaves the previous configuration in place: keep playing on it.
  if (init == 0 && was_playing && c->output_unit->start() != 0) c->playing.store(false);
  if (st != 0) {
    c->client_channels.store(0);
    engine2_log("outputUnit re-init failed: %d (clientChannels cache reset to 0)", st);
  }
  return st;
}

Atmos2Context* engine2_create(const char* path, const std::optional<std::string>& offline_out, uint32_t flags) {
  if (!path || !*path) return nullptr;
  std::unique_ptr<Atmos2Context> c;
  try {
    c = std::make_unique<Atmos2Context>();
    c->path = path;
  } catch (...) {
    return nullptr;
  }
  auto asset = decode::AssetReader::open(c->path);
  if (!asset) return nullptr;
  const auto& track = asset->track();
  c->duration.store(std::isfinite(track.duration) && track.duration > 0 ? track.duration : 0);
  c->sample_rate = 48000;
  uint32_t channels = 0;
  for (const auto& f : track.formats) {
    if (f.sample_rate > 0) c->sample_rate = f.sample_rate;
    if (f.is_lpcm) {
      c->source_is_lpcm = true;
      if (f.layout) {
        if (auto cap = engine2_capture_source_layout(&*f.layout, layout_record_size(*f.layout), f.channels))
          c->source_layout = std::move(cap);
      }
      const auto& l = c->source_layout;
      c->surround_order.store(l && l->channels > 7 && has_label(l->layout.descriptions, 5, 6) &&
                              has_label(l->layout.descriptions, 33, 34));
    }
    channels = std::max(channels, described_channels(f));
  }
  asset.reset();
  c->probed_channels = channels;
  c->source_channels = normalise_channels(channels);
  c->ring_channels = c->source_channels;

  const uint32_t src = c->source_channels;
  const uint32_t capacity = std::max<uint32_t>(uint32_t(3 * c->sample_rate), 8192);
  const uint32_t lufs_width = std::min(src, kBedChannels);
  c->lufs_rate = uint32_t(c->sample_rate);
  c->meter_channels.store(int32_t(c->engine_channels()));
  try {
    c->ring_scratch.assign(size_t(src) * kMaxSliceFrames, 0.0f);
    c->bus12.assign(size_t(kBedChannels) * kMaxSliceFrames, 0.0f);
    c->stereo.assign(size_t(2) * kMaxSliceFrames, 0.0f);
    c->spatial_in.assign(size_t(kBedChannels) * kMaxSliceFrames, 0.0f);
    c->spatial_out.assign(size_t(2) * kMaxSliceFrames, 0.0f);
  } catch (...) {
    return nullptr;
  }
  // A render into a file has no one to read the analysis ring, nor the loudness ring unless
  // held for loudness: without these taps the callback copies nothing there.
  const bool hold = (flags & ATMOS2_OFFLINE_HOLD_FOR_LOUDNESS) != 0;
  const bool to_file = offline_out && !offline_out->empty();
  const bool lufs_tap = !to_file || hold, analysis_tap = !to_file;
  if (!c->ring.allocate(capacity, src, src) ||
      (lufs_tap && !c->lufs.allocate(kLufsCapacity, std::max(kBedChannels, src), lufs_width)) ||
      (analysis_tap && !analysis_ring_alloc(c->analysis, uint32_t(c->sample_rate))))
    return nullptr;

  if (offline_out) {
    c->offline = true;
    c->offline_out_path = *offline_out;
    c->offline_gate = std::make_unique<OfflineGate>(c.get(), hold);
  }
  if (engine2_setup_output_unit(c.get()) != 0) return nullptr;
  if (!engine2_start_decode_thread(c.get())) {
    if (c->output_unit) c->output_unit->uninitialize();
    return nullptr;
  }
  return c.release();
}

}  // namespace vemra::engine

extern "C" {

Atmos2Context* atmos2_create(const char* path) { return engine2_create(path, std::nullopt, 0); }

void atmos2_destroy(Atmos2Context* c) {
  if (!c) return;
  {
    std::lock_guard<std::mutex> g(c->output_lock);
    c->playing.store(false);
    stop_unit(c);
  }
  {
    std::lock_guard<std::mutex> g(c->decode_lock);
    c->decode_stop.store(true);
    engine2_join_decode_thread_exited_or_cancel(c);
  }
  c->compare.clear();
  c->seam.reset();
  if (c->output_unit) {
    c->output_unit->uninitialize();
    c->output_unit.reset();
  }
  delete c;
}

void atmos2_play(Atmos2Context* c) {
  if (!c || c->offline) return;
  {
    std::lock_guard<std::mutex> g(c->decode_lock);
    if (!spawn_decode_thread(c)) {
      std::lock_guard<std::mutex> o(c->output_lock);
      stop_unit(c);
      c->playing.store(false);
      return;
    }
  }
  std::lock_guard<std::mutex> g(c->output_lock);
  c->playing.store(true);
  c->test_started_unit = false;
  if (!c->output_unit || c->output_unit->start() != 0) {
    c->playing.store(false);
    if (c->output_unit) {
      if (std::string why = c->output_unit->failure(); !why.empty()) {
        std::lock_guard<std::mutex> f(c->failure_lock);
        c->playback_error = std::move(why);
      }
    }
  }
}

void atmos2_pause(Atmos2Context* c) {
  if (!c || c->offline) return;
  std::lock_guard<std::mutex> g(c->output_lock);
  stop_unit(c);
  c->playing.store(false);
  c->test_started_unit = false;
  c->transport_generation.fetch_add(1);
}

void atmos2_seek(Atmos2Context* c, double seconds) {
  if (!c || c->offline) return;
  double target = std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
  const double duration = c->duration.load();
  if (duration > 0 && target > duration) target = duration;

  bool was_playing;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> g(c->output_lock);
    was_playing = c->playing.load();
    generation = c->transport_generation.load();
    stop_unit(c);
    c->test_slot.store(-1);
    c->test_started_unit = false;
    c->playing.store(false);
  }
  {
    std::lock_guard<std::mutex> g(c->decode_lock);
    if (c->decode_created) {
      c->decode_created = false;
      c->decode_stop.store(true);
      engine2_join_decode_thread_exited_or_cancel(c);
    }
  }
  // A staged next track is forgotten; the seek lands in the file now playing.
  c->seam.reset();
  c->ring.reset();
  c->lufs.reset();
  c->lufs_dropped.store(0);
  const int64_t frame = int64_t(target * c->sample_rate);
  c->position_frames.store(uint64_t(frame));
  c->start_frame.store(frame);
  bool decoding;
  {
    std::lock_guard<std::mutex> g(c->decode_lock);
    decoding = spawn_decode_thread(c);
  }
  if (c->compare.loaded()) c->compare.restart(uint64_t(frame), frame);
  if (decoding && was_playing && c->output_unit) {
    std::lock_guard<std::mutex> g(c->output_lock);
    if (c->transport_generation.load() == generation) {
      c->playing.store(true);
      if (c->output_unit->start() != 0) c->playing.store(false);
    }
  }
}

double atmos2_position(Atmos2Context* c) {
  if (!c || !(c->sample_rate > 0)) return 0;
  // Position restarts at 0 with the file that followed a seam.
  const uint64_t p = c->position_frames.load(std::memory_order_acquire);
  const uint64_t seam = c->seam.seam_offset();
  return double(seam <= p ? p - seam : p) / c->sample_rate;
}

double atmos2_duration(Atmos2Context* c) { return c ? c->duration.load() : 0; }

bool atmos2_is_playing(Atmos2Context* c) { return c && c->playing.load(); }

bool atmos2_has_next_track(Atmos2Context* c) { return c && c->seam.has_next_track(); }

bool atmos2_consume_track_switched(Atmos2Context* c) { return c && c->seam.consume_track_switched(); }

uint64_t atmos2_rendered_frames(Atmos2Context* c) { return c ? c->position_frames.load() : 0; }

char* atmos2_take_playback_error(Atmos2Context* c) {
  if (!c) return nullptr;
  std::string why;
  {
    std::lock_guard<std::mutex> f(c->failure_lock);
    why.swap(c->playback_error);
  }
  if (why.empty()) {
    // An output that stopped by itself while playing (a capture that could not be written).
    std::lock_guard<std::mutex> g(c->output_lock);
    if (c->playing.load() && c->output_unit && !c->output_unit->running()) {
      why = c->output_unit->failure();
      if (!why.empty()) {
        stop_unit(c);
        c->playing.store(false);
        c->transport_generation.fetch_add(1);
      }
    }
  }
  if (why.empty() && c->decode_exited.load(std::memory_order_acquire) && c->ring.used() == 0) {
    // A read error, once everything read before it has played.
    {
      std::lock_guard<std::mutex> f(c->failure_lock);
      why.swap(c->read_error);
    }
    if (!why.empty() && !c->offline) {
      std::lock_guard<std::mutex> g(c->output_lock);
      stop_unit(c);
      c->playing.store(false);
      c->transport_generation.fetch_add(1);
    }
  }
  return why.empty() ? nullptr : strdup(why.c_str());
}

void atmos2_set_output_device(Atmos2Context* c, const char* uid) {
  if (!c || c->offline) return;
  const std::string id = uid ? uid : "";
  // Told from the uid alone, before listing every device; the default is never a DSD-only one.
  if (!output::plays_pcm(id)) {
    engine2_log("'%s' is for DSD playback only; PCM stays on the current device", id.c_str());
    return;
  }
  output::DeviceInfo info;
  if (!output::find_output_device(id, &info)) return;
  std::lock_guard<std::mutex> g(c->output_lock);
  if (!c->output_unit) {
    c->device_uid = id;
    return;
  }
  engine2_reconfigure_output_unit(c, [&] {
    int st = c->output_unit->set_device(id);
    if (st == 0) c->device_uid = id;
    return st;
  });
}

}  // extern "C"
