// One function per vemra-qc command; each returns the exit status and writes its own output.
#pragma once
#include <string>

#include "cli/qc_options.h"

namespace vemra::qc {

int run_info(const QcRequest& request);
int run_loudness(const QcRequest& request);
int run_render(const QcRequest& request);

// Writes "vemra-qc: MESSAGE" as one line on standard error and returns exit status 1.
int fail(const std::string& message);

}  // namespace vemra::qc
