/*
 * Reads typed arguments from one request object. Each reader looks up its key and, when the key is
 * absent, returns the fallback or records a problem; otherwise it checks the value's kind and
 * range. fail keeps only the first problem, so a handler can call several readers in a row and
 * test failed() once at the end.
 */
#include "os/virtual/desktop_control_arguments.h"

#include <cmath>
#include <limits>

namespace os::virtual_desktop {

using nlohmann::json;

const json* ControlArguments::find(const char* key) const {
  auto it = request_.find(key);
  return it == request_.end() ? nullptr : &*it;
}

void ControlArguments::fail(std::string problem) {
  if (error_.empty()) error_ = std::move(problem);
}

std::optional<std::string> ControlArguments::text(const char* key, std::optional<std::string> fallback) {
  const json* found = find(key);
  if (found == nullptr) {
    if (!fallback) fail(std::string("missing \"") + key + "\"");
    return fallback;
  }
  if (!found->is_string()) {
    fail(std::string("\"") + key + "\" must be a string");
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<std::int64_t> ControlArguments::integer(const char* key, std::int64_t min, std::int64_t max,
                                                      std::optional<std::int64_t> fallback) {
  const json* found = find(key);
  if (found == nullptr) {
    // A fallback is returned without checking it against min and max. target_application relies on
    // this: it passes 0, below its minimum of 1, to stand for the front application.
    if (!fallback) fail(std::string("missing \"") + key + "\"");
    return fallback;
  }
  std::optional<std::int64_t> value;
  if (found->is_number_unsigned()) {
    // Above the signed range it would wrap on conversion.
    if (found->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      value = static_cast<std::int64_t>(found->get<std::uint64_t>());
    }
  } else if (found->is_number_integer()) {
    // Floats such as 3.0, strings and booleans leave value empty, so they fail the check below
    // along with out-of-range integers.
    value = found->get<std::int64_t>();
  }
  if (!value || *value < min || *value > max) {
    fail(std::string("\"") + key + "\" must be a whole number from " + std::to_string(min) + " to " +
         std::to_string(max));
    return std::nullopt;
  }
  return value;
}

std::optional<double> ControlArguments::number(const char* key, double min, double max,
                                               std::optional<double> fallback) {
  const json* found = find(key);
  if (found == nullptr) {
    if (!fallback) fail(std::string("missing \"") + key + "\"");
    return fallback;
  }
  // A non-number becomes NaN, which fails every comparison, so this one negated check rejects both
  // a wrong kind and a value out of range.
  const double value = found->is_number() ? found->get<double>() : std::numeric_limits<double>::quiet_NaN();
  if (!(value >= min && value <= max)) {
    fail(std::string("\"") + key + "\" must be a number from " + std::to_string(min) + " to " + std::to_string(max));
    return std::nullopt;
  }
  return value;
}

std::optional<bool> ControlArguments::flag(const char* key, std::optional<bool> fallback) {
  const json* found = find(key);
  if (found == nullptr) {
    if (!fallback) fail(std::string("missing \"") + key + "\"");
    return fallback;
  }
  if (!found->is_boolean()) {
    fail(std::string("\"") + key + "\" must be true or false");
    return std::nullopt;
  }
  return found->get<bool>();
}

std::optional<accessibility::TextRange> ControlArguments::range(const char* key,
                                                                std::optional<accessibility::TextRange> fallback) {
  const json* found = find(key);
  if (found == nullptr) {
    if (!fallback) fail(std::string("missing \"") + key + "\"");
    return fallback;
  }
  const auto bound = [](const json& part) {
    // Negative integers are refused here so that the uint64 reads below cannot wrap. For example,
    // [3, -1] fails, while [3, 2] gives location 3 and length 2.
    return part.is_number_unsigned() || (part.is_number_integer() && part.get<std::int64_t>() >= 0);
  };
  if (!found->is_array() || found->size() != 2 || !bound((*found)[0]) || !bound((*found)[1])) {
    fail(std::string("\"") + key + "\" must be [location, length] with two whole numbers from 0");
    return std::nullopt;
  }
  return accessibility::TextRange{static_cast<std::size_t>((*found)[0].get<std::uint64_t>()),
                                  static_cast<std::size_t>((*found)[1].get<std::uint64_t>())};
}

std::optional<json> ControlArguments::value(const char* key) {
  const json* found = find(key);
  // This reader takes no fallback, so an absent key is always a problem.
  if (found == nullptr) {
    fail(std::string("missing \"") + key + "\"");
    return std::nullopt;
  }
  return *found;
}

std::optional<std::string> ControlArguments::choice(const char* key, std::initializer_list<const char*> choices) {
  auto chosen = text(key);
  // text has already recorded the problem for a missing or non-string value, so only a value
  // outside the choices is reported below.
  if (!chosen) return std::nullopt;
  std::string listed;
  for (const char* option : choices) {
    if (*chosen == option) return chosen;
    // Builds the list for the message as it goes: {"press","release","tap"} gives "press, release,
    // tap". The list is complete only when nothing matched.
    listed += listed.empty() ? "" : ", ";
    listed += option;
  }
  fail(std::string("\"") + key + "\" must be one of " + listed);
  return std::nullopt;
}

}  // namespace os::virtual_desktop
