// Warm-ups of the slow first paths (backend, accessibility, audio).

#include "app/app_controller.h"

namespace zunt::mac {

void AppController::run_cold_start_warmups(const std::string& reason) {}

void AppController::start_idle_warmup_thread() {}

}  // namespace zunt::mac
