#pragma once
// What a spoken command transcript asks for: which of the smart commands,
// and for translate, into which language.
//
// The phrase table lists, command by command (clean, rewrite, organize,
// summarize, translate, shorten, expand), the phrases that name each one
// ("clean up", "fix grammar", "bullet points", "tl;dr", "in german", "make
// it shorter", "flesh out", ...). A phrase counts only as whole words: the
// bytes around it must not be ASCII letters or digits (nor bytes of a
// multi-byte character), so "information" does not say "format" and
// "listen" does not say "list". The phrase spoken first wins, so "expand
// the list" expands and "translate the summary" translates; phrases that
// begin at the same place go by the table's order, longer phrases of a
// command standing before the shorter ones they begin with.

#include <optional>
#include <string>
#include <string_view>

namespace features::smart_commands {

// The command the transcript names, after trimming C-locale white space
// and ASCII lower-casing; "" when it names none.
std::string match_spoken_command(std::string_view transcript);

// The code of the translation language the transcript names ("translate
// to German" -> "de"): a language of the translation list spoken right
// after "to", "into" or "in" (the last such), else the last one spoken at
// all; nullopt when it names none.
std::optional<std::string> spoken_target_language(std::string_view transcript);

}  // namespace features::smart_commands
