#include "vemra-engine/src/dop_player/dop_device.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "native/output/alsa_devices.h"
#include "vemra-engine/src/dop_player/card_reservation.h"

namespace vemra::dop {

namespace {

template <typename... T>
std::string cat(const T&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

constexpr uint32_t kLinearPcm = 0x6C70636D;  // 'lpcm'
constexpr uint32_t kDopFlags = 0x4C;         // signed integer, packed, non-mixable
constexpr uint32_t kPeriodFrames = 2048;
constexpr int kHogWaits = 12;
constexpr auto kHogStep = std::chrono::milliseconds(50);

std::string stream_text(uint32_t rate, uint32_t flags, uint32_t channels, uint32_t bits) {
  const uint32_t frame = channels * bits / 8;
  return cat("rate=", rate, " fmtID=0x", std::hex, kLinearPcm, " flags=0x", flags, std::dec, " bpf=", frame,
             " bpp=", frame, " ch=", channels, " bits=", bits);
}

using Clock = std::chrono::steady_clock;

Clock::duration period_duration(uint32_t rate) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(kPeriodFrames) / rate));
}

// ---------------------------------------------------------------------------------------------
// ALSA

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
  void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};
using SwParams = std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree>;

// The process holding a hw PCM, from /proc/asound; -1 when it cannot be told.
long busy_owner(const std::string& uid) {
  // Accepts "hw:CARD=NAME,DEV=N", "hw:NAME,N" and "hw:N,N".
  if (uid.rfind("hw:", 0) != 0) return -1;
  std::string rest = uid.substr(3);
  std::string card = rest, dev = "0";
  if (auto comma = rest.find(','); comma != std::string::npos) {
    card = rest.substr(0, comma);
    dev = rest.substr(comma + 1);
  }
  if (card.rfind("CARD=", 0) == 0) card = card.substr(5);
  if (dev.rfind("DEV=", 0) == 0) dev = dev.substr(4);
  const int index = snd_card_get_index(card.c_str());
  if (index < 0) return -1;
  std::ifstream status(cat("/proc/asound/card", index, "/pcm", dev, "p/sub0/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("owner_pid", 0) == 0) {
      if (auto colon = line.find(':'); colon != std::string::npos) return std::atol(line.c_str() + colon + 1);
    }
  }
  return -1;
}

// PCM types that deliver our words to the hardware unaltered. Everything else (plug, rate,
// linear, dmix, ioplug to a sound server, ...) may convert or mix.
bool is_bit_exact_type(snd_pcm_type_t type) {
  return type == SND_PCM_TYPE_HW || type == SND_PCM_TYPE_HOOKS || type == SND_PCM_TYPE_NULL;
}

// The I/O thread's life, shared by every device: started on a period source, stopped and joined.
class ThreadedDopDevice : public DopDevice {
 public:
  ~ThreadedDopDevice() override = default;  // subclasses stop() in their own destructor

  Status start(IoFill fill, void* user) override {
    stop();
    if (Status failed = before_start()) return failed;
    fill_ = fill;
    user_ = user;
    running_ = true;
    try {
      thread_ = std::thread([this] { io_main(); });
    } catch (const std::system_error& e) {
      running_ = false;
      return step_failed(Step::StartDevice, -e.code().value(), cat("start I/O thread on device ", quoted(name())));
    }
    return std::nullopt;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    running_ = false;
    thread_.join();
    after_stop();
  }

 protected:
  virtual Status before_start() { return std::nullopt; }
  virtual void after_stop() {}
  virtual void io_main() = 0;

  IoFill fill_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> running_{false};

 private:
  std::thread thread_;
};

class AlsaDopDevice final : public ThreadedDopDevice {
 public:
  AlsaDopDevice(PcmHandle pcm, std::string name, uint32_t rate, snd_pcm_uframes_t period, bool paced,
                std::unique_ptr<CardReservation> reservation)
      : reservation_(std::move(reservation)), pcm_(std::move(pcm)), name_(std::move(name)), rate_(rate),
        period_(period), paced_(paced), buffer_(period * 2) {}
  ~AlsaDopDevice() override { stop(); }

  const std::string& name() const override { return name_; }

  void close_hardware() override {
    stop();
    pcm_.reset();
  }

  Status before_start() override {
    if (!pcm_) return step_failed(Step::StartDevice, -ENODEV, cat("device ", quoted(name_), " was given to another application"));
    if (int rc = snd_pcm_prepare(pcm_.get()); rc < 0)
      return step_failed(Step::StartDevice, rc, cat("snd_pcm_prepare on device ", quoted(name_)));
    return std::nullopt;
  }

  void after_stop() override {
    if (pcm_) snd_pcm_drop(pcm_.get());
  }

 private:
  void io_main() override {
    snd_pcm_t* pcm = pcm_.get();
    Clock::time_point next = Clock::now();
    while (running_.load(std::memory_order_acquire)) {
      if (paced_) {
        // The null PCM never blocks: give it the clock a device would have.
        std::this_thread::sleep_until(next);
        next += period_duration(rate_);
      } else {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0) {
          snd_pcm_recover(pcm, static_cast<int>(avail), 1);
          continue;
        }
        if (static_cast<snd_pcm_uframes_t>(avail) < period_) {
          snd_pcm_wait(pcm, 20);  // bounded, so stop() is seen promptly
          continue;
        }
      }
      fill_(user_, buffer_.data(), buffer_.size());
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, buffer_.data(), period_);
      if (n < 0) snd_pcm_recover(pcm, static_cast<int>(n), 1);
    }
  }

  // Declared first, so it is given back only after the PCM is closed.
  std::unique_ptr<CardReservation> reservation_;
  PcmHandle pcm_;
  std::string name_;
  uint32_t rate_;
  snd_pcm_uframes_t period_;
  bool paced_;
  std::vector<uint32_t> buffer_;
};

// Opens the PCM `uid` (an ALSA PCM name); `reservation` (may be empty) goes with the device.
std::variant<std::unique_ptr<DopDevice>, DopPlayerError> open_alsa(const std::string& uid, uint32_t rate,
                                                                   std::unique_ptr<CardReservation> reservation) {
  const int mode = SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
  snd_pcm_t* raw = nullptr;
  int rc = snd_pcm_open(&raw, uid.c_str(), SND_PCM_STREAM_PLAYBACK, mode);
  // Opening a hw PCM is our exclusive ownership; EBUSY means another process holds it.
  int waits = 0;
  while (rc == -EBUSY && waits < kHogWaits) {
    std::this_thread::sleep_for(kHogStep);
    ++waits;
    rc = snd_pcm_open(&raw, uid.c_str(), SND_PCM_STREAM_PLAYBACK, mode);
  }
  if (rc == -EBUSY) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kHogStep * kHogWaits).count();
    return step_failed(Step::HogReadback, 0,
                       cat("hog readback mismatch on device ", quoted(uid), ": expected pid ", ::getpid(), ", got ",
                           busy_owner(uid), " after ", ms,
                           " ms (another process owns the device — close Spotify/Audirvana/etc. and retry)"));
  }
  if (rc == -ENOENT || rc == -ENODEV || rc == -ENXIO || rc == -EINVAL) return no_device(uid);
  if (rc < 0) return step_failed(Step::HogSet, rc, cat("snd_pcm_open on device ", quoted(uid)));
  PcmHandle pcm(raw);

  std::string name = uid;
  if (snd_pcm_type(raw) == SND_PCM_TYPE_HW) {
    snd_pcm_info_t* info = nullptr;
    snd_pcm_info_alloca(&info);
    char* card_name = nullptr;
    if (snd_pcm_info(raw, info) == 0 && snd_card_get_name(snd_pcm_info_get_card(info), &card_name) == 0) {
      name = card_name;
      std::free(card_name);
    }
  }

  const std::string want = stream_text(rate, kDopFlags, 2, 32);
  if (!is_bit_exact_type(snd_pcm_type(raw))) {
    return DopPlayerError{DopPlayerError::Kind::Converter,
                          cat("DoP setup: device ", quoted(name), " has a converter in the IOProc path — physical format (",
                              want, ") != IOProc stream format (ALSA ", snd_pcm_type_name(snd_pcm_type(raw)),
                              " plugin); refusing to play (DoP marker bits would not be bit-exact)"),
                          name};
  }

  snd_pcm_hw_params_t* hw_raw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw_raw) < 0) return step_failed(Step::StreamPhysicalFormatSet, -ENOMEM, "snd_pcm_hw_params_malloc");
  HwParams hw(hw_raw);
  if (int e = snd_pcm_hw_params_any(raw, hw_raw); e < 0)
    return step_failed(Step::StreamPhysicalFormatSet, e, cat("snd_pcm_hw_params_any on device ", quoted(name)));
  // Exact setters only: each refuses what the device cannot do without conversion.
  if (snd_pcm_hw_params_set_rate_resample(raw, hw_raw, 0) < 0 ||
      snd_pcm_hw_params_set_access(raw, hw_raw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(raw, hw_raw, SND_PCM_FORMAT_S32_LE) < 0 ||
      snd_pcm_hw_params_set_channels(raw, hw_raw, 2) < 0 || snd_pcm_hw_params_set_rate(raw, hw_raw, rate, 0) < 0) {
    return no_dop_format(name, rate);
  }
  snd_pcm_uframes_t period = kPeriodFrames;
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(raw, hw_raw, &period, &dir);
  snd_pcm_uframes_t buffer = period * 4;
  snd_pcm_hw_params_set_buffer_size_near(raw, hw_raw, &buffer);
  if (int e = snd_pcm_hw_params(raw, hw_raw); e < 0)
    return step_failed(Step::StreamPhysicalFormatSet, e, cat("snd_pcm_hw_params on device ", quoted(name)));

  // Read back what the device now runs at.
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
  unsigned channels = 0, got_rate = 0;
  int rate_dir = 0;
  if (snd_pcm_hw_params_current(raw, hw_raw) < 0 || snd_pcm_hw_params_get_format(hw_raw, &format) < 0 ||
      snd_pcm_hw_params_get_channels(hw_raw, &channels) < 0) {
    return step_failed(Step::StreamPhysicalFormatReadback, -EIO,
                       cat("read_stream_physical_format after set on device ", quoted(name)));
  }
  if (format != SND_PCM_FORMAT_S32_LE || channels != 2) {
    const uint32_t bits = format == SND_PCM_FORMAT_UNKNOWN ? 0 : snd_pcm_format_physical_width(format);
    return readback_mismatch(Step::StreamPhysicalFormatReadback, cat("stream of device ", quoted(name)), want,
                             stream_text(rate, format == SND_PCM_FORMAT_S32_LE ? kDopFlags : 0, channels, bits));
  }
  if (snd_pcm_hw_params_get_rate(hw_raw, &got_rate, &rate_dir) < 0 || got_rate != rate || rate_dir != 0) {
    return readback_mismatch(Step::DeviceSampleRateReadback, cat("rate of device ", quoted(name)), cat(rate, " Hz"),
                             cat(got_rate, " Hz"));
  }
  snd_pcm_hw_params_get_period_size(hw_raw, &period, &dir);

  snd_pcm_sw_params_t* sw_raw = nullptr;
  if (snd_pcm_sw_params_malloc(&sw_raw) < 0) return step_failed(Step::CreateIoProc, -ENOMEM, "snd_pcm_sw_params_malloc");
  SwParams sw(sw_raw);
  if (int e = snd_pcm_sw_params_current(raw, sw_raw); e < 0)
    return step_failed(Step::CreateIoProc, e, cat("snd_pcm_sw_params_current on device ", quoted(name)));
  snd_pcm_sw_params_set_avail_min(raw, sw_raw, period);
  snd_pcm_sw_params_set_start_threshold(raw, sw_raw, period);
  if (int e = snd_pcm_sw_params(raw, sw_raw); e < 0)
    return step_failed(Step::CreateIoProc, e, cat("snd_pcm_sw_params on device ", quoted(name)));

  const bool paced = snd_pcm_type(raw) == SND_PCM_TYPE_NULL;
  return std::unique_ptr<DopDevice>(
      new AlsaDopDevice(std::move(pcm), name, rate, period, paced, std::move(reservation)));
}

// ---------------------------------------------------------------------------------------------
// Capture: a clocked device that records the words as a 2-channel 32-bit PCM WAV.

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

class CaptureDopDevice final : public ThreadedDopDevice {
 public:
  CaptureDopDevice(FileHandle file, uint32_t rate) : file_(std::move(file)), rate_(rate), buffer_(kPeriodFrames * 2) {
    write_header();
  }
  ~CaptureDopDevice() override {
    stop();
    write_header();
  }

  const std::string& name() const override { return name_; }

  void after_stop() override { std::fflush(file_.get()); }

 private:
  void io_main() override {
    Clock::time_point next = Clock::now() + period_duration(rate_);
    while (running_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_until(next);
      next += period_duration(rate_);
      fill_(user_, buffer_.data(), buffer_.size());
      // Words are written little-endian, as S32_LE samples reach a device.
      uint8_t bytes[kPeriodFrames * 2 * 4];
      for (size_t i = 0; i < buffer_.size(); ++i) put_u32(bytes + 4 * i, buffer_[i]);
      if (std::fwrite(bytes, 1, sizeof bytes, file_.get()) == sizeof bytes) data_bytes_ += sizeof bytes;
    }
  }

  void write_header() {
    uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, static_cast<uint32_t>(std::min<uint64_t>(data_bytes_ + 36, 0xFFFFFFFFu)));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 2);
    put_u32(h + 24, rate_);
    put_u32(h + 28, rate_ * 8);
    put_u16(h + 32, 8);
    put_u16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, static_cast<uint32_t>(std::min<uint64_t>(data_bytes_, 0xFFFFFFFFu)));
    const long end = std::ftell(file_.get());
    std::fseek(file_.get(), 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_.get());
    std::fseek(file_.get(), end > 44 ? end : 44, SEEK_SET);
    std::fflush(file_.get());
  }

  FileHandle file_;
  std::string name_ = "Capture (DoP recorder)";
  uint32_t rate_;
  std::vector<uint32_t> buffer_;
  uint64_t data_bytes_ = 0;
};

}  // namespace

std::string quoted(const std::string& s) { return cat('"', s, '"'); }

std::string dop_format_text(uint32_t rate) { return stream_text(rate, kDopFlags, 2, 32); }

DopPlayerError step_failed(Step step, int status, const std::string& context) {
  return DopPlayerError{DopPlayerError::Kind::StepFailed,
                        cat("DoP setup: step ", step_name(step), " failed with OSStatus ", status, " (",
                            hex8(static_cast<uint32_t>(status)), "): ", context)};
}

DopPlayerError readback_mismatch(Step step, const std::string& context, const std::string& want,
                                 const std::string& got) {
  return DopPlayerError{DopPlayerError::Kind::ReadbackMismatch,
                        cat("DoP setup: step ", step_name(step), " readback mismatch (", context, "): want ", want,
                            ", got ", got)};
}

DopPlayerError no_device(const std::string& uid) {
  return DopPlayerError{DopPlayerError::Kind::NoDevice, cat("DoP: no output device with uid ", quoted(uid))};
}

DopPlayerError no_dop_format(const std::string& name, uint32_t carrier_rate) {
  DopPlayerError e{DopPlayerError::Kind::NoDopFormat,
                   cat("DoP: device ", quoted(name),
                       " does not advertise an int32 / non-mixable 32-bit 2-ch physical format at ", carrier_rate, " Hz"),
                   name, carrier_rate};
  e.no_dop_format = true;
  return e;
}

DopPlayerError card_not_released(const std::string& card_name, const std::string& owner, const std::string& why) {
  return DopPlayerError{DopPlayerError::Kind::NotReleased,
                        cat("DoP: ", owner.empty() ? std::string("the audio server") : owner, " did not release card ",
                            quoted(card_name), " for exclusive playback (", why, ")"),
                        card_name};
}

namespace {

// A hardware device of the list: reserve its card from the audio server, then open its hw PCM.
std::variant<std::unique_ptr<DopDevice>, DopPlayerError> open_card_device(const std::string& uid,
                                                                          const output::AlsaPcmAddress& address,
                                                                          uint32_t carrier_rate, CardRevoked on_revoked) {
  const int card = snd_card_get_index(address.card.c_str());
  if (card < 0) return no_device(uid);
  std::string card_name = address.card;
  char* raw_name = nullptr;
  if (snd_card_get_name(card, &raw_name) == 0 && raw_name) {
    card_name = raw_name;
    std::free(raw_name);
  }
  const std::string pcm_name = output::alsa_hw_pcm_name(address);
  CardReservationRequest request;
  request.card_index = card;
  request.application_device_name = pcm_name;
  auto reserved = CardReservation::acquire(request, std::move(on_revoked));
  switch (reserved.outcome) {
    case CardReservation::Outcome::Refused: return card_not_released(card_name, reserved.owner, reserved.detail);
    case CardReservation::Outcome::NoSessionBus:
      std::fprintf(stderr, "[dop] card %d not reserved (%s); opening it directly\n", card, reserved.detail.c_str());
      break;
    case CardReservation::Outcome::Acquired: break;
  }
  auto opened = open_alsa(pcm_name, carrier_rate, std::move(reserved.reservation));
  if (auto* e = std::get_if<DopPlayerError>(&opened); e && e->kind == DopPlayerError::Kind::NoDevice)
    return no_device(uid);
  return opened;
}

}  // namespace

std::variant<std::unique_ptr<DopDevice>, DopPlayerError> open_dop_device(const std::string& uid, uint32_t carrier_rate,
                                                                         CardRevoked on_revoked) {
  if (uid == kCaptureUid) {
    const char* path = std::getenv("VEMRA_CAPTURE_OUTPUT");
    if (!path || !*path) return no_device(uid);
    FileHandle file(std::fopen(path, "w+b"));
    if (!file) return step_failed(Step::CreateIoProc, -errno, cat("open capture file ", quoted(path)));
    return std::unique_ptr<DopDevice>(new CaptureDopDevice(std::move(file), carrier_rate));
  }
  if (auto address = output::parse_alsa_uid(uid)) return open_card_device(uid, *address, carrier_rate, std::move(on_revoked));
  return open_alsa(uid, carrier_rate, nullptr);
}

}  // namespace vemra::dop
