// The account session, usage counters and account events.

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::refresh_entitlements_async(std::function<void(bool)> done) {
  entitlements_client.refresh_entitlement_async(std::move(done));
}

void AppController::send_usage() {}

void AppController::on_account_event(const std::string& type, const json& payload) {}

void AppController::fetch_pending_notifications() {}

}  // namespace zunt::mac
