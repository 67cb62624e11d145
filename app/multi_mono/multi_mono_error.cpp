#include "app/multi_mono/multi_mono_error.h"

#include "app/multi_mono/text.h"

namespace vemra::multi_mono {

const char* error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::NotWav: return "notWav";
    case ErrorCode::NotMono: return "notMono";
    case ErrorCode::NoChannelToken: return "noChannelToken";
    case ErrorCode::MismatchedBaseName: return "mismatchedBaseName";
    case ErrorCode::DuplicateChannel: return "duplicateChannel";
    case ErrorCode::MissingChannel: return "missingChannel";
    case ErrorCode::SampleRateMismatch: return "sampleRateMismatch";
    case ErrorCode::FormatMismatch: return "formatMismatch";
    case ErrorCode::LengthMismatch: return "lengthMismatch";
    case ErrorCode::UnsupportedFormat: return "unsupportedFormat";
    case ErrorCode::CorruptWav: return "corruptWav";
    case ErrorCode::InternalError: return "internalError";
    case ErrorCode::WrongFileCount: return "wrongFileCount";
  }
  return "internalError";
}

nlohmann::ordered_json MultiMonoError::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = error_code_name(code);
  j["file"] = file ? nlohmann::ordered_json(lossy_utf8(*file)) : nlohmann::ordered_json(nullptr);
  j["detail"] = detail ? nlohmann::ordered_json(lossy_utf8(*detail)) : nlohmann::ordered_json(nullptr);
  j["diagnostic"] = lossy_utf8(diagnostic);
  return j;
}

}  // namespace vemra::multi_mono
