#pragma once
// The virtual desktop: the scripting side of everything that only a desktop
// session has: trust settings, devices (the microphone, the sound output),
// the workspace, the notification center, the menu bar, alerts and save
// panels, the object runtime's optional frameworks, where the program was
// opened from, applications, the pasteboard, the keyboard, screens, the
// mouse pointer, windows and web views.
//
// The program never includes this header: it calls the small contracts in
// os/*.h, which on this platform are implemented against the virtual
// desktop. Tests and the demo drive the desktop through this interface the
// way a person would (grant a permission, answer a prompt, look at what was
// opened or spoken).

#include "os/virtual/accessibility_settings.h"
#include "os/virtual/alert_panel.h"
#include "os/virtual/application_list.h"
#include "os/virtual/launch_location.h"
#include "os/virtual/keyboard_device.h"
#include "os/virtual/microphone_device.h"
#include "os/virtual/mouse_pointer.h"
#include "os/virtual/notification_center.h"
#include "os/virtual/pasteboard_device.h"
#include "os/virtual/save_panel_device.h"
#include "os/virtual/screen_list.h"
#include "os/virtual/sound_output.h"
#include "os/virtual/speech_device.h"
#include "os/virtual/web_view_device.h"
#include "os/virtual/runtime_registry.h"
#include "os/virtual/status_bar.h"
#include "os/virtual/window_list.h"
#include "os/virtual/workspace_record.h"
#include "os/serial_queue.h"

namespace os {

class Desktop {
 public:
  static Desktop& instance();

  // Back to a fresh desktop; tests call it between scenarios.
  void reset();

  virtual_desktop::AccessibilitySettings& accessibility() { return accessibility_; }
  virtual_desktop::KeyboardDevice& keyboard() { return keyboard_; }
  virtual_desktop::MicrophoneDevice& microphone() { return microphone_; }
  virtual_desktop::SoundOutput& sound_output() { return sound_output_; }
  virtual_desktop::WorkspaceRecord& workspace() { return workspace_; }
  virtual_desktop::SpeechDevice& speech() { return speech_; }
  virtual_desktop::ScreenList& screens() { return screens_; }
  virtual_desktop::MousePointer& mouse() { return mouse_; }
  virtual_desktop::WindowList& windows() { return windows_; }
  virtual_desktop::WebViewDevice& web_views() { return web_views_; }
  virtual_desktop::NotificationCenter& notifications() { return notifications_; }
  virtual_desktop::StatusBar& status_bar() { return status_bar_; }
  virtual_desktop::AlertPanel& alerts() { return alerts_; }
  virtual_desktop::SavePanelDevice& save_panels() { return save_panels_; }
  virtual_desktop::RuntimeRegistry& runtime() { return runtime_; }
  virtual_desktop::LaunchLocation& launch_location() { return launch_location_; }
  virtual_desktop::ApplicationList& applications() { return applications_; }
  virtual_desktop::PasteboardDevice& pasteboard() { return pasteboard_; }

  // Platform callbacks that arrive "on a thread of the platform's choosing"
  // (permission answers, device changes) run here, one at a time.
  SerialQueue& platform_queue() { return platform_queue_; }

 private:
  Desktop();
  // Keys that pass the event taps go to the application in front.
  void wire_focused_application();

  virtual_desktop::AccessibilitySettings accessibility_;
  virtual_desktop::KeyboardDevice keyboard_;
  virtual_desktop::MicrophoneDevice microphone_;
  virtual_desktop::SoundOutput sound_output_;
  virtual_desktop::WorkspaceRecord workspace_;
  virtual_desktop::SpeechDevice speech_;
  virtual_desktop::ScreenList screens_;
  virtual_desktop::MousePointer mouse_;
  virtual_desktop::WindowList windows_;
  virtual_desktop::WebViewDevice web_views_;
  virtual_desktop::NotificationCenter notifications_;
  virtual_desktop::StatusBar status_bar_;
  virtual_desktop::AlertPanel alerts_;
  virtual_desktop::SavePanelDevice save_panels_;
  virtual_desktop::RuntimeRegistry runtime_;
  virtual_desktop::LaunchLocation launch_location_;
  virtual_desktop::ApplicationList applications_;
  virtual_desktop::PasteboardDevice pasteboard_;
  SerialQueue platform_queue_{"os.virtual.platform"};
};

}  // namespace os
