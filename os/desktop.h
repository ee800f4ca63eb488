#pragma once
// The virtual desktop: the scripting side of everything that only a desktop
// session has (trust settings, devices, the workspace, running applications,
// the pasteboard, windows, later keyboard and web views).
//
// The program never includes this header: it calls the small contracts in
// os/*.h, which on this platform are implemented against the virtual
// desktop. Tests and the demo drive the desktop through this interface the
// way a person would (grant a permission, answer a prompt, look at what was
// opened or spoken).

#include "os/desktop/accessibility_settings.h"
#include "os/desktop/application_list.h"
#include "os/desktop/microphone_device.h"
#include "os/desktop/pasteboard_device.h"
#include "os/desktop/speech_device.h"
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
  desktop::MicrophoneDevice& microphone() { return microphone_; }
  desktop::WorkspaceRecord& workspace() { return workspace_; }
  desktop::SpeechDevice& speech() { return speech_; }
  desktop::WindowList& windows() { return windows_; }
  desktop::ApplicationList& applications() { return applications_; }
  desktop::PasteboardDevice& pasteboard() { return pasteboard_; }

  // Platform callbacks that arrive "on a thread of the platform's choosing"
  // (permission answers, device changes) run here, one at a time.
  SerialQueue& platform_queue() { return platform_queue_; }

 private:
  Desktop();

  desktop::AccessibilitySettings accessibility_;
  desktop::MicrophoneDevice microphone_;
  desktop::WorkspaceRecord workspace_;
  desktop::SpeechDevice speech_;
  desktop::WindowList windows_;
  desktop::ApplicationList applications_;
  desktop::PasteboardDevice pasteboard_;
  SerialQueue platform_queue_{"os.desktop.platform"};
};

}  // namespace os
