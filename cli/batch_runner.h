// Measures several files at once: a few workers take the files in order, and on a terminal a
// progress line on standard error shows the files done, the file being measured and the time left.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vemra-engine/src/atmos/qc.h"

namespace vemra::qc {

using MeasureResult = atmos::Result<atmos::Measurement>;

// One result per file, in the order given. `jobs` 0 means one worker per core.
std::vector<MeasureResult> measure_all(const std::vector<std::string>& files, unsigned jobs);

// The progress line's text: "[2/8] name.wav · 1:05 left" (no estimate before the first file ends).
std::string progress_text(size_t done, size_t total, const std::string& current, std::optional<double> seconds_left);

}  // namespace vemra::qc
