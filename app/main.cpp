#include "support/settings_manager.h"

int main() {
  support::get_settings().load("");
  return 0;
}
