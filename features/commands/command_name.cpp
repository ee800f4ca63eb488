/*
 * Maps any spelling of a command name to the single form the prompt table and the usage reports
 * use.
 */
#include "features/commands/command_name.h"

#include "postprocess/ascii_case.h"
#include "postprocess/output_sanitizer.h"

namespace features::smart_commands {

std::string normalize_command_name(std::string_view name) {
  // Trimming and folding happen before the alias test, so " Explain " also becomes "clean".
  std::string normalized = zunt::fold_ascii_case(zunt::trim_copy(std::string(name)));
  if (normalized == "explain") return "clean";
  if (normalized == "expanded") return "expand";
  if (normalized == "shortened") return "shorten";
  if (normalized == "main_points") return "summarize";
  return normalized;
}

}  // namespace features::smart_commands
