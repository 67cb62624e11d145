#include "vemra-engine/src/lufs/gated_loudness.h"

#include <algorithm>
#include <cmath>

namespace vemra::lufs {
namespace {

// -70 LUFS as a mean square: the absolute gate.
const double kAbsoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);

}  // namespace

std::optional<double> lufs_of_energy(double energy) {
  if (!(energy > 0)) return std::nullopt;
  const double v = 10.0 * std::log10(energy) - 0.691;
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

GatedLoudness::GatedLoudness() {
  gating_blocks_.reserve(8192);
  short_term_blocks_.reserve(1024);
}

void GatedLoudness::add_block(double e) {
  recent_[blocks_ % recent_.size()] = e;
  ++blocks_;
  auto mean_of_last = [&](uint64_t count) {
    double s = 0;
    for (uint64_t k = 0; k < count && k < blocks_; ++k) s += recent_[(blocks_ - 1 - k) % recent_.size()];
    return s / double(count);
  };
  const double momentary = mean_of_last(4);
  const double short_term = mean_of_last(30);
  if (blocks_ >= 4 && momentary >= kAbsoluteGate) gating_blocks_.push_back(momentary);
  // Short-term blocks for the range: the first once 3 s are in, then every second.
  if (blocks_ >= 30 && (blocks_ - 30) % 10 == 0 && short_term >= kAbsoluteGate) short_term_blocks_.push_back(short_term);
  momentary_ = lufs_of_energy(momentary);
  short_term_ = lufs_of_energy(short_term);
  if (momentary_ && (!momentary_max_ || *momentary_ > *momentary_max_)) momentary_max_ = momentary_;
  if (short_term_ && (!short_term_max_ || *short_term_ > *short_term_max_)) short_term_max_ = short_term_;
}

std::optional<double> GatedLoudness::integrated() const {
  if (gating_blocks_.empty()) return std::nullopt;
  double sum = 0;
  for (double e : gating_blocks_) sum += e;
  // The relative gate sits 10 LU below the mean of the blocks above the absolute gate.
  const double gate = std::max(sum / double(gating_blocks_.size()) * 0.1, kAbsoluteGate);
  sum = 0;
  size_t n = 0;
  for (double e : gating_blocks_)
    if (e >= gate) sum += e, ++n;
  return n == 0 ? std::nullopt : lufs_of_energy(sum / double(n));
}

double GatedLoudness::loudness_range() const {
  if (short_term_blocks_.empty()) return 0.0;
  double sum = 0;
  for (double e : short_term_blocks_) sum += e;
  const double gate = sum / double(short_term_blocks_.size()) * 0.01;  // 20 LU below the mean
  std::vector<double> kept;
  kept.reserve(short_term_blocks_.size());
  for (double e : short_term_blocks_)
    if (e >= gate) kept.push_back(e);
  if (kept.empty()) return 0.0;
  std::sort(kept.begin(), kept.end());
  const double last = double(kept.size() - 1);
  const double low = kept[size_t(last * 0.10 + 0.5)];
  const double high = kept[size_t(last * 0.95 + 0.5)];
  return 10.0 * std::log10(high) - 10.0 * std::log10(low);
}

}  // namespace vemra::lufs
