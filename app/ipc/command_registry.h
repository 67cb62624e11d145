// Named commands with JSON arguments: the page's only way into the native side.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vemra::app {

// Ordered: records keep the key order the page and exported files expect.
using Json = nlohmann::ordered_json;

// An operation's failure: a JSON string, or a structured record (multi-mono errors).
struct CommandError {
  Json value;
  explicit CommandError(std::string text) : value(std::move(text)) {}
  explicit CommandError(const char* text) : value(std::string(text)) {}
  explicit CommandError(Json record) : value(std::move(record)) {}
};

// A bad request: unknown command, missing key, wrong type, value out of range.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Path and PathArray are texts the native side hands to the file system: a NUL character would
// silently cut the path there, so such a value is refused.
enum class ArgType { Text, Number, Integer, Boolean, Object, Array, TextArray, Path, PathArray };

// One declared argument. Integers carry their inclusive range.
struct ArgSpec {
  std::string key;
  ArgType type;
  bool nullable = false;  // "or null": the key may be null or absent
  int64_t min = INT64_MIN;
  int64_t max = INT64_MAX;
};

// Arguments after validation: every declared key has the declared type (or is null when allowed).
class Args {
 public:
  Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}
  std::string text(const std::string& key) const;
  std::optional<std::string> opt_text(const std::string& key) const;
  double number(const std::string& key) const;
  std::optional<double> opt_number(const std::string& key) const;
  int64_t integer(const std::string& key) const;
  std::optional<int64_t> opt_integer(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::vector<std::string> text_array(const std::string& key) const;
  const Json& json(const std::string& key) const;  // null Json when absent
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  Json object_;
};

// MainLoop: runs on the main context and answers at once. Worker: runs on the worker pool.
// Deferred: starts on the main context and answers later through its DeferredReply (a dialog).
enum class Exec { MainLoop, Worker, Deferred };

// Handlers return the JSON result or throw CommandError.
using Handler = std::function<Json(const Args&)>;

// The later answer of a deferred command, main context only. The first call of either function
// answers; later calls, and calls after the page went away, do nothing.
struct DeferredReply {
  std::function<void(Json)> ok;
  std::function<void(CommandError)> fail;
};
// Throwing CommandError answers at once, as a plain handler does.
using DeferredHandler = std::function<void(const Args&, DeferredReply)>;

class CommandRegistry {
 public:
  void add(std::string name, std::vector<ArgSpec> args, Handler handler, Exec exec = Exec::MainLoop);
  void add_deferred(std::string name, std::vector<ArgSpec> args, DeferredHandler handler);

  // Validates `arguments` against the declaration; throws ArgumentError naming the command and key.
  Args validate(const std::string& name, const Json& arguments) const;
  const Handler* handler(const std::string& name) const;
  const DeferredHandler* deferred_handler(const std::string& name) const;
  std::optional<Exec> exec(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::vector<ArgSpec> args;
    Handler handler;
    Exec exec;
    DeferredHandler deferred;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace vemra::app
