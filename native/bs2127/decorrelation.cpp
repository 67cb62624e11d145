#include "native/bs2127/decorrelation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace vemra::bs2127 {

std::vector<double> decorrelation_filter(uint32_t index) {
  constexpr size_t N = kDecorrelatorTaps;
  constexpr size_t half = N / 2;
  std::mt19937 random(index);
  std::vector<double> cos_phase(half), sin_phase(half);
  for (size_t k = 1; k < half; ++k) {
    const double phase = 2 * std::numbers::pi * double(random()) / 4294967296.0;
    cos_phase[k] = std::cos(phase);
    sin_phase[k] = std::sin(phase);
  }
  // The real inverse DFT of H_0 = 1, H_k = e^{i·phase_k}, H_{N/2} = 1 (Hermitian extension):
  // cos(2πkn/N + phase) expanded over a table of the N angles 2πj/N.
  std::vector<double> cos_table(N), sin_table(N);
  for (size_t j = 0; j < N; ++j) {
    cos_table[j] = std::cos(2 * std::numbers::pi * double(j) / double(N));
    sin_table[j] = std::sin(2 * std::numbers::pi * double(j) / double(N));
  }
  std::vector<double> h(N);
  for (size_t n = 0; n < N; ++n) {
    double sum = 0;
    for (size_t k = 1; k < half; ++k) {
      const size_t j = (k * n) % N;
      sum += cos_table[j] * cos_phase[k] - sin_table[j] * sin_phase[k];
    }
    h[n] = (1.0 + (n % 2 == 0 ? 1.0 : -1.0) + 2.0 * sum) / double(N);
  }
  return h;
}

std::vector<uint32_t> decorrelation_indices(const std::vector<std::string>& names) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> out;
  out.reserve(names.size());
  for (const std::string& name : names)
    out.push_back(uint32_t(std::lower_bound(sorted.begin(), sorted.end(), name) - sorted.begin()));
  return out;
}

std::vector<std::vector<double>> decorrelation_filters(const Layout& layout) {
  std::vector<std::string> names;
  for (const Loudspeaker& l : layout.channels) names.push_back(l.name);
  std::vector<std::vector<double>> out;
  for (uint32_t index : decorrelation_indices(names)) out.push_back(decorrelation_filter(index));
  return out;
}

}  // namespace vemra::bs2127
