#pragma once
// The typed arguments of one desktop control request, read from the
// request's JSON object. A reader answers the value, or nullopt when the
// argument is required and missing, or present with the wrong kind or out
// of its range; the first such problem is kept, worded for the person who
// sent the request.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "os/accessibility.h"

namespace os::virtual_desktop {

class ControlArguments {
 public:
  // `request` must outlive the reader.
  explicit ControlArguments(const nlohmann::json& request) : request_(request) {}

  // Absent: `fallback`, or a problem when there is none.
  std::optional<std::string> text(const char* key, std::optional<std::string> fallback = std::nullopt);
  std::optional<std::int64_t> integer(const char* key, std::int64_t min, std::int64_t max,
                                      std::optional<std::int64_t> fallback = std::nullopt);
  std::optional<double> number(const char* key, double min, double max, std::optional<double> fallback = std::nullopt);
  std::optional<bool> flag(const char* key, std::optional<bool> fallback = std::nullopt);
  // [location, length], in bytes of UTF-8 text.
  std::optional<accessibility::TextRange> range(const char* key,
                                                std::optional<accessibility::TextRange> fallback = std::nullopt);
  // Any JSON value at all.
  std::optional<nlohmann::json> value(const char* key);
  // One of `choices`.
  std::optional<std::string> choice(const char* key, std::initializer_list<const char*> choices);

  bool has(const char* key) const { return find(key) != nullptr; }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // The argument, or null when absent.
  const nlohmann::json* find(const char* key) const;
  void fail(std::string problem);

  const nlohmann::json& request_;
  std::string error_;
};

}  // namespace os::virtual_desktop
