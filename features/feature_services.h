#pragma once
// What every feature is built with: the application's shared services, owned
// by the application controller, which outlives every feature.

#include <functional>

#include <nlohmann/json.hpp>

namespace zunt::mac {

class SettingsStore;
class EntitlementsClient;
class HttpClient;
class SelectionService;

// Every feature reports its events through one callable taking a JSON
// message {"type", "payload"}, called from the feature's own threads.
using FeatureMessageCallback = std::function<void(const nlohmann::json&)>;

}  // namespace zunt::mac
