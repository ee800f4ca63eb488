// The offer to move the application into the Applications folder.

#include "app/app_controller.h"

namespace zunt::mac {

bool AppController::prompt_move_to_applications_if_needed() { return true; }

}  // namespace zunt::mac
