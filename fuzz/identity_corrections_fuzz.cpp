// First name, last name, e-mail address and text, separated by NUL bytes
// (missing parts are empty).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "postprocess/identity_corrections.h"
#include "support/text_utils.h"

namespace {

std::string next_part(std::string_view& input) {
  const std::size_t end = std::min(input.find('\0'), input.size());
  std::string part(input.substr(0, end));
  input.remove_prefix(std::min(end + 1, input.size()));
  return part;
}

std::size_t white_space_bytes(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), support::is_ascii_space));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  zunt::UserIdentity identity;
  identity.first_name = next_part(input);
  identity.last_name = next_part(input);
  identity.email = next_part(input);
  const std::string text(input);

  const std::string corrected = zunt::apply_identity_corrections_only(text, identity);
  const bool empty_identity = identity.first_name.empty() && identity.last_name.empty() && identity.email.empty();
  if (empty_identity && corrected != text) __builtin_trap();
  // Only cores change, into the stored values, so white space the profile
  // does not bring in is never added or lost.
  const bool profile_has_space = white_space_bytes(identity.first_name) + white_space_bytes(identity.last_name) +
                                     white_space_bytes(identity.email) > 0;
  if (!profile_has_space && white_space_bytes(corrected) != white_space_bytes(text)) __builtin_trap();
  return 0;
}
