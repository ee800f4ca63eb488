#pragma once
// The virtual desktop: the scripting side of everything that only a desktop
// session has: trust settings, devices, the workspace, the notification
// center, the menu bar, alerts, the object runtime's optional frameworks,
// where the program was opened from, applications, the pasteboard, the
// keyboard, screens, the mouse pointer, windows and web views.
//
// The program never includes this header: it calls the small contracts in
// os/*.h, which on this platform are implemented against the virtual
// desktop. Tests and the demo drive the desktop through this interface the
// way a person would (grant a permission, answer a prompt, look at what was
// opened or spoken).

#include "os/desktop/accessibility_settings.h"
#include "os/desktop/alert_panel.h"
#include "os/desktop/application_list.h"
#include "os/desktop/launch_location.h"
#include "os/desktop/keyboard_device.h"
#include "os/desktop/microphone_device.h"
#include "os/desktop/mouse_pointer.h"
#include "os/desktop/notification_center.h"
#include "os/desktop/pasteboard_device.h"
#include "os/desktop/screen_list.h"
#include "os/desktop/speech_device.h"
#include "os/desktop/web_view_device.h"
#include "os/desktop/runtime_registry.h"
#include "os/desktop/status_bar.h"
#include "os/desktop/window_list.h"
#include "os/desktop/workspace_record.h"
#include "os/serial_queue.h"

namespace os {

class Desktop {
 public:
  static Desktop& instance();

  // Back to a fresh desktop; tests call it between scenarios.
  void reset();

  desktop::AccessibilitySettings& accessibility() { return accessibility_; }
  desktop::KeyboardDevice& keyboard() { return keyboard_; }
  desktop::MicrophoneDevice& microphone() { return microphone_; }
  desktop::WorkspaceRecord& workspace() { return workspace_; }
  desktop::SpeechDevice& speech() { return speech_; }
  desktop::ScreenList& screens() { return screens_; }
  desktop::MousePointer& mouse() { return mouse_; }
  desktop::WindowList& windows() { return windows_; }
  desktop::WebViewDevice& web_views() { return web_views_; }
  desktop::NotificationCenter& notifications() { return notifications_; }
  desktop::StatusBar& status_bar() { return status_bar_; }
  desktop::AlertPanel& alerts() { return alerts_; }
  desktop::RuntimeRegistry& runtime() { return runtime_; }
  desktop::LaunchLocation& launch_location() { return launch_location_; }
  desktop::ApplicationList& applications() { return applications_; }
  desktop::PasteboardDevice& pasteboard() { return pasteboard_; }

  // Platform callbacks that arrive "on a thread of the platform's choosing"
  // (permission answers, device changes) run here, one at a time.
  SerialQueue& platform_queue() { return platform_queue_; }

 private:
  Desktop();
  // Keys that pass the event taps go to the application in front.
  void wire_focused_application();

  desktop::AccessibilitySettings accessibility_;
  desktop::KeyboardDevice keyboard_;
  desktop::MicrophoneDevice microphone_;
  desktop::WorkspaceRecord workspace_;
  desktop::SpeechDevice speech_;
  desktop::ScreenList screens_;
  desktop::MousePointer mouse_;
  desktop::WindowList windows_;
  desktop::WebViewDevice web_views_;
  desktop::NotificationCenter notifications_;
  desktop::StatusBar status_bar_;
  desktop::AlertPanel alerts_;
  desktop::RuntimeRegistry runtime_;
  desktop::LaunchLocation launch_location_;
  desktop::ApplicationList applications_;
  desktop::PasteboardDevice pasteboard_;
  SerialQueue platform_queue_{"os.desktop.platform"};
};

}  // namespace os
