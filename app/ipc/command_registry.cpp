#include "app/ipc/command_registry.h"

#include <cmath>
#include <utility>

namespace vemra::app {
namespace {

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

std::string bad_key(const std::string& command, const std::string& key, const std::string& what) {
  return "command " + command + ": key " + quoted(key) + " " + what;
}

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "a string";
    case ArgType::Number: return "a number";
    case ArgType::Integer: return "an integer";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Object: return "an object";
    case ArgType::Array: return "an array";
    case ArgType::TextArray: return "an array of strings";
    case ArgType::Path: return "a string";
    case ArgType::PathArray: return "an array of strings";
  }
  return "a value";
}

// Whole JSON numbers only; 3.0 counts as whole, 3.5 does not. Doubles are range-checked
// before conversion so huge values never reach an undefined cast.
bool whole_in_range(const Json& v, int64_t min, int64_t max) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      return max >= 0 && u <= static_cast<uint64_t>(max) && (min <= 0 || u >= static_cast<uint64_t>(min));
    }
    int64_t i = v.get<int64_t>();
    return i >= min && i <= max;
  }
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  if (!std::isfinite(d) || d != std::floor(d)) return false;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  int64_t i = static_cast<int64_t>(d);
  return i >= min && i <= max;
}

bool is_whole(const Json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d == std::floor(d);
}

std::string range_text(const ArgSpec& spec) {
  if (spec.min == INT64_MIN && spec.max == INT64_MAX) return "";
  if (spec.max == INT64_MAX) return " of at least " + std::to_string(spec.min);
  if (spec.min == INT64_MIN) return " of at most " + std::to_string(spec.max);
  return " from " + std::to_string(spec.min) + " to " + std::to_string(spec.max);
}

bool has_type(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
    case ArgType::Path: return v.is_string();
    case ArgType::Number: return v.is_number();
    case ArgType::Integer: return v.is_number();
    case ArgType::Boolean: return v.is_boolean();
    case ArgType::Object: return v.is_object();
    case ArgType::Array: return v.is_array();
    case ArgType::TextArray:
    case ArgType::PathArray:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
  }
  return false;
}

bool has_nul(const Json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().find('\0') != std::string::npos;
  for (const auto& e : v)
    if (has_nul(e)) return true;
  return false;
}

int64_t to_int64(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  return static_cast<int64_t>(v.get<double>());
}

}  // namespace

// Accessors trust validate(): a wrong call is a programming error in a handler, reported
// as an argument error rather than crashing the process.
const Json& Args::json(const std::string& key) const {
  static const Json null_value;
  auto it = object_.find(key);
  return it == object_.end() ? null_value : *it;
}

std::string Args::text(const std::string& key) const {
  const Json& v = json(key);
  if (!v.is_string()) throw ArgumentError(bad_key(command_, key, "must be a string"));
  return v.get<std::string>();
}

std::optional<std::string> Args::opt_text(const std::string& key) const {
  if (json(key).is_null()) return std::nullopt;
  return text(key);
}

double Args::number(const std::string& key) const {
  const Json& v = json(key);
  if (!v.is_number()) throw ArgumentError(bad_key(command_, key, "must be a number"));
  return v.get<double>();
}

std::optional<double> Args::opt_number(const std::string& key) const {
  if (json(key).is_null()) return std::nullopt;
  return number(key);
}

int64_t Args::integer(const std::string& key) const {
  const Json& v = json(key);
  if (!whole_in_range(v, INT64_MIN, INT64_MAX)) throw ArgumentError(bad_key(command_, key, "must be an integer"));
  return to_int64(v);
}

std::optional<int64_t> Args::opt_integer(const std::string& key) const {
  if (json(key).is_null()) return std::nullopt;
  return integer(key);
}

bool Args::boolean(const std::string& key) const {
  const Json& v = json(key);
  if (!v.is_boolean()) throw ArgumentError(bad_key(command_, key, "must be a boolean"));
  return v.get<bool>();
}

std::vector<std::string> Args::text_array(const std::string& key) const {
  const Json& v = json(key);
  if (!has_type(v, ArgType::TextArray)) throw ArgumentError(bad_key(command_, key, "must be an array of strings"));
  return v.get<std::vector<std::string>>();
}

void CommandRegistry::add(std::string name, std::vector<ArgSpec> args, Handler handler, Exec exec) {
  entries_.insert_or_assign(std::move(name), Entry{std::move(args), std::move(handler), exec, {}});
}

void CommandRegistry::add_deferred(std::string name, std::vector<ArgSpec> args, DeferredHandler handler) {
  entries_.insert_or_assign(std::move(name), Entry{std::move(args), {}, Exec::Deferred, std::move(handler)});
}

Args CommandRegistry::validate(const std::string& name, const Json& arguments) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) throw ArgumentError("unknown command " + quoted(name));
  if (!arguments.is_object() && !arguments.is_null())
    throw ArgumentError("command " + name + ": arguments must be a JSON object");
  Json object = arguments.is_null() ? Json::object() : arguments;

  for (const ArgSpec& spec : it->second.args) {
    auto found = object.find(spec.key);
    if (found == object.end() || found->is_null()) {
      if (spec.nullable) continue;
      throw ArgumentError(found == object.end() ? bad_key(name, spec.key, "is missing")
                                                : bad_key(name, spec.key, "must not be null"));
    }
    const Json& v = *found;
    if (!has_type(v, spec.type)) {
      throw ArgumentError(bad_key(name, spec.key, std::string("must be ") + type_name(spec.type) +
                                                      (spec.nullable ? " or null" : "")));
    }
    if ((spec.type == ArgType::Path || spec.type == ArgType::PathArray) && has_nul(v))
      throw ArgumentError(bad_key(name, spec.key, "must not contain a NUL character"));
    if (spec.type == ArgType::Integer) {
      if (!is_whole(v)) throw ArgumentError(bad_key(name, spec.key, "must be a whole number"));
      if (!whole_in_range(v, spec.min, spec.max))
        throw ArgumentError(bad_key(name, spec.key, "must be an integer" + range_text(spec)));
    }
  }
  return Args(name, std::move(object));
}

const Handler* CommandRegistry::handler(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second.handler;
}

const DeferredHandler* CommandRegistry::deferred_handler(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() || it->second.exec != Exec::Deferred ? nullptr : &it->second.deferred;
}

std::optional<Exec> CommandRegistry::exec(const std::string& name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.exec;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

}  // namespace vemra::app
