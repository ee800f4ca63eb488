/*
 * Checks ui::error_detail_for, which maps an error code string to an ErrorInfo holding a title, a
 * feature label, a message and an int category. The first test walks a table of every known code
 * and compares all four fields. The second feeds strings that are not in that table and expects
 * one generic record for each. Every expectation streams the code it was checking, so a failing
 * row names itself.
 */
#include "features/shared/error_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One expected row: the code passed in, followed by the four ErrorInfo fields it must give back,
// in the order the loop compares them.
struct Expected {
  const char* code;
  const char* title;
  const char* feature_label;
  const char* message;
  int category;
};

// The em dash is spelled as its UTF-8 bytes, so a text stored in any other
// encoding (or with a plain hyphen) fails here.
#define EM_DASH "\xE2\x80\x94"

// In this table a feature_label is empty exactly when the message is empty and the category is 0
// (empty_transcript, selection_missing, cancelled). The other rows use categories 1, 2 and 3.
TEST(ErrorTexts, EveryKnownCodeGivesItsTexts) {
  const Expected rows[] = {
      {"token_fetch_failed", "Connection issue", "Voice to Text",
       "Couldn't reach the speech service. Check your connection and try again.", 3},
      {"dictation_language_required", "Set up language", "Voice to Text",
       "Dictation language required. Go to Settings > Dictation to select one.", 2},
      {"mic_unavailable", "Mic unavailable", "Voice to Text",
       "Microphone not accessible. Check that it's connected and not in use by another app.", 2},
      {"session_init_failed", "Connection failed", "Voice to Text",
       "Couldn't establish a connection. Check your internet and try again.", 3},
      {"empty_transcript", "No speech detected", "", "", 0},
      {"transcription_failed", "Transcription failed", "Voice to Text",
       "Transcription couldn't be completed. This is unusual " EM_DASH " try again.", 1},
      {"no_connection", "No connection", "Ondrix", "No internet connection. Check your network settings and try again.",
       3},
      {"timeout", "Request timed out", "Ondrix",
       "The request timed out. Try again " EM_DASH " if this persists, check your connection.", 3},
      {"rate_limited", "Please wait", "Ondrix", "Too many requests. Wait a moment and try again.", 3},
      {"server_error", "Service unavailable", "Ondrix",
       "The service is temporarily unavailable. Try again in a few seconds.", 3},
      {"output_failed", "Insert failed", "Ondrix", "Text couldn't be inserted into the target app. Try again.", 1},
      {"selection_missing", "Select text first", "", "", 0},
      {"command_failed", "Command failed", "Smart Commands",
       "The command couldn't be completed. This is unusual " EM_DASH " try again.", 1},
      {"bad_response", "Unexpected result", "Smart Commands", "Unexpected response received. Try again.", 1},
      {"tts_unavailable", "Playback unavailable", "Playback",
       "Text-to-speech is temporarily unavailable. Try again in a moment.", 3},
      {"tts_token_failed", "Playback connection issue", "Playback",
       "Couldn't connect to text-to-speech. Check your internet and try again.", 3},
      {"auth_failed", "Sign-in required", "Ondrix", "Session expired. Sign in again in Settings > Account.", 2},
      // A cancelled action is no error to show: no label, no notification.
      {"cancelled", "", "", "", 0},
  };
  // Each field gets its own EXPECT rather than one whole-struct comparison, so a single code can
  // report several wrong fields at once.
  for (const auto& row : rows) {
    const ui::ErrorInfo info = ui::error_detail_for(row.code);
    EXPECT_EQ(info.title, row.title) << row.code;
    EXPECT_EQ(info.feature_label, row.feature_label) << row.code;
    EXPECT_EQ(info.message, row.message) << row.code;
    EXPECT_EQ(info.category, row.category) << row.code;
  }
}

// The codes cover an empty string, case variants and blank-padded forms of known codes, a hyphen
// in place of an underscore, and a code that is never listed. All of them must give the same
// generic record: the Ondrix label with category 1.
TEST(ErrorTexts, CodesOutsideTheTableGiveTheGenericRecord) {
  // Matching is exact: a letter-case variant or stray blank is an unknown code.
  const char* codes[] = {"", "Timeout", "TIMEOUT", "timeout ", " cancelled", "no-connection", "disk_full"};
  for (const char* code : codes) {
    const ui::ErrorInfo info = ui::error_detail_for(code);
    // The code is printed between quotes so that an empty code or a padded one stays visible in
    // the failure output.
    EXPECT_EQ(info.title, "Something went wrong") << '"' << code << '"';
    EXPECT_EQ(info.feature_label, "Ondrix") << '"' << code << '"';
    EXPECT_EQ(info.message, "An unexpected error occurred. Try again. If this persists, restart the app.")
        << '"' << code << '"';
    EXPECT_EQ(info.category, 1) << '"' << code << '"';
  }
}

}  // namespace
