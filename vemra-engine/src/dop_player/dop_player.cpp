#include "vemra-engine/src/dop_player/dop_player.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vemra-engine/src/dop_player/dop_device.h"
#include "vemra-engine/src/dsd/dsf.h"

namespace vemra::dop {

namespace {

template <typename... T>
std::string cat(const T&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

constexpr uint64_t kRingWords = 1u << 20;  // about 3 s of stereo DoP at 176.4 kHz
constexpr uint64_t kRingMask = kRingWords - 1;
constexpr uint64_t kChunkFrames = 4096;
constexpr size_t kScratchWords = 32768;
constexpr size_t kIoPieceWords = 4096;
constexpr auto kIdle = std::chrono::milliseconds(2);
constexpr auto kSeekWaitLimit = std::chrono::milliseconds(200);
constexpr auto kPrefillLimit = std::chrono::milliseconds(200);
constexpr uint32_t kDsd64 = 2822400;
constexpr uint32_t kDsd128 = 5644800;

DopPlayerError load_error(DopPlayerError::Kind kind, std::string text) { return DopPlayerError{kind, std::move(text)}; }

}  // namespace

const char* step_name(Step step) {
  switch (step) {
    case Step::ResolveUid: return "ResolveUid";
    case Step::HogSet: return "HogSet";
    case Step::HogReadback: return "HogReadback";
    case Step::StreamPhysicalFormatSet: return "StreamPhysicalFormatSet";
    case Step::StreamPhysicalFormatReadback: return "StreamPhysicalFormatReadback";
    case Step::DeviceSampleRateSet: return "DeviceSampleRateSet";
    case Step::DeviceSampleRateReadback: return "DeviceSampleRateReadback";
    case Step::IoProcStreamFormatReadback: return "IoProcStreamFormatReadback";
    case Step::CreateIoProc: return "CreateIoProc";
    case Step::StartDevice: return "StartDevice";
    case Step::RestoreStreamPhysicalFormat: return "RestoreStreamPhysicalFormat";
    case Step::RestoreDeviceSampleRate: return "RestoreDeviceSampleRate";
    case Step::ReleaseHog: return "ReleaseHog";
  }
  return "?";
}

// Transfer state shared by the command thread, the producer and the device I/O thread.
struct DopPlayer::State {
  dsd::DsfFile file;
  std::unique_ptr<uint32_t[]> ring{new uint32_t[kRingWords]()};
  std::atomic<uint64_t> write{0};
  std::atomic<uint64_t> read{0};
  std::atomic<int64_t> produced{0};
  std::atomic<int64_t> seek_request{-1};
  uint64_t total = 0;
  std::atomic<uint64_t> frames_played{0};
  std::atomic<uint64_t> base_frame{0};
  std::atomic<uint64_t> underruns{0};
  uint32_t carrier = 0;
  bool bit_reverse = true;
  std::atomic<bool> end_reached{false};
  std::atomic<bool> producing{false};
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> running{true};
  std::thread producer;
};

struct DopPlayer::Setup {
  uint64_t id = 0;
  std::unique_ptr<DopDevice> device;
  bool hog_held = false;
};

namespace {

using State = DopPlayer::State;

// The device I/O callback: real-time, no locks, no allocation. A period that finds too little
// data is silence, except at the end of the file, where the last words are played and the rest
// of the period is silence.
void io_fill(void* user, uint32_t* out, size_t words) {
  auto& s = *static_cast<State*>(user);
  if (words == 0) return;
  // end_reached is published after the last write index, so read it first.
  const bool at_end = s.end_reached.load(std::memory_order_acquire);
  uint64_t r = s.read.load(std::memory_order_relaxed);
  if (s.write.load(std::memory_order_acquire) - r < words && !at_end) {
    s.underruns.fetch_add(1, std::memory_order_relaxed);
    std::memset(out, 0, words * sizeof(uint32_t));
    return;
  }
  uint32_t stage[kIoPieceWords];
  size_t copied = 0;
  while (copied < words) {
    const uint64_t avail = s.write.load(std::memory_order_acquire) - r;
    if (avail == 0) {
      s.underruns.fetch_add(1, std::memory_order_relaxed);
      std::memset(out + copied, 0, (words - copied) * sizeof(uint32_t));
      if (at_end) s.ended.store(true, std::memory_order_release);
      break;
    }
    const size_t piece = static_cast<size_t>(std::min<uint64_t>({words - copied, kIoPieceWords, avail}));
    const size_t slot = static_cast<size_t>(r & kRingMask);
    const size_t first = std::min<size_t>(piece, kRingWords - slot);
    std::memcpy(stage, s.ring.get() + slot, first * sizeof(uint32_t));
    std::memcpy(stage + first, s.ring.get(), (piece - first) * sizeof(uint32_t));
    r += piece;
    s.read.store(r, std::memory_order_release);
    std::memcpy(out + copied, stage, piece * sizeof(uint32_t));
    copied += piece;
  }
  s.frames_played.fetch_add(copied / 2, std::memory_order_relaxed);
}

void producer_main(State& s) {
  pthread_setname_np(pthread_self(), "dop-producer");  // "vemra-engine.dop-producer" exceeds 15 chars
  std::vector<uint32_t> scratch(kScratchWords);
  unsigned idle_count = 0;
  while (s.running.load()) {
    // producing is raised before started is looked at, so a seek that clears started and then
    // sees producing clear knows no chunk is under way.
    s.producing.store(true);
    if (!s.started.load()) {
      s.producing.store(false);
      std::this_thread::sleep_for(kIdle);
      continue;
    }
    const int64_t request = s.seek_request.exchange(-1);
    if (request >= 0 && static_cast<uint64_t>(request) < s.total) {
      s.produced.store(request);
      s.end_reached.store(false);
    }
    const uint64_t p = static_cast<uint64_t>(s.produced.load());
    bool wrote = false;
    if (p < s.total) {
      const uint64_t chunk = std::min<uint64_t>(s.total - p, kChunkFrames);
      const uint64_t words = 2 * chunk;
      const uint64_t w = s.write.load(std::memory_order_relaxed);
      if (kRingWords - (w - s.read.load(std::memory_order_acquire)) >= words) {
        const std::span<const uint8_t> streams[2] = {
            std::span<const uint8_t>(s.file.channel_data[0]).subspan(2 * p, 2 * chunk),
            std::span<const uint8_t>(s.file.channel_data[1]).subspan(2 * p, 2 * chunk)};
        dsd::dop_pack_into(streams, s.bit_reverse, scratch.data());
        for (uint64_t i = 0; i < words; ++i) {
          scratch[i] <<= 8;
          s.ring[(w + i) & kRingMask] = scratch[i];
        }
        s.write.store(w + words, std::memory_order_release);
        s.produced.store(static_cast<int64_t>(p + chunk));
        if (p + chunk >= s.total) s.end_reached.store(true);
        wrote = true;
      }
    } else {
      s.end_reached.store(true);
    }
    s.producing.store(false);
    if (!wrote) {
      std::this_thread::sleep_for(kIdle);
      if (++idle_count % 33 == 0) std::this_thread::sleep_for(kIdle);
    }
  }
}

}  // namespace

DopPlayer::DopPlayer() = default;

std::variant<std::unique_ptr<DopPlayer>, DopPlayerError> DopPlayer::load(const std::string& path) {
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return load_error(DopPlayerError::Kind::Io, cat("DoP load: I/O error: ", std::strerror(errno)));
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) return load_error(DopPlayerError::Kind::Io, "DoP load: I/O error: cannot read file size");
    bytes.resize(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
      return load_error(DopPlayerError::Kind::Io, cat("DoP load: I/O error: ", std::strerror(errno)));
  }
  auto parsed = dsd::parse_dsf(bytes);
  if (auto* e = std::get_if<dsd::DsfError>(&parsed))
    return load_error(DopPlayerError::Kind::Dsf, cat("DoP load: DSF parse error: ", e->text()));
  bytes = {};
  auto& file = std::get<dsd::DsfFile>(parsed);
  if (file.channels != 2)
    return load_error(DopPlayerError::Kind::Channels,
                      cat("DoP load: DSF has ", file.channels, " channels, DoP requires stereo (2)"));
  if (file.sample_rate % 16 != 0)
    return load_error(DopPlayerError::Kind::RateNotMultipleOf16,
                      cat("DoP load: DSD rate ", file.sample_rate,
                          " Hz is not a multiple of 16 (carrier rate would not be integer Hz)"));
  if (file.sample_rate != kDsd64 && file.sample_rate != kDsd128)
    return load_error(DopPlayerError::Kind::Rate, cat("DoP load: DSD rate ", file.sample_rate,
                                                      " Hz is not DSD64 (2_822_400) or DSD128 (5_644_800)"));

  std::unique_ptr<DopPlayer> player(new DopPlayer());
  auto state = std::make_unique<State>();
  state->total = file.sample_count / 16;
  state->carrier = file.sample_rate / 16;
  state->file = std::move(file);
  player->state_ = std::move(state);
  return player;
}

DopPlayer::~DopPlayer() {
  state_->running.store(false);
  if (state_->producer.joinable()) {
    state_->started.store(false);
    state_->producer.join();
  }
  teardown_existing();
}

Status DopPlayer::spawn_producer() {
  if (state_->producer.joinable()) return std::nullopt;
  try {
    state_->producer = std::thread(producer_main, std::ref(*state_));
  } catch (const std::system_error& e) {
    return DopPlayerError(DopPlayerError::Kind::StepFailed, cat("failed to spawn DoP producer thread: ", e.what()));
  }
  return std::nullopt;
}

Status DopPlayer::setup_and_start_locked() {
  if (!uid_ || uid_->empty()) uid_ = "default";
  const uint64_t id = next_setup_id_++;
  auto opened = open_dop_device(*uid_, state_->carrier, [this, id] { give_up_card(id); });
  if (auto* e = std::get_if<DopPlayerError>(&opened)) return std::move(*e);
  auto setup = std::make_unique<Setup>();
  setup->id = id;
  setup->device = std::move(std::get<std::unique_ptr<DopDevice>>(opened));
  setup->hog_held = true;
  revoked_message_.clear();

  if (auto e = spawn_producer()) {
    setup->device->close_hardware();
    retired_ = std::move(setup);  // destroyed after the lock is released, as below
    return e;
  }
  state_->started.store(true);
  // Let the producer get ahead of the first period, so playback does not open on silence.
  const auto until = std::chrono::steady_clock::now() + kPrefillLimit;
  while (state_->write.load() - state_->read.load() < 2 * kChunkFrames && !state_->end_reached.load() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kIdle);
  }
  if (auto e = setup->device->start(io_fill, state_.get())) {
    state_->started.store(false);
    // Closed now; its card reservation goes back with it. The reservation's thread may be
    // waiting for device_m_, so the object is destroyed after the lock is released.
    setup->device->close_hardware();
    retired_ = std::move(setup);
    return e;
  }
  setup_ = std::move(setup);
  return std::nullopt;
}

std::unique_ptr<DopPlayer::Setup> DopPlayer::take_setup_locked() {
  if (setup_) setup_->device->close_hardware();  // closing the PCM restores the shared path
  return std::move(setup_);
}

void DopPlayer::teardown_existing() {
  std::unique_ptr<Setup> old, retired;
  {
    std::lock_guard lk(device_m_);
    old = take_setup_locked();
    retired = std::move(retired_);
  }
  // Destroyed outside the lock: gives the card reservations back.
}

void DopPlayer::give_up_card(uint64_t setup_id) {
  std::lock_guard lk(device_m_);
  if (!setup_ || setup_->id != setup_id) return;  // already closed
  const std::string name = setup_->device->name();
  setup_->device->close_hardware();
  state_->started.store(false);
  revoked_message_ = cat("DSD playback stopped: another application took over the card of ", quoted(name));
  std::fprintf(stderr, "[dop] %s\n", revoked_message_.c_str());
  retired_ = std::move(setup_);
}

bool DopPlayer::release_after_end() {
  std::unique_ptr<Setup> old, retired;  // destroyed after the lock is released
  std::lock_guard lk(device_m_);
  if (!setup_) return true;
  if (!state_->ended.load()) return false;
  old = take_setup_locked();
  retired = std::move(retired_);
  state_->started.store(false);
  return true;
}

uint64_t DopPlayer::current_setup_id() const {
  std::lock_guard lk(device_m_);
  return setup_ ? setup_->id : 0;
}

std::string DopPlayer::take_playback_error() {
  std::lock_guard lk(device_m_);
  return std::exchange(revoked_message_, std::string());
}

Status DopPlayer::play_locked() {
  if (!setup_ && state_->ended.load()) return std::nullopt;  // ran to the end: nothing left to play
  if (!setup_) return setup_and_start_locked();
  if (!state_->started.load()) {
    state_->started.store(true);
    if (auto e = setup_->device->start(io_fill, state_.get())) {
      state_->started.store(false);
      return e;
    }
  }
  return std::nullopt;
}

Status DopPlayer::play() {
  std::unique_ptr<Setup> retired, failed;  // destroyed after the lock is released (declared first)
  std::lock_guard lk(device_m_);
  retired = std::move(retired_);
  Status st = play_locked();
  failed = std::move(retired_);
  return st;
}

void DopPlayer::pause() {
  std::lock_guard lk(device_m_);
  if (setup_) setup_->device->stop();
  state_->started.store(false);
}

void DopPlayer::seek(double seconds) {
  std::unique_ptr<Setup> failed;  // a restart that failed: destroyed after the lock is released
  std::lock_guard lk(device_m_);
  State& s = *state_;
  bool was_started = false;
  if (setup_) {
    was_started = s.started.load();
    setup_->device->stop();
  }
  s.started.store(false);

  double wanted = std::isfinite(seconds) ? std::max(0.0, seconds * s.carrier) : (seconds > 0 ? double(s.total) : 0.0);
  const uint64_t target = std::min<uint64_t>(s.total, wanted >= double(s.total) ? s.total : uint64_t(wanted)) & ~uint64_t{1};
  s.seek_request.store(static_cast<int64_t>(target));

  const auto until = std::chrono::steady_clock::now() + kSeekWaitLimit;
  while ((s.producing.load() || s.started.load()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(kIdle);

  s.write.store(0);
  s.read.store(0);
  s.produced.store(static_cast<int64_t>(target));
  s.end_reached.store(target >= s.total);
  s.ended.store(false);
  s.base_frame.store(target);
  s.frames_played.store(0);

  if (was_started) (void)play_locked();
  failed = std::move(retired_);
}

Status DopPlayer::set_output_device(const std::string& uid) {
  bool was_running = false;
  {
    std::lock_guard lk(device_m_);
    was_running = setup_ && state_->started.load();
  }
  const std::optional<std::string> old = uid_;
  teardown_existing();
  state_->started.store(false);

  const std::string wanted = uid.empty() ? "default" : uid;
  {
    // Check the new device before choosing it: it must open bit-exact at the carrier rate.
    auto probe = open_dop_device(wanted, state_->carrier, [] {});
    if (auto* e = std::get_if<DopPlayerError>(&probe)) return std::move(*e);
  }
  uid_ = wanted;
  if (was_running) {
    std::unique_ptr<Setup> failed;
    std::lock_guard lk(device_m_);
    Status e = setup_and_start_locked();
    failed = std::move(retired_);
    if (e) {
      uid_ = old;
      DopPlayerError wrapped{DopPlayerError::Kind::DeviceSwitch,
                             cat("DoP set_output_device: switch from ", old ? quoted(*old) : std::string("(default)"),
                                 " to ", quoted(wanted), " failed; old device torn down. cause: ", e->text()),
                             e->device, e->carrier_rate};
      wrapped.no_dop_format = e->no_dop_format;
      return wrapped;
    }
  }
  return std::nullopt;
}

double DopPlayer::position_seconds() const {
  const State& s = *state_;
  const uint64_t base = s.base_frame.load(), played = s.frames_played.load();
  const uint64_t sum = played > UINT64_MAX - base ? UINT64_MAX : base + played;
  return s.carrier ? double(std::min(sum, s.total)) / s.carrier : 0.0;
}

double DopPlayer::duration_seconds() const { return state_->carrier ? double(state_->total) / state_->carrier : 0.0; }
bool DopPlayer::is_set_up() const {
  std::lock_guard lk(device_m_);
  return setup_ != nullptr;
}
bool DopPlayer::is_playing() const { return state_->started.load() && !state_->ended.load(); }
bool DopPlayer::is_started() const { return state_->started.load(); }
bool DopPlayer::ended() const { return state_->ended.load(); }
uint32_t DopPlayer::carrier_rate() const { return state_->carrier; }
uint64_t DopPlayer::total_frames() const { return state_->total; }
uint64_t DopPlayer::base_frame() const { return state_->base_frame.load(); }
uint64_t DopPlayer::frames_played() const { return state_->frames_played.load(); }
uint64_t DopPlayer::underruns() const { return state_->underruns.load(); }

namespace {

std::string failure_text(const char* operation, const DopPlayerError& e) {
  if (e.kind == DopPlayerError::Kind::NoDopFormat)
    return cat("DoP ", operation, " failed (DSD_DEVICE_UNSUPPORTED): device ", quoted(e.device), " cannot DoP at ",
               e.carrier_rate, " Hz: ", e.text());
  return cat("DoP ", operation, " failed: ", e.text());
}

}  // namespace

std::string dop_load_failure_text(const DopPlayerError& e) { return failure_text("load", e); }
std::string dop_play_failure_text(const DopPlayerError& e) { return failure_text("play", e); }

std::variant<bool, DopPlayerError> ensure_mixable_on_device(const std::string&) { return false; }
std::variant<bool, DopPlayerError> ensure_mixable_physical_format_default() { return false; }

}  // namespace vemra::dop
