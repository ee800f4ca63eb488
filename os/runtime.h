#pragma once
// The dynamic side of the platform's object runtime, for frameworks the
// program does not link but may find at run time: a class is looked up by
// name, a framework bundle is loaded on demand, and an object is asked
// whether it answers a message before the message is sent, so that an older
// or newer framework lacking a message is tolerated.
//
// Main thread only, like the frameworks that are used through it.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace os::runtime {

class Object;
using ObjectRef = std::shared_ptr<Object>;

// A URL as a framework takes it; only texts that parse as a URL make one.
struct Url {
  std::string text;
  static std::optional<Url> from_string(const std::string& text);
  bool operator==(const Url&) const = default;
};

// A message argument or result: nothing (nil, or no result), a boolean, a
// number, a text, a URL or an object.
using Value = std::variant<std::monostate, bool, double, std::string, Url, ObjectRef>;

// The object in `value`; null for every other kind.
ObjectRef as_object(const Value& value);

// What an object does with a message: `self` is the receiver.
using Method = std::function<Value(const ObjectRef& self, const std::vector<Value>& arguments)>;

// A class as a framework image defines it: its name and the messages its
// instances answer, initialisers included. Every class answers "init"
// (returning the new object) unless it defines it otherwise.
struct ClassDefinition {
  std::string name;
  std::map<std::string, Method, std::less<>> methods;
};

class Class : public std::enable_shared_from_this<Class> {
 public:
  explicit Class(ClassDefinition definition);
  const std::string& name() const { return definition_.name; }
  bool instances_respond_to(std::string_view selector) const;
  // A new instance, sent `initializer`; null when the initialiser gives
  // back no object or the class does not answer it.
  ObjectRef create(std::string_view initializer, const std::vector<Value>& arguments = {}) const;

 private:
  friend class Object;
  ClassDefinition definition_;
};
using ClassRef = std::shared_ptr<const Class>;

class Object {
 public:
  explicit Object(ClassRef cls);
  const std::string& class_name() const { return class_->name(); }
  bool responds_to(std::string_view selector) const;
  // Sends a message the object answers; nothing happens (and nothing comes
  // back) for one it does not.
  Value send(std::string_view selector, const std::vector<Value>& arguments = {});

  // Values kept with the object for as long as it lives, by key.
  void set_associated(const std::string& key, Value value);
  Value associated(const std::string& key) const;

 private:
  ClassRef class_;
  std::weak_ptr<Object> self_;
  mutable std::mutex mutex_;
  std::map<std::string, Value> associated_;

  friend class Class;
};

// The class of that name present in the process (linked in, or brought by a
// loaded framework); null when there is none.
ClassRef lookup_class(std::string_view name);

// A framework or plug-in bundle on disk.
class LoadableBundle {
 public:
  // The bundle at `path`; nullopt when there is no bundle folder there.
  static std::optional<LoadableBundle> at_path(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  struct LoadResult {
    bool loaded = false;
    // When loading failed with an error, its description; nullopt when it
    // failed without one.
    std::optional<std::string> error;
  };
  // Loads its executable, bringing its classes into the process. Loading a
  // bundle that is already loaded succeeds at once.
  LoadResult load() const;

 private:
  std::filesystem::path path_;
};

}  // namespace os::runtime
