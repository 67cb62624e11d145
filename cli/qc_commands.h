// One function per vemra-qc command; each returns the exit status and writes its own output.
#pragma once
#include <string>

#include "cli/qc_options.h"
#include "vemra-engine/src/adm/wav_extent.h"

namespace vemra::qc {

int run_info(const QcRequest& request);
int run_loudness(const QcRequest& request);
int run_render(const QcRequest& request);
int run_check(const QcRequest& request);

// Writes "vemra-qc: MESSAGE" as one line on standard error and returns exit status 1.
int fail(const std::string& message);
// One warning line on standard error for a WAV that holds fewer frames than it declares.
void warn_truncated(const std::string& path, const adm::WavExtent& extent);

}  // namespace vemra::qc
