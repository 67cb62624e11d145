// Sample alignment of two mono heads by normalised cross-correlation.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vemra::compare {

inline constexpr int64_t kDefaultAlignRange = 8192;
inline constexpr size_t kAlignWindow = 4096;

// Returns the lag (B's frame = A's frame + lag) whose correlation over a window of up to 4096
// frames is highest, searching ±range (8192 when not positive) around the difference of the
// two onsets. Ties within 1e-6 go to the smaller |lag|. *confidence gets the peak clamped to
// 0..1 (0 when nothing correlates). Uses an FFT shortlist and re-checks every lag that could
// win exactly, so the result equals engine2_align_offset_direct bit for bit.
int64_t engine2_align_offset(const float* a, size_t na, const float* b, size_t nb, int64_t range,
                             double* confidence);

// The same search evaluated lag by lag: the reference the fast search is checked against.
int64_t engine2_align_offset_direct(const float* a, size_t na, const float* b, size_t nb, int64_t range,
                                    double* confidence);

}  // namespace vemra::compare
