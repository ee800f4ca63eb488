/*
 * Maps an error code to the texts shown for it. A constant table is searched in order, and
 * record_of copies the matched row's views into the owned strings of an ErrorInfo. A code not in
 * the table falls back to one generic row. Rows with an empty feature label and message carry
 * category 0, so no desktop notification follows them.
 */
#include "features/shared/error_texts.h"

#include <string_view>

namespace ui {
namespace {

// code is only the lookup key; it is not copied into the result.
struct Row {
  std::string_view code;
  std::string_view title;
  std::string_view feature_label;
  std::string_view message;
  std::int32_t category;
};

// Labels shared by several rows; each becomes the notification's title.
constexpr std::string_view kDictation = "Voice to Text";
constexpr std::string_view kProduct = "Ondrix";
constexpr std::string_view kCommands = "Smart Commands";
constexpr std::string_view kPlayback = "Playback";

// "\u2014" is the em dash; the texts are shown as UTF-8.
constexpr Row kRows[] = {
    {"token_fetch_failed", "Connection issue", kDictation,
     "Couldn't reach the speech service. Check your connection and try again.", 3},
    {"dictation_language_required", "Set up language", kDictation,
     "Dictation language required. Go to Settings > Dictation to select one.", 2},
    {"mic_unavailable", "Mic unavailable", kDictation,
     "Microphone not accessible. Check that it's connected and not in use by another app.", 2},
    {"session_init_failed", "Connection failed", kDictation,
     "Couldn't establish a connection. Check your internet and try again.", 3},
    {"empty_transcript", "No speech detected", "", "", 0},
    {"transcription_failed", "Transcription failed", kDictation,
     "Transcription couldn't be completed. This is unusual \u2014 try again.", 1},
    {"no_connection", "No connection", kProduct,
     "No internet connection. Check your network settings and try again.", 3},
    {"timeout", "Request timed out", kProduct,
     "The request timed out. Try again \u2014 if this persists, check your connection.", 3},
    {"rate_limited", "Please wait", kProduct, "Too many requests. Wait a moment and try again.", 3},
    {"server_error", "Service unavailable", kProduct,
     "The service is temporarily unavailable. Try again in a few seconds.", 3},
    {"output_failed", "Insert failed", kProduct, "Text couldn't be inserted into the target app. Try again.", 1},
    {"selection_missing", "Select text first", "", "", 0},
    {"command_failed", "Command failed", kCommands,
     "The command couldn't be completed. This is unusual \u2014 try again.", 1},
    {"bad_response", "Unexpected result", kCommands, "Unexpected response received. Try again.", 1},
    {"tts_unavailable", "Playback unavailable", kPlayback,
     "Text-to-speech is temporarily unavailable. Try again in a moment.", 3},
    {"tts_token_failed", "Playback connection issue", kPlayback,
     "Couldn't connect to text-to-speech. Check your internet and try again.", 3},
    {"auth_failed", "Sign-in required", kProduct, "Session expired. Sign in again in Settings > Account.", 2},
    {"cancelled", "", "", "", 0},
};

// No row of kRows has an empty code, so "" never matches in the loop and lands here, like every
// other unknown code.
constexpr Row kUnknown = {"", "Something went wrong", kProduct,
                          "An unexpected error occurred. Try again. If this persists, restart the app.", 1};

// Copies the views into owned strings, so the returned record does not depend on the table's
// storage.
ErrorInfo record_of(const Row& row) {
  return {std::string(row.title), std::string(row.feature_label), std::string(row.message), row.category};
}

}  // namespace

ErrorInfo error_detail_for(const std::string& code) {
  // A linear, exact, case-sensitive search in table order; the first equal code wins, so a
  // duplicated code would leave its later row unreachable.
  for (const Row& row : kRows) {
    if (row.code == code) return record_of(row);
  }
  return record_of(kUnknown);
}

}  // namespace ui
