// Account messages.

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::hub_ack_notification(HubMessage& message) { ack_notification(message.text("id", "")); }

}  // namespace zunt::mac
