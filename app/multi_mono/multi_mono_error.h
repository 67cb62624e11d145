// The error every multi-mono operation reports, passed to the page as a structured record.
#pragma once
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace vemra::multi_mono {

enum class ErrorCode {
  NotWav,
  NotMono,
  NoChannelToken,
  MismatchedBaseName,
  DuplicateChannel,
  MissingChannel,
  SampleRateMismatch,
  FormatMismatch,
  LengthMismatch,
  UnsupportedFormat,
  CorruptWav,
  InternalError,
  WrongFileCount,
};

const char* error_code_name(ErrorCode code);

struct MultiMonoError {
  ErrorCode code;
  std::optional<std::string> file;    // file name the error is about
  std::optional<std::string> detail;  // short value for the user message
  std::string diagnostic;             // full technical message

  // {"code", "file", "detail", "diagnostic"} in that order.
  nlohmann::ordered_json to_json() const;
};

template <typename T>
using Result = std::variant<T, MultiMonoError>;

template <typename T>
const MultiMonoError* error_of(const Result<T>& r) {
  return std::get_if<MultiMonoError>(&r);
}

}  // namespace vemra::multi_mono
