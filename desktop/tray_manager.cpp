/*
 * Builds the menu-bar item and its menu and routes each choice to the owner's callbacks. init
 * creates the item with an icon or a one-letter title, then a shared Handler that the menu entries
 * hold; the destructor clears its back pointer, so an action reaching it later never touches the
 * manager. The Pause entry's index is recorded so that its title can follow paused_, which
 * handle_toggle_pause flips before reporting it.
 */
#include "desktop/tray_manager.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "os/application.h"
#include "os/bundle.h"
#include "os/image.h"

namespace zunt::mac {
namespace {

// Position of Pause in the entries init builds (Open Settings 0, Pause 1, separator 2, Quit 3); it
// must change with that order.
constexpr std::size_t kPauseItemIndex = 1;

// First that exists and reads as an image, relative to the resources folder.
constexpr const char* kIconResources[] = {
    "zunt/resources/icons/ondrix-status-18.png",
    "zunt/resources/icons/ondrix-status-36.png",
    "zunt/resources/ui/logo.png",
};

std::optional<os::Image> find_status_icon() {
  const auto resources = os::Bundle::main().resource_path();
  // No resources folder means no icon, and init falls back to a text title.
  if (resources.empty()) return std::nullopt;
  for (const char* relative : kIconResources) {
    if (auto image = os::Image::load(resources / relative)) return image;
  }
  return std::nullopt;
}

}  // namespace

// The target of the three menu entries (ZuntTrayHandler). It holds its
// owner without owning it; with no owner, opening settings and pausing do
// nothing, and quitting asks the application to terminate.
struct TrayManager::Handler {
  TrayManager* owner = nullptr;

  void open_settings() {
    if (owner != nullptr) owner->handle_open_settings();
  }
  void toggle_pause() {
    if (owner != nullptr) owner->handle_toggle_pause();
  }
  void quit_app() {
    if (owner != nullptr) {
      owner->handle_quit();
    } else {
      os::Application::shared().terminate();
    }
  }
};

TrayManager::~TrayManager() {
  // Detaches the handler first, because menu entries may still hold it.
  if (handler_) handler_->owner = nullptr;
  if (status_item_ != 0) os::status_bar::remove_item(status_item_);
}

void TrayManager::init(const std::function<void()>& on_open_settings, const std::function<void(bool)>& on_toggle_pause,
                       const std::function<void()>& on_quit) {
  on_open_settings_ = on_open_settings;
  on_toggle_pause_ = on_toggle_pause;
  on_quit_ = on_quit;

  status_item_ = os::status_bar::add_item(os::kSquareStatusItemLength);
  if (auto icon = find_status_icon()) {
    // Set to 18 by 18 whichever of the listed files was found.
    icon->set_size(18, 18);
    os::status_bar::set_button_image(status_item_, *icon);
  } else {
    os::status_bar::set_button_title(status_item_, "O");
  }

  handler_ = std::make_shared<Handler>();
  handler_->owner = this;
  // Each entry holds the handler, so the handler lives as long as the menu.
  auto entry = [this](const char* title, void (Handler::*action)(), const char* key) {
    os::StatusMenuEntry item;
    item.title = title;
    item.key_equivalent = key;
    // Captures the shared handler rather than this, so the action never reaches a destroyed
    // manager directly.
    item.action = [handler = handler_, action] { ((*handler).*action)(); };
    return item;
  };
  std::vector<os::StatusMenuEntry> entries;
  entries.push_back(entry("Open Settings", &Handler::open_settings, ""));
  entries.push_back(entry("Pause", &Handler::toggle_pause, ""));
  entries.push_back(os::StatusMenuEntry::make_separator());
  entries.push_back(entry("Quit Ondrix", &Handler::quit_app, "q"));
  os::status_bar::set_menu(status_item_, "Ondrix", std::move(entries));
  pause_item_ = kPauseItemIndex;

  // set_paused before init only stores the state, because the item is still 0; this applies it.
  rebuild_pause_item_title();
}

void TrayManager::set_paused(bool paused) {
  paused_ = paused;
  rebuild_pause_item_title();
}

void TrayManager::rebuild_pause_item_title() {
  if (status_item_ == 0 || !pause_item_) return;
  os::status_bar::set_entry_title(status_item_, *pause_item_, paused_ ? "Resume" : "Pause");
}

void TrayManager::handle_open_settings() {
  if (on_open_settings_) on_open_settings_();
}

void TrayManager::handle_toggle_pause() {
  // Flipped and shown before the callback, which receives the new state.
  paused_ = !paused_;
  rebuild_pause_item_title();
  if (on_toggle_pause_) on_toggle_pause_(paused_);
}

void TrayManager::handle_quit() {
  if (on_quit_) {
    on_quit_();
  } else {
    os::Application::shared().terminate();
  }
}

}  // namespace zunt::mac
