// Argument decoding of page requests: whatever the bytes, validation either rejects them with an
// ArgumentError or yields arguments every accessor can read within the declared ranges.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "app/ipc/command_registry.h"
#include "app/shell/export_save_file.h"

using namespace vemra::app;

namespace {

const CommandRegistry& registry() {
  static const CommandRegistry r = [] {
    CommandRegistry r;
    auto none = [](const Args&) { return Json(); };
    r.add("text", {{"path", ArgType::Text}}, none);
    r.add("file", {{"path", ArgType::Path}, {"paths", ArgType::PathArray, true}}, none);
    r.add("number", {{"position", ArgType::Number}, {"sampleRateHz", ArgType::Number, true}}, none);
    r.add("mask", {{"mask", ArgType::Integer, false, 0, 4294967295LL}}, none);
    r.add("slot", {{"slot", ArgType::Integer, true, 0, 31}}, none);
    r.add("bins", {{"path", ArgType::Text}, {"numBins", ArgType::Integer, false, 0, INT64_MAX}}, none);
    r.add("flag", {{"enabled", ArgType::Boolean}}, none);
    r.add("paths", {{"paths", ArgType::TextArray}, {"assignment", ArgType::TextArray, true}}, none);
    r.add("note", {{"note", ArgType::Object}, {"id", ArgType::Integer}}, none);
    r.add("uid", {{"uid", ArgType::Text, true}}, none);
    return r;
  }();
  return r;
}

void check_base64(const std::string& text) {
  std::string error;
  auto bytes = decode_base64_strict(text, error);
  if (!bytes) {
    if (error.empty()) abort();
    return;
  }
  // Only canonical text is accepted, so encoding the bytes again gives the same text.
  gchar* again = g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size());
  bool same = text == again;
  g_free(again);
  if (!same) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto names = registry().names();
  const std::string& name = names[data[0] % names.size()];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  check_base64(body);

  Json arguments = Json::parse(body, nullptr, false);
  if (arguments.is_discarded()) return 0;
  try {
    Args a = registry().validate(name, arguments);
    if (name == "text") (void)a.text("path");
    if (name == "number") (void)a.number("position"), (void)a.opt_number("sampleRateHz");
    if (name == "mask") {
      int64_t m = a.integer("mask");
      if (m < 0 || m > 4294967295LL) abort();
    }
    if (name == "slot") {
      auto s = a.opt_integer("slot");
      if (s && (*s < 0 || *s > 31)) abort();
    }
    if (name == "bins" && a.integer("numBins") < 0) abort();
    if (name == "flag") (void)a.boolean("enabled");
    if (name == "paths") (void)a.text_array("paths");
    if (name == "note") (void)a.json("note"), (void)a.integer("id");
    if (name == "uid") (void)a.opt_text("uid");
  } catch (const ArgumentError&) {
  }
  return 0;
}
