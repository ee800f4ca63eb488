#include "postprocess/passthrough_cleanup.h"

#include "postprocess/identity_corrections.h"
#include "postprocess/output_sanitizer.h"
#include "postprocess/placeholder_tokens.h"

namespace zunt {

PassthroughText passthrough_cleanup_text(const std::string& transcript, const UserIdentity& identity,
                                         const snippet_expansion::SnippetExpander& expander,
                                         const std::string& category) {
  const bool has_identity = !identity.first_name.empty() || !identity.last_name.empty() || !identity.email.empty();
  std::string text = has_identity ? apply_identity_corrections_only(transcript, identity) : transcript;
  text = expander.expand(text);
  PassthroughText result;
  // A token can only come from the dictation itself here (expansion puts
  // outputs, never tokens, into the text); it means nothing to the user.
  if (snippet_expansion::contains_placeholder_token(text)) {
    text = snippet_expansion::strip_placeholder_tokens(text);
    result.stripped_tokens = true;
  }
  result.text = sanitize_transcript_for_output(text, "en", category);
  return result;
}

}  // namespace zunt
