#pragma once
// The short random id a language-model request carries inside its user
// payload, so that an answer can be matched to the request that asked for it.
//
// Each thread draws from an engine of its own, seeded once from the system's
// random device on the thread's first draw: concurrent callers never share
// engine state, and no lock is taken. The ids only tell requests apart; they
// are no secret.

#include <string>

namespace support {

// 12 lowercase hexadecimal digits.
std::string generate_request_id();

}  // namespace support
