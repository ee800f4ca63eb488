// What each hotkey action does.

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::on_hotkey_action(const std::string& action) {}

void AppController::on_hotkey_release(const std::string& action) {}

}  // namespace zunt::mac
