// JSON messages between the page and native code.

#include <chrono>
#include <utility>
#include <vector>

#include "desktop/page_message.h"
#include "desktop/web_view_host.h"
#include "desktop/web_view_platform_views.h"
#include "desktop/web_view_scripts.h"
#include "os/system_log.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;

constexpr int kDeliveryAttempts = 3;
constexpr std::chrono::milliseconds kRetryDelay{40};

std::string type_of(const json& message) {
  if (!message.is_object()) return {};
  auto it = message.find("type");
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void ZuntScriptBridge::did_receive_script_message(const json& body) const {
  if (owner == nullptr) return;
  // Whatever the page sent, a malformed message must never take the
  // application down: every failure drops it.
  auto message = read_page_message(body);
  if (!message) return;
  if (type_of(*message) == "JS_ERROR") {
    // JSON's own escapes, made to cover every byte outside printable ASCII,
    // keep the page's text on this one line.
    os::system_log("[WebViewHost] JS ERROR: " + message->dump(-1, ' ', true, json::error_handler_t::replace));
    message = webview_error_of(*message);
    if (!message) return;
  }
  try {
    owner->dispatch_incoming(*message);
  } catch (...) {
  }
}

void WebViewHost::dispatch_incoming(const json& message) {
  if (overlay_ && type_of(message) == "OVERLAY_READY") {
    {
      std::lock_guard<std::mutex> guard(pending_mutex_);
      overlay_ready_ = true;
    }
    flush_overlay_pending_messages();
  }
  if (on_message_) on_message_(message);
}

void WebViewHost::send_message(const json& message) {
  // Error texts may carry raw server bodies or file names: never let one
  // that is not UTF-8 fail the send.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    if (overlay_ && !overlay_ready_) {
      if (pending_.size() >= kMaxPendingOverlayMessages) {
        pending_.pop_front();
        if (!pending_overflow_logged_) {
          pending_overflow_logged_ = true;
          os::system_log("[WebViewHost] Overlay page not ready; dropping its oldest held-back messages");
        }
      }
      pending_.push_back(std::move(text));
      return;
    }
  }
  post_message_json(text);
}

void WebViewHost::flush_overlay_pending_messages() {
  std::deque<std::string> ready;
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    if (!overlay_ || !overlay_ready_ || pending_.empty()) return;
    ready.swap(pending_);
  }
  for (const auto& text : ready) post_message_json(text);
}

void WebViewHost::post_message_json(const std::string& text) {
  if (web_view_ == 0) return;
  evaluate_delivery(web_view_scripts::post_message(text), 1);
}

void WebViewHost::evaluate_delivery(std::string script, int attempt) {
  const os::WebViewId view = web_view_;
  std::weak_ptr<int> alive = page_alive_;
  os::web_view::evaluate_script(view, script, [this, view, alive, script, attempt](const os::ScriptResult& result) {
    // A script that ran has delivered its message, whatever error came after.
    if (result.ok || result.ran || attempt >= kDeliveryAttempts) return;
    os::MainLoop::instance().post_after(kRetryDelay, [this, view, alive, script, attempt] {
      // The host, or its web view, may be gone by now (rebuilt by `recreate`).
      if (alive.expired() || web_view_ != view) return;
      evaluate_delivery(script, attempt + 1);
    });
  });
}

bool WebViewHost::overlay_ready() const {
  std::lock_guard<std::mutex> guard(pending_mutex_);
  return overlay_ready_;
}

std::size_t WebViewHost::pending_message_count_for_testing() const {
  std::lock_guard<std::mutex> guard(pending_mutex_);
  return pending_.size();
}

}  // namespace zunt::mac
