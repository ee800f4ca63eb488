// Getters run on hot paths (the half-second tick, every hotkey press), so a
// repeated lookup must cost one hash probe, for absent keys as for present
// ones. The uncached walk is measured beside them for comparison.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/settings_store.h"

namespace {

namespace fs = std::filesystem;

// About three hundred keys in the shape of real settings: a dozen sections
// of a few groups each, the four-level key "a.b.c.d" among them.
nlohmann::json realistic_tree() {
  nlohmann::json tree = nlohmann::json::object();
  for (int section = 0; section < 12; ++section) {
    auto& s = tree["section" + std::to_string(section)];
    for (int group = 0; group < 4; ++group) {
      auto& g = s["group" + std::to_string(group)];
      for (int key = 0; key < 6; ++key) {
        const auto name = "key" + std::to_string(key);
        if (key % 3 == 0) g[name] = key;
        else if (key % 3 == 1) g[name] = "value " + std::to_string(key);
        else g[name] = key % 2 == 0;
      }
    }
  }
  tree["a"]["b"]["c"]["d"] = 42;
  tree["a"]["b"]["c"]["e"] = "sibling";
  tree["a"]["b"]["x"] = true;
  return tree;
}

// A loaded store over a defaults file in a temporary folder.
class LoadedStore {
 public:
  LoadedStore() {
    std::string pattern = (fs::temp_directory_path() / "ondrix-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    std::ofstream(folder_ / "defaults.json") << realistic_tree().dump(2);
    store_.emplace((folder_ / "defaults.json").string(), (folder_ / "user_config.json").string());
    store_->load();
  }
  ~LoadedStore() {
    store_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  zunt::mac::SettingsStore& store() { return *store_; }

 private:
  fs::path folder_;
  std::optional<zunt::mac::SettingsStore> store_;
};

void BM_CachedLookupHit(benchmark::State& state) {
  LoadedStore loaded;
  auto& store = loaded.store();
  const std::string key = "a.b.c.d";
  store.get_int(key, 0);
  for (auto _ : state) benchmark::DoNotOptimize(store.get_int(key, 0));
}
BENCHMARK(BM_CachedLookupHit);

void BM_CachedLookupMiss(benchmark::State& state) {
  LoadedStore loaded;
  auto& store = loaded.store();
  const std::string key = "a.b.c.missing";
  store.get_int(key, 0);
  for (auto _ : state) benchmark::DoNotOptimize(store.get_int(key, 0));
}
BENCHMARK(BM_CachedLookupMiss);

void BM_UncachedWalk(benchmark::State& state) {
  const auto tree = realistic_tree();
  const std::string key = "a.b.c.d";
  for (auto _ : state) benchmark::DoNotOptimize(zunt::mac::SettingsStore::find_path(tree, key));
}
BENCHMARK(BM_UncachedWalk);

}  // namespace
