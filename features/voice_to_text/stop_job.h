#pragma once
// What a stop takes with it when it begins: everything the stop worker
// needs of its recording, so that a newer recording started meanwhile can
// change none of it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/foreground_app_context.h"

namespace zunt::mac {

struct VoiceToTextStreamingState;
namespace vtt_detail {
struct CommitSend;
}  // namespace vtt_detail

// Shared by one stop's worker and its safety timeout; both fields under the
// feature's stop_watch_mutex_.
struct StopTicket {
  // The worker has ended: the timeout has nothing left to guard.
  bool finished = false;
  // The timeout has told the views "idle": the worker must not paste or
  // report afterwards.
  bool timed_out = false;
};

struct StopJob {
  std::string action;  // "voice_to_text" or "voice_to_text_unlimited"
  int32_t held_ms = 0;
  bool no_store = false;
  // The account signed in when the recording stopped ("license.accountId");
  // its report goes to that account or nowhere.
  std::string account_id;
  std::string wav_path;
  std::string insert_mode;
  uint64_t generation = 0;
  // The recording's audio, taken out of the session when the stop began.
  std::vector<uint8_t> audio;
  // The recording's session: the stop commits on it and reads its answer,
  // also once a newer recording has a session of its own.
  std::shared_ptr<VoiceToTextStreamingState> session;
  // The final commit, when the stop could hand it to the socket at once;
  // else the worker commits.
  std::shared_ptr<vtt_detail::CommitSend> final_commit;
  // The application dictated into, as the stop found it; refreshed at the
  // output while no newer recording has started.
  vtt_detail::ForegroundAppContext target;
  std::shared_ptr<StopTicket> ticket;
  // The idle monitor of the session this stop kept has been seen to (see
  // watch_kept_session).
  bool session_watched = false;
};

}  // namespace zunt::mac
