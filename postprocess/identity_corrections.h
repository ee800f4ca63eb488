#pragma once
// Puts the user's own name and e-mail address back into a dictated or
// formatted text where recognition or the language model misspelt them.
//
// A word is split into its core (ASCII letters and digits and the bytes
// % ' + - . @ _ that addresses are made of, from the first such byte to the
// last) and the punctuation around it; full stops at the end of a core are
// sentence punctuation and stay outside it, so they survive a replacement.
// Only cores change, and only into the profile's values exactly as stored;
// all other bytes, white space included, come out as they went in.
//
// - An address-like core (an "@" after its first byte and a "." after that
//   "@" before its last byte) within a few edits of the profile address
//   (fewer than 2 for up to 12 bytes, 3 up to 24, 4 beyond), letter case
//   ignored, becomes the profile address.
// - With both names set, two consecutive name-like cores (at least 2 bytes,
//   only letters, "-" and "'"), with nothing but white space and bare
//   punctuation between them, that read as the first name followed by the
//   last name (see is_similar_token) become the stored names.
//
// Linear in the text for any profile. No state, no failure, any thread.

#include <string>

#include "postprocess/user_identity.h"

namespace zunt {

std::string apply_identity_corrections(const std::string& text, const UserIdentity& identity);

// The same pass, as the cleanup chain calls it when the language model is
// not used.
std::string apply_identity_corrections_only(const std::string& text, const UserIdentity& identity);

}  // namespace zunt
