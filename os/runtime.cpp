/*
 * Checks URL text and models classes whose instances answer named messages: a Class builds an
 * Object, which keeps a weak reference to itself so that send can pass each method a shared
 * receiver, looking messages up in the class's definition.
 */
#include "os/runtime.h"

#include <cctype>
#include <system_error>

namespace os::runtime {
namespace {

// Letters, digits, the URL delimiter and unreserved characters, and '%'; anything else, a space
// for instance, makes from_string reject the text.
bool is_url_character(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<Url> Url::from_string(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_url_character(c)) return std::nullopt;
    // Each '%' must be followed by two hex digits: "%2F" passes, while "%2" or "%zz" gives
    // nullopt.
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2])))) {
      return std::nullopt;
    }
  }
  return Url{text};
}

ObjectRef as_object(const Value& value) {
  const auto* object = std::get_if<ObjectRef>(&value);
  return object ? *object : nullptr;
}

Class::Class(ClassDefinition definition) : definition_(std::move(definition)) {}

bool Class::instances_respond_to(std::string_view selector) const {
  return selector == "init" || definition_.methods.find(selector) != definition_.methods.end();
}

ObjectRef Class::create(std::string_view initializer, const std::vector<Value>& arguments) const {
  if (!instances_respond_to(initializer)) return nullptr;
  // The class must itself be owned by a shared_ptr for shared_from_this to work; self_ is set
  // before the initialiser runs so that it already has its receiver.
  auto object = std::make_shared<Object>(shared_from_this());
  object->self_ = object;
  return as_object(object->send(initializer, arguments));
}

Object::Object(ClassRef cls) : class_(std::move(cls)) {}

bool Object::responds_to(std::string_view selector) const { return class_->instances_respond_to(selector); }

Value Object::send(std::string_view selector, const std::vector<Value>& arguments) {
  ObjectRef self = self_.lock();
  const auto& methods = class_->definition_.methods;
  const auto method = methods.find(selector);
  // A defined method wins, even for "init"; an entry holding an empty function falls through, so
  // "init" then still returns the receiver.
  if (method != methods.end() && method->second) return method->second(self, arguments);
  if (selector == "init") return self;
  return {};
}

void Object::set_associated(const std::string& key, Value value) {
  std::lock_guard<std::mutex> guard(mutex_);
  associated_[key] = std::move(value);
}

Value Object::associated(const std::string& key) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = associated_.find(key);
  return it == associated_.end() ? Value{} : it->second;
}

std::optional<LoadableBundle> LoadableBundle::at_path(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload turns a failing status check into nullopt instead of an exception.
  if (path.empty() || !std::filesystem::is_directory(path, ec)) return std::nullopt;
  LoadableBundle bundle;
  bundle.path_ = path;
  return bundle;
}

}  // namespace os::runtime
