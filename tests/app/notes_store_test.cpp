// The saved notes: the note messages of the settings page, the notes file
// in the application-support folder, and what a damaged file does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "app/app_controller.h"
#include "common/child_process.h"
#include "controller_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ondrix::test::read_text;
using ondrix::test::write_text;
using testing::HasSubstr;
using zunt::mac::AppController;

class NotesStoreTest : public ondrix::test::ControllerFixture {
 protected:
  // What the page got back for `message`: the one reply.
  json reply_to(AppController& controller, const json& message) {
    const auto answers = settings_page_sends(controller, message);
    EXPECT_EQ(answers.size(), 1u) << message;
    return answers.empty() ? json() : answers.front();
  }
  json save(AppController& controller, const json& payload) {
    return reply_to(controller, {{"type", "SAVE_NOTE"}, {"payload", payload}});
  }
  std::vector<fs::path> kept_aside() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(zunt_folder())) {
      if (entry.path().filename().string().rfind("notes.json.corrupt-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(NotesStoreTest, NotesPersistAcrossRestartsInTheirFileWithTheirFields) {
  const int64_t before = AppController::now_ms();
  json saved;
  {
    AppController controller;
    on_main_loop([&] { ASSERT_TRUE(controller.start()); });
    const json first = save(controller, {{"title", "Groceries"}, {"content", "café, naïve — ✓"}, {"actionType", "note"}});
    EXPECT_EQ(first["type"], "SAVE_NOTE_OK");
    saved = save(controller, {{"title", "Summary"}, {"content", "second"}, {"actionType", "quick_summarize"}});
    on_main_loop([&] { controller.stop(); });
  }
  const int64_t after = AppController::now_ms();

  const std::string text = read_text(notes_file());
  EXPECT_NE(text.back(), '\n');
  EXPECT_THAT(text, HasSubstr("café, naïve — ✓"));  // UTF-8 as it stands, not escaped
  const json file = json::parse(text);
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0], saved["payload"]["note"]);  // newest first
  EXPECT_EQ(file[1]["title"], "Groceries");
  EXPECT_EQ(file[1]["content"], "café, naïve — ✓");
  EXPECT_EQ(file[1]["actionType"], "note");
  for (const auto& note : file) {
    const std::string id = note["id"];
    ASSERT_TRUE(std::regex_match(id, std::regex("note_[0-9]+"))) << id;
    const int64_t created = note["createdAt"];
    EXPECT_TRUE(note["createdAt"].is_number_integer());
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    EXPECT_LE(std::stoll(id.substr(5)), created);
  }
  EXPECT_EQ(text, file.dump(2));  // indent of two

  AppController restarted;
  on_main_loop([&] { ASSERT_TRUE(restarted.start()); });
  const json list = reply_to(restarted, {{"type", "GET_SAVED_NOTES"}});
  EXPECT_EQ(list["type"], "SAVED_NOTES_LIST");
  EXPECT_EQ(list["payload"]["notes"], file);
  on_main_loop([&] { restarted.stop(); });
}

TEST_F(NotesStoreTest, FirstSaveCreatesTheFolderAndAnEmptyListIsTwoCharacters) {
  ASSERT_FALSE(fs::exists(zunt_folder()));
  AppController controller;
  EXPECT_EQ(controller.resolve_notes_path(), notes_file().string());
  EXPECT_TRUE(controller.save_notes());
  EXPECT_EQ(read_text(notes_file()), "[]");
}

TEST_F(NotesStoreTest, NotesFileIsReadWithCommentsAndItsEntriesAsTheyStand) {
  write_text(notes_file(), "// kept by hand\n[{\"id\": \"note_1\", \"extra\": true}, 7, \"text\"]");
  AppController controller;
  controller.load_notes();
  EXPECT_EQ(json(controller.notes), json::parse(R"([{"id": "note_1", "extra": true}, 7, "text"])"));
}

// A file that does not hold a notes list leaves the list empty, is kept
// aside whole, and the next save writes the list without touching it.
TEST_F(NotesStoreTest, DamagedNotesFileIsKeptAsideAndNeverSavedOver) {
  const char* damaged[] = {"[{\"id\": \"note_1\", \"content\": \"precious\"", "", "{\"notes\": []}", "\xff\xfe[]"};
  for (const char* text : damaged) {
    fs::remove_all(zunt_folder());
    write_text(notes_file(), text);
    AppController controller;
    on_main_loop([&] {
      testing::internal::CaptureStderr();
      ASSERT_TRUE(controller.start());
      EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[AppController] load_notes: "));
    });
    EXPECT_TRUE(controller.notes.empty());
    const auto aside = kept_aside();
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(read_text(aside[0]), text);
    EXPECT_FALSE(fs::exists(notes_file()));

    save(controller, {{"content", "new"}});
    EXPECT_EQ(json::parse(read_text(notes_file())).size(), 1u);
    EXPECT_EQ(read_text(aside[0]), text);
    on_main_loop([&] { controller.stop(); });
  }
}

// The file is replaced whole or not at all: a save that cannot be written
// leaves the earlier notes on disk. Runs in a child process, so that the
// file-size limit does not reach this one; nothing here has started a
// thread yet, so the fork is safe.
TEST(NotesStore, FailedSaveLeavesTheEarlierFileWhole) {
  ASSERT_EQ(ondrix::test::running_thread_count(), 1);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const auto notes = fs::path(home) / "Library/Application Support/Zunt/notes.json";
  const std::string earlier = R"([{"id": "note_1", "content": "keep me"}])";
  write_text(notes, earlier);
  ondrix::test::ChildProcess child([&] {
    AppController controller;
    controller.load_notes();
    if (controller.notes.size() != 1) return 2;
    controller.notes.insert(controller.notes.begin(), json{{"id", "note_2"}, {"content", std::string(4096, 'x')}});
    ondrix::test::limit_file_size(earlier.size() + 64);
    return controller.save_notes() ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(read_text(notes), earlier);
}

TEST_F(NotesStoreTest, InvalidUtf8IsSavedWithReplacementCharactersAndTheOtherNotesKept) {
  AppController controller;
  on_main_loop([&] { ASSERT_TRUE(controller.start()); });
  save(controller, {{"content", "fine"}});
  // A page cannot send such text; a native caller of the hub can.
  testing::internal::CaptureStderr();
  on_main_loop([&] {
    controller.on_message_from_settings(
        {{"type", "SAVE_NOTE"}, {"payload", {{"content", std::string("bad \xff byte")}}}});
  });
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[AppController] Notes hold text that is not valid UTF-8"));
  const json file = json::parse(read_text(notes_file()));
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["content"], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(file[1]["content"], "fine");
  on_main_loop([&] { controller.stop(); });
}

TEST_F(NotesStoreTest, SavingFillsDefaultsAndTheHundredAndFirstPushesTheOldestOut) {
  AppController controller;
  on_main_loop([&] { ASSERT_TRUE(controller.start()); });
  const json bare = save(controller, json::object())["payload"]["note"];
  EXPECT_EQ(bare["title"], "");
  EXPECT_EQ(bare["content"], "");
  EXPECT_EQ(bare["actionType"], "note");
  EXPECT_EQ(save(controller, {{"actionType", 5}, {"title", 7}})["payload"]["note"]["actionType"], "");
  EXPECT_EQ(reply_to(controller, {{"type", "SAVE_NOTE"}, {"payload", "not an object"}})["payload"]["note"]["actionType"],
            "note");

  for (int i = 4; i <= 101; ++i) save(controller, {{"content", std::to_string(i)}});
  const json list = reply_to(controller, {{"type", "GET_SAVED_NOTES"}})["payload"]["notes"];
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["content"], "101");
  EXPECT_EQ(list[99]["content"], "");  // the second note; the first fell off
  EXPECT_EQ(list[99]["actionType"], "");
  EXPECT_EQ(json::parse(read_text(notes_file())), list);
  on_main_loop([&] { controller.stop(); });
}

TEST_F(NotesStoreTest, DeleteRemovesEveryNoteWithTheIdAndAlwaysSucceeds) {
  write_text(notes_file(), R"([{"id": "note_5", "content": "a"}, {"id": "note_4"}, {"id": "note_5", "content": "b"},
                               {"content": "no id"}, {"id": ""}, {"id": 9}])");
  AppController controller;
  on_main_loop([&] { ASSERT_TRUE(controller.start()); });

  json reply = reply_to(controller, {{"type", "DELETE_NOTE"}, {"payload", {{"id", "note_5"}}}});
  EXPECT_EQ(reply, json({{"type", "DELETE_NOTE_OK"}, {"payload", {{"id", "note_5"}}}}));
  EXPECT_EQ(json::parse(read_text(notes_file())),
            json::parse(R"([{"id": "note_4"}, {"content": "no id"}, {"id": ""}, {"id": 9}])"));

  // Without an id, the notes whose id is missing, empty or not a text go.
  reply = reply_to(controller, {{"type", "DELETE_NOTE"}});
  EXPECT_EQ(reply, json({{"type", "DELETE_NOTE_OK"}, {"payload", {{"id", ""}}}}));
  EXPECT_EQ(json::parse(read_text(notes_file())), json::parse(R"([{"id": "note_4"}])"));

  fs::remove(notes_file());
  reply = reply_to(controller, {{"type", "DELETE_NOTE"}, {"payload", {{"id", "nothing"}}}});
  EXPECT_EQ(reply["type"], "DELETE_NOTE_OK");
  EXPECT_TRUE(fs::exists(notes_file()));  // saved even when nothing matched
  on_main_loop([&] { controller.stop(); });
}

TEST_F(NotesStoreTest, RepliesGoToTheOverlayWhenItAsked) {
  AppController controller;
  on_main_loop([&] { ASSERT_TRUE(controller.start()); });
  wait_for_page(controller.settings_webview);
  // The overlay hears nothing until its page says it is ready.
  page_sends(controller.overlay_webview, {{"type", "OVERLAY_READY"}});
  drain_main_queue();
  const size_t before = pages().deliveries().size();
  ASSERT_TRUE(pages().post_message(controller.overlay_webview.web_view(), {{"type", "GET_SAVED_NOTES"}}));
  drain_main_queue();
  EXPECT_TRUE(received_since(controller.settings_webview, before).empty());
  const auto overlay = received_since(controller.overlay_webview, before);
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay.back()["type"], "SAVED_NOTES_LIST");
  on_main_loop([&] { controller.stop(); });
}

}  // namespace
