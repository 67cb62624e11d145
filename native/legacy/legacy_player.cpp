#include "native/legacy/legacy_player.h"
#include "native/engine/slot_labels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "native/legacy/downmix.h"

namespace vemra::legacy {
namespace {

constexpr uint32_t kDecodeCapacity = 32768;
using vemra::kEngineSlotLabels;

char* dup_text(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

}  // namespace

std::unique_ptr<LegacyPlayer> LegacyPlayer::open(const std::string& path) {
  std::string error;
  auto reader = decode::AssetReader::open(path, &error);
  if (!reader || reader->track().formats.empty()) return nullptr;
  const auto& format = reader->track().formats.front();
  if (format.channels == 0 || !(format.sample_rate > 0)) return nullptr;

  std::unique_ptr<LegacyPlayer> p(new LegacyPlayer());
  p->path_ = path;
  p->channels_ = format.channels;
  p->rate_ = format.sample_rate;
  p->duration_ = std::max(0.0, reader->track().duration);
  p->total_frames_ = int64_t(std::llround(p->duration_ * p->rate_));
  p->slots_ = bed_slots(format);
  p->interleaved_.assign(size_t(kSliceFrames) * p->channels_, 0.0f);
  p->planar_.assign(size_t(kSliceFrames) * p->channels_, 0.0f);
  if (!p->decoded_.allocate(kDecodeCapacity, p->channels_, p->channels_)) return nullptr;
  const uint32_t tap_width = std::min(p->channels_, kTapMaxChannels);
  // Allocated here rather than on the audio thread; it reports nothing until audio arrives.
  if (!p->lufs_.allocate(kLoudnessCapacity, tap_width, tap_width)) return nullptr;
  p->lufs_rate_ = uint32_t(p->rate_);
  p->analysis_ok_ = engine::analysis_ring_alloc(p->analysis_, uint32_t(p->rate_));
  if (!p->analysis_ok_)
    std::fprintf(stderr, "[atmos2] EQ analysis_ring_alloc failed at sr=%.0f - spectral analysis disabled\n", p->rate_);
  if (!p->open_output("")) return nullptr;
  p->reader_ = std::move(reader);
  if (!p->start_decoding(0)) return nullptr;
  return p;
}

LegacyPlayer::~LegacyPlayer() {
  std::lock_guard lk(control_);
  playing_.store(false);
  close_output();
  stop_decoding();
  if (analysis_ok_) engine::analysis_ring_free(analysis_);
}

bool LegacyPlayer::open_output(const std::string& uid) {
  output::DeviceInfo info;
  if (!output::find_output_device(uid, &info)) return false;
  auto unit = output::create_output_unit(uid);
  if (!unit) return false;
  uint32_t d = info.output_channels > 0 ? uint32_t(info.output_channels) : 2;
  if (unit->set_stream_format({rate_, d}) != 0) return false;
  // No callback runs here (the current unit, if any, is stopped), so the callback's view of
  // the device can change before the new unit exists.
  const uint32_t old_channels = device_channels_;
  std::vector<float> old_downmix = downmix_;
  device_channels_ = d;
  downmix_ = downmix_matrix(slots_, d);
  unit->set_render_callback(&LegacyPlayer::render, this);
  if (unit->initialize() != 0) {
    device_channels_ = old_channels;
    downmix_ = std::move(old_downmix);
    return false;
  }
  close_output();
  device_uid_ = uid;
  unit_ = std::move(unit);
  return true;
}

void LegacyPlayer::close_output() {
  if (!unit_) return;
  unit_->stop();
  unit_->uninitialize();
  unit_.reset();
}

bool LegacyPlayer::start_decoding(int64_t frame) {
  if (!reader_) {
    reader_ = decode::AssetReader::open(path_);
    if (!reader_) return false;
  }
  decode::ReadRequest req;
  req.sample_rate = rate_;
  req.channels = channels_;
  req.start_frame = frame;
  if (!reader_->start(req)) {
    reader_.reset();
    return false;
  }
  decoded_.reset();
  base_frame_.store(frame);
  played_frames_.store(0);
  stop_decoder_.store(false);
  decoder_done_.store(false);
  decoded_frames_ = 0;
  read_failed_.store(false);
  {
    std::lock_guard lk(failure_);
    read_error_.clear();
  }
  decoder_ = std::thread([this, r = reader_.get()] { decode_loop(r); });
  return true;
}

void LegacyPlayer::stop_decoding() {
  stop_decoder_.store(true);
  if (reader_) reader_->cancel();
  if (decoder_.joinable()) decoder_.join();
  reader_.reset();
}

void LegacyPlayer::decode_loop(decode::AssetReader* reader) {
  std::vector<float> widened;
  for (;;) {
    const decode::ReadBlock block = reader->next();
    if (stop_decoder_.load()) break;
    if (block.result == decode::ReadResult::kError) {
      char at[32];
      std::snprintf(at, sizeof at, "%.3f",
                    double(base_frame_.load() + int64_t(decoded_frames_)) / (rate_ > 0 ? rate_ : 48000));
      std::lock_guard lk(failure_);
      read_error_ = std::string("the file could not be read past ") + at + " s: " + reader->error();
      read_failed_.store(true);
      break;
    }
    if (block.result != decode::ReadResult::kFrames) break;
    const float* data = block.data;
    const uint32_t ch = block.channels;
    const size_t n = block.frames;
    decoded_frames_ += n;
    if (ch != channels_) {  // keep the ring's width whatever a block reports
      widened.assign(n * channels_, 0.0f);
      for (size_t f = 0; f < n; ++f)
        for (uint32_t c = 0; c < std::min(ch, channels_); ++c) widened[f * channels_ + c] = data[f * ch + c];
      data = widened.data();
    }
    size_t done = 0;
    while (done < n && !stop_decoder_.load()) {
      uint32_t w = decoded_.write(data + done * channels_, uint32_t(std::min<size_t>(n - done, kDecodeCapacity)), channels_);
      done += w;
      if (w == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    if (stop_decoder_.load()) break;
  }
  decoder_done_.store(true);
}

int LegacyPlayer::render(void* user, uint64_t, output::BufferList& out) {
  auto* self = static_cast<LegacyPlayer*>(user);
  for (uint32_t off = 0; off < out.frames;) {
    uint32_t n = std::min(kSliceFrames, out.frames - off);
    self->render_slice(out, off, n);
    off += n;
  }
  return 0;
}

void LegacyPlayer::render_slice(const output::BufferList& out, uint32_t offset, uint32_t frames) {
  const uint32_t nch = channels_;
  uint32_t taken = playing_.load(std::memory_order_relaxed) ? decoded_.read_into(interleaved_.data(), frames, nch) : 0;

  // The tap sees the decoded audio as separate channel buffers.
  for (uint32_t c = 0; c < nch; ++c) {
    float* p = planar_.data() + size_t(c) * kSliceFrames;
    for (uint32_t f = 0; f < taken; ++f) p[f] = interleaved_[size_t(f) * nch + c];
  }
  if (taken > 0) {
    const uint32_t metered = std::min(nch, kTapMaxChannels);
    for (uint32_t c = 0; c < kTapMaxChannels; ++c) {
      float rms = 0, peak = 0;
      if (c < metered) {
        const float* p = planar_.data() + size_t(c) * kSliceFrames;
        double sum = 0;
        for (uint32_t f = 0; f < taken; ++f) {
          sum += double(p[f]) * p[f];
          peak = std::max(peak, std::fabs(p[f]));
        }
        rms = float(std::sqrt(sum / taken));
      }
      rms_[c].store(rms, std::memory_order_relaxed);
      peak_[c].store(peak, std::memory_order_relaxed);
    }
    meter_channels_.store(int32_t(metered), std::memory_order_relaxed);
    meter_sequence_.fetch_add(1, std::memory_order_release);

    uint32_t dropped = lufs_.write_overwriting(interleaved_.data(), taken, nch);
    if (dropped) lufs_dropped_.fetch_add(dropped, std::memory_order_relaxed);
    lufs_live_.store(true, std::memory_order_release);
    if (nch >= 2 && analysis_ok_) analysis_.push(interleaved_.data(), taken, nch);

    const uint32_t mutes = mutes_.load(std::memory_order_relaxed);
    for (uint32_t c = 0; c < nch && c < 32; ++c)
      if (mutes & (1u << c)) std::memset(planar_.data() + size_t(c) * kSliceFrames, 0, taken * sizeof(float));
    played_frames_.fetch_add(taken, std::memory_order_release);
  }

  // Downmix to the device's channels, then volume.
  const uint32_t d = device_channels_;
  const float vol = volume_.load(std::memory_order_relaxed);
  for (uint32_t o = 0; o < out.count; ++o) {
    float* dst = out.buffers[o] + offset;
    std::memset(dst, 0, frames * sizeof(float));
    if (o >= d) continue;
    for (uint32_t c = 0; c < nch; ++c) {
      const float g = downmix_[size_t(c) * d + o] * vol;
      if (g == 0.0f) continue;
      const float* p = planar_.data() + size_t(c) * kSliceFrames;
      for (uint32_t f = 0; f < taken; ++f) dst[f] += g * p[f];
    }
  }
}

void LegacyPlayer::play() {
  std::lock_guard lk(control_);
  playing_.store(true);
  if (unit_ && !unit_->running() && unit_->start() != 0) {
    playing_.store(false);
    std::string why = unit_->failure();
    std::lock_guard f(failure_);
    if (!why.empty()) playback_error_ = std::move(why);
  }
}

std::string LegacyPlayer::take_playback_error() {
  std::lock_guard lk(control_);
  std::string why;
  {
    std::lock_guard f(failure_);
    why.swap(playback_error_);
  }
  if (why.empty() && playing_.load() && unit_ && !unit_->running()) {
    why = unit_->failure();  // a capture that could not be written
  }
  if (why.empty() && decoder_done_.load() && decoded_.used() == 0) {
    std::lock_guard f(failure_);
    why.swap(read_error_);
  }
  if (!why.empty()) {
    playing_.store(false);
    if (unit_) unit_->stop();
  }
  return why;
}

void LegacyPlayer::pause() {
  std::lock_guard lk(control_);
  playing_.store(false);
  if (unit_) unit_->stop();
}

void LegacyPlayer::seek(double seconds) {
  std::lock_guard lk(control_);
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (duration_ > 0) seconds = std::min(seconds, duration_);
  int64_t frame = int64_t(std::llround(seconds * rate_));
  const bool was_running = unit_ && unit_->running();
  if (unit_) unit_->stop();  // the callback is not running while the rings change
  stop_decoding();
  if (!start_decoding(frame)) {
    base_frame_.store(frame);
    played_frames_.store(0);
  }
  if (was_running && playing_.load()) unit_->start();
}

void LegacyPlayer::set_volume(float v) {
  if (!std::isfinite(v)) v = 1.0f;
  volume_.store(std::clamp(v, 0.0f, 1.0f), std::memory_order_relaxed);
}

void LegacyPlayer::set_output_device(const std::string& uid) {
  std::lock_guard lk(control_);
  const bool was_running = unit_ && unit_->running();
  if (uid == device_uid_ && unit_) return;
  output::DeviceInfo info;
  if (!output::find_output_device(uid, &info)) return;  // unknown: keep the current output
  if (!output::plays_pcm(info.uid)) return;             // DSD-only hardware: likewise
  if (unit_) unit_->stop();
  if (!open_output(uid)) {
    if (was_running && unit_) unit_->start();
    return;
  }
  if (was_running && playing_.load()) unit_->start();
}

double LegacyPlayer::position() const {
  // Everything decoded has been played: that is the end, even when the container's duration
  // promised a few more frames than the decoder gave. Not after a read error: that is no end.
  if (decoder_done_.load() && !read_failed_.load() && decoded_.used() == 0 && played_frames_.load() > 0 &&
      duration_ > 0)
    return duration_;
  int64_t f = base_frame_.load() + played_frames_.load(std::memory_order_acquire);
  if (total_frames_ > 0) f = std::min(f, total_frames_);
  return rate_ > 0 ? double(f) / rate_ : 0.0;
}

uint32_t LegacyPlayer::drain(float* dst, uint32_t max_frames, uint32_t* channels, uint32_t* rate) {
  if (channels) *channels = 0;
  if (rate) *rate = 0;
  if (!dst || max_frames == 0 || !lufs_live_.load(std::memory_order_acquire)) return 0;
  if (channels) *channels = lufs_.width();
  if (rate) *rate = lufs_rate_;
  return lufs_.read(dst, max_frames);
}

void LegacyPlayer::reset_lufs_ring() {
  lufs_.reset();
  lufs_dropped_.store(0);
}

char* LegacyPlayer::meter_json() const {
  const int32_t mc = meter_channels_.load(std::memory_order_relaxed);
  char* text = static_cast<char*>(std::malloc(1024));
  if (!text) return dup_text("{\"available\":false,\"channels\":[]}");
  const int32_t n = mc > 0 ? std::min(mc, int32_t(kTapMaxChannels)) : 2;
  int len = std::snprintf(text, 1024, "{\"available\":true,\"mode\":\"%s\",\"sequence\":%u,\"channels\":[",
                          n > 2 ? "multichannel" : "stereo", meter_sequence_.load(std::memory_order_acquire));
  auto value = [](float v) { return double(std::isfinite(v) ? std::min(v, 1.0f) : 0.0f); };
  for (int32_t c = 0; c < n && len < 980; ++c)
    len += std::snprintf(text + len, 1024 - len, "%s{\"label\":\"%s\",\"rms\":%.5f,\"peak\":%.5f}", c ? "," : "",
                         kEngineSlotLabels[c], value(rms_[c].load(std::memory_order_relaxed)),
                         value(peak_[c].load(std::memory_order_relaxed)));
  std::snprintf(text + len, 1024 - len, "]}");
  return text;
}

char* LegacyPlayer::analysis_json() {
  if (!analysis_ok_) return engine::analysis_unavailable_json();
  char* t = engine::analysis_ring_build_json(analysis_);
  return t ? t : engine::analysis_unavailable_json();
}

}  // namespace vemra::legacy
