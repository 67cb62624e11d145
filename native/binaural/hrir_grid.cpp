#include "native/binaural/hrir_grid.h"

#include <mysofa.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <cmath>
#include <memory>
#include <numbers>

namespace vemra::binaural {
namespace {

constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kRingStep = 5.0;
// Interaural delays beyond this are treated as a broken file.
constexpr double kMaxDelaySeconds = 0.01;
constexpr int kMaxTaps = 1 << 16;

struct SofaCloser {
  void operator()(MYSOFA_EASY* e) const { mysofa_close(e); }
};
using SofaHandle = std::unique_ptr<MYSOFA_EASY, SofaCloser>;

}  // namespace

DirectionGrid::DirectionGrid() {
  for (int r = 0; r < kRings; ++r) {
    const double el = -90.0 + kRingStep * r;
    // A multiple of 8 per ring keeps the height speakers (+-45, +-135) on the grid.
    const double n = std::ceil(72.0 * std::cos(el * kRad) / 8.0 - 1e-9) * 8.0;
    start_[r] = static_cast<uint32_t>(total_);
    count_[r] = static_cast<uint32_t>(std::max(1.0, n));
    total_ += count_[r];
  }
}

uint32_t DirectionGrid::nearest(const Vec3& v) const {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 1e-12)) return nearest({0, 1, 0});
  const double el = std::asin(std::clamp(v[2] / len, -1.0, 1.0)) / kRad;
  const int r = std::clamp(static_cast<int>(std::lround((el + 90.0) / kRingStep)), 0, kRings - 1);
  // Grid azimuths run counter-clockwise from the front (towards the left).
  double az = std::atan2(-v[0], v[1]) / kRad;
  if (az < 0) az += 360.0;
  const uint32_t n = count_[r];
  const uint32_t j = static_cast<uint32_t>(std::lround(az / (360.0 / n))) % n;
  return start_[r] + j;
}

Vec3 DirectionGrid::point(uint32_t index) const {
  int r = kRings - 1;
  while (r > 0 && start_[r] > index) --r;
  const double el = (-90.0 + kRingStep * r) * kRad;
  const double az = (360.0 / count_[r]) * (index - start_[r]) * kRad;
  return {-std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
}

bool load_hrir_set(const std::string& path, double sample_rate, const DirectionGrid& grid, HrirSet& out,
                   std::string& error) {
  if (!(sample_rate >= 8000.0 && sample_rate <= 768000.0)) {
    error = "Unsupported sample rate for binaural rendering";
    return false;
  }
  int filter_length = 0;
  int err = 0;
  SofaHandle sofa(mysofa_open(path.c_str(), static_cast<float>(sample_rate), &filter_length, &err));
  if (!sofa || err != MYSOFA_OK) {
    error = "Cannot read HRTF set " + path + " (libmysofa error " + std::to_string(err) + ")";
    return false;
  }
  if (filter_length <= 0 || filter_length > kMaxTaps) {
    error = "HRTF set " + path + " has an unusable filter length";
    return false;
  }

  const size_t n_points = grid.size();
  const size_t n = static_cast<size_t>(filter_length);
  std::vector<float> raw(n_points * 2 * n);
  std::vector<uint32_t> shift(n_points * 2);
  uint32_t max_shift = 0;
  const double max_delay = kMaxDelaySeconds * sample_rate;
  for (uint32_t g = 0; g < n_points; ++g) {
    const Vec3 d = grid.point(g);
    float delay_left = 0, delay_right = 0;
    // SOFA's listener frame: x front, y left, z up.
    mysofa_getfilter_float(sofa.get(), static_cast<float>(d[1]), static_cast<float>(-d[0]), static_cast<float>(d[2]),
                           &raw[(g * 2) * n], &raw[(g * 2 + 1) * n], &delay_left, &delay_right);
    const float delays[2] = {delay_left, delay_right};
    for (int ear = 0; ear < 2; ++ear) {
      const double s = std::isfinite(delays[ear]) ? delays[ear] * sample_rate : 0.0;
      const uint32_t samples = static_cast<uint32_t>(std::lround(std::clamp(s, 0.0, max_delay)));
      shift[g * 2 + ear] = samples;
      max_shift = std::max(max_shift, samples);
    }
  }
  for (float v : raw) {
    if (!std::isfinite(v)) {
      error = "HRTF set " + path + " holds non-finite samples";
      return false;
    }
  }

  out.sample_rate = sample_rate;
  out.length = static_cast<uint32_t>(n + max_shift);
  out.taps.assign(n_points * 2 * out.length, 0.0f);
  for (size_t i = 0; i < n_points * 2; ++i)
    std::copy_n(&raw[i * n], n, &out.taps[i * out.length + shift[i]]);
  return true;
}

std::shared_ptr<const HrirSet> cached_hrir_set(const std::string& path, double sample_rate, std::string& error) {
  struct Key {
    std::string path;
    double rate = 0;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime{};
    bool operator==(const Key&) const = default;
  };
  static std::mutex lock;
  static Key cached_key;
  static std::shared_ptr<const HrirSet> cached;

  std::error_code ec;
  Key key{path, sample_rate, std::filesystem::file_size(path, ec), {}};
  if (!ec) key.mtime = std::filesystem::last_write_time(path, ec);
  const bool stat_ok = !ec;

  std::lock_guard guard(lock);
  if (stat_ok && cached && cached_key == key) return cached;
  auto set = std::make_shared<HrirSet>();
  if (!load_hrir_set(path, sample_rate, DirectionGrid(), *set, error)) return nullptr;
  if (stat_ok) {
    cached_key = key;
    cached = set;
  }
  return set;
}

}  // namespace vemra::binaural
