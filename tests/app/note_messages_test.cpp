// Saved notes beyond the store: ids that stay unique, saves that fail,
// reading a note aloud, exporting it through the save panel, and the
// recordings folder.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/note_export.h"
#include "common/child_process.h"
#include "tests/app/controller_test.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ondrix::test::read_text;
using ondrix::test::write_text;
using zunt::mac::AppController;

class NoteMessagesTest : public ondrix::test::ControllerTest {
 protected:
  json reply_to(const json& message) {
    const auto answers = settings_page().send(message);
    EXPECT_EQ(answers.size(), 1u) << message;
    return answers.empty() ? json() : answers.front();
  }
  json note_message(const char* type, const std::string& id) { return {{"type", type}, {"payload", {{"id", id}}}}; }
  json save(const json& payload) { return reply_to({{"type", "SAVE_NOTE"}, {"payload", payload}}); }
};

// While alive, no file of this process may grow past `bytes`: writes beyond
// fail instead of killing it. Only the controller's own saves write files
// meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    ondrix::test::limit_file_size(bytes);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_ {};
};

// Notes made in one millisecond got one id, and deleting either took both.
TEST_F(NoteMessagesTest, ANoteSavedInATakenMillisecondGetsTheNextFreeOne) {
  start();
  auto& c = controller();
  // Every id of the coming second is taken, as by notes saved in a burst.
  const int64_t first = AppController::now_ms();
  on_main_loop([&] {
    c.notes.clear();
    for (int64_t ms = first + 999; ms >= first; --ms) c.notes.push_back({{"id", "note_" + std::to_string(ms)}});
  });
  const json note = save({{"content", "burst"}})["payload"]["note"];
  EXPECT_EQ(note["id"], "note_" + std::to_string(first + 1000));
  EXPECT_EQ(reply_to(note_message("DELETE_NOTE", note["id"]))["type"], "DELETE_NOTE_OK");
  const json file = json::parse(read_text(notes_file()));
  EXPECT_EQ(file.size(), 99u);  // the hundred kept, less the one deleted
  EXPECT_EQ(file[0]["id"], "note_" + std::to_string(first + 999));

  // Saved back to back, each note keeps an id of its own.
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(save({{"content", std::to_string(i)}})["payload"]["note"]["id"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// A save that cannot be written is reported, the file stays as it was, and
// the list in memory with it: the failed change does not come back with the
// next save.
TEST_F(NoteMessagesTest, AFailedSaveRepliesTheErrorAndKeepsFileAndListAsTheyWere) {
  write_text(notes_file(), R"([{"id": "note_1", "content": "keep me"}])");
  start();
  const std::string earlier = read_text(notes_file());
  json saved, deleted;
  {
    FileSizeLimit limit(0);
    saved = save({{"content", std::string(4096, 'x')}});
    deleted = reply_to(note_message("DELETE_NOTE", "note_1"));
  }
  EXPECT_EQ(saved, json({{"type", "SAVE_NOTE_ERROR"}, {"payload", {{"message", "Failed to save notes"}}}}));
  EXPECT_EQ(deleted, json({{"type", "DELETE_NOTE_ERROR"},
                           {"payload", {{"message", "Failed to save notes"}, {"id", "note_1"}}}}));
  EXPECT_EQ(read_text(notes_file()), earlier);
  EXPECT_EQ(reply_to({{"type", "GET_SAVED_NOTES"}})["payload"]["notes"], json::parse(earlier));

  save({{"content", "later"}});
  const json file = json::parse(read_text(notes_file()));
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["content"], "later");
  EXPECT_EQ(file[1]["content"], "keep me");
}

TEST_F(NoteMessagesTest, PlayingANoteSpeaksItsContentOnTheLocalSynthesiser) {
  write_text(notes_file(), R"([{"id": "note_2", "content": "newer"}, {"id": "note_2", "content": "older"},
                               {"id": "note_1", "content": ""}, 7])");
  start();
  auto& speech = desk().speech();
  EXPECT_EQ(reply_to(note_message("PLAY_NOTE", "note_2")),
            json({{"type", "PLAY_NOTE_OK"}, {"payload", {{"id", "note_2"}}}}));
  EXPECT_EQ(speech.spoken_texts(), std::vector<std::string>{"newer"});

  // A second note stops the first before it starts.
  const int stops = speech.stop_count();
  EXPECT_EQ(reply_to(note_message("PLAY_NOTE", "note_2"))["type"], "PLAY_NOTE_OK");
  EXPECT_EQ(speech.stop_count(), stops + 1);

  const json not_found = {{"type", "ERROR"}, {"payload", {{"message", "PLAY_NOTE: note not found or empty"}}}};
  for (const char* id : {"note_1", "note_9", ""}) EXPECT_EQ(reply_to(note_message("PLAY_NOTE", id)), not_found) << id;

  speech.set_refuses_text(true);
  EXPECT_EQ(reply_to(note_message("PLAY_NOTE", "note_2")),
            json({{"type", "ERROR"}, {"payload", {{"message", "PLAY_NOTE: Failed to start local note playback"}}}}));
  EXPECT_EQ(speech.spoken_texts().size(), 2u);
}

TEST(NoteExportFileName, TheTitleLosesWhatFileNamesRefuseAndIsCutAtFiftyBytes) {
  const struct {
    std::string title;
    std::string file_name;
  } cases[] = {
      {"a/b:c?", "abc.txt"},
      {"Groceries", "Groceries.txt"},
      {"\"*/:<>?\\|", "note.txt"},
      {"", "note.txt"},
      {std::string(60, 'x'), std::string(50, 'x') + ".txt"},
      {std::string(55, '/') + std::string(60, 'y'), std::string(50, 'y') + ".txt"},  // dropped bytes do not count
      {std::string(49, 'a') + "é", std::string(49, 'a') + "\xC3" + ".txt"},          // a character may be cut
      {" Tab\there ", " Tab\there .txt"},                                             // nothing else changes
  };
  for (const auto& c : cases) EXPECT_EQ(zunt::mac::note_export_file_name(c.title), c.file_name) << c.title;
}

TEST_F(NoteMessagesTest, ExportWritesTheContentWhereTheSavePanelSaysAndCancelAnswersNothing) {
  write_text(notes_file(), R"([{"id": "note_1", "title": "a/b:c?", "content": "café ✓\nline two"},
                               {"id": "note_2", "content": "untitled"}])");
  start();
  auto& panels = desk().save_panels();
  ondrix::test::TempDir documents;
  const fs::path target = documents.path() / "chosen.txt";
  write_text(target, "replaced");
  panels.save_next_to(target);
  EXPECT_EQ(reply_to(note_message("EXPORT_NOTE", "note_1")),
            json({{"type", "EXPORT_NOTE_OK"}, {"payload", {{"id", "note_1"}, {"path", target.string()}}}}));
  EXPECT_EQ(read_text(target), "café ✓\nline two");
  ASSERT_EQ(panels.shown().size(), 1u);
  EXPECT_EQ(panels.shown()[0].request.proposed_name, "abc.txt");
  EXPECT_EQ(panels.shown()[0].request.allowed_content_types, std::vector<std::string>{"public.plain-text"});
  EXPECT_EQ(std::distance(fs::directory_iterator(documents.path()), fs::directory_iterator()), 1);  // no temporary left

  panels.cancel_next();
  EXPECT_TRUE(settings_page().send(note_message("EXPORT_NOTE", "note_2")).empty());
  EXPECT_EQ(panels.shown().back().request.proposed_name, "note.txt");

  panels.save_next_to(documents.path() / "missing folder" / "x.txt");
  const json failed = reply_to(note_message("EXPORT_NOTE", "note_2"));
  EXPECT_EQ(failed["type"], "EXPORT_NOTE_ERROR");
  EXPECT_EQ(failed["payload"]["id"], "note_2");
  EXPECT_FALSE(failed["payload"]["message"].get<std::string>().empty());

  const std::size_t panels_before = panels.shown().size();
  EXPECT_EQ(reply_to(note_message("EXPORT_NOTE", "note_9")),
            json({{"type", "EXPORT_NOTE_ERROR"}, {"payload", {{"message", "Note not found"}, {"id", "note_9"}}}}));
  EXPECT_EQ(panels.shown().size(), panels_before);  // no panel for a missing note
}

TEST_F(NoteMessagesTest, TheRecordingsFolderOpensInTheFileBrowser) {
  start();
  const std::string folder = controller().voice_to_text_feature.get_recordings_directory();
  EXPECT_EQ(reply_to({{"type", "OPEN_RECORDINGS_FOLDER"}}),
            json({{"type", "OPEN_RECORDINGS_FOLDER_OK"}, {"payload", {{"path", folder}}}}));
  EXPECT_EQ(desk().workspace().opened_folders(), std::vector<fs::path>{folder});

  desk().workspace().set_accepts_urls(false);
  EXPECT_EQ(reply_to({{"type", "OPEN_RECORDINGS_FOLDER"}}),
            json({{"type", "OPEN_RECORDINGS_FOLDER_ERROR"}, {"payload", {{"message", "Failed to open recordings folder"}}}}));
}

}  // namespace
