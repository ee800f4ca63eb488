#pragma once
// The local cleanup a transcript gets whenever the language model does not
// format it: the user's own name and address corrected, snippets expanded,
// any placeholder token left in the text removed, and the sanitiser of the
// application category applied last, so that it sees the text as it will be
// inserted. Nothing here logs; the cleanup chain reports what happened.
//
// Pure: a function of its arguments, for any thread.

#include <string>

#include "postprocess/snippet_expander.h"
#include "postprocess/user_identity.h"

namespace zunt {

struct PassthroughText {
  std::string text;             // empty: nothing is left to insert
  bool stripped_tokens = false;  // placeholder tokens were found and removed
};

// `category` is one of detect_app_category's answers.
PassthroughText passthrough_cleanup_text(const std::string& transcript, const UserIdentity& identity,
                                         const snippet_expansion::SnippetExpander& expander,
                                         const std::string& category);

}  // namespace zunt
