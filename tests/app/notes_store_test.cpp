// The saved notes: the note messages of the settings page, the notes file
// in the application-support folder, and what a damaged file does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/captured_output.h"
#include "common/child_process.h"
#include "common/interrupted_saves.h"
#include "tests/app/controller_test.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ondrix::test::read_text;
using ondrix::test::write_text;
using testing::HasSubstr;
using zunt::mac::AppController;

class NotesStoreTest : public ondrix::test::ControllerTest {
 protected:
  // What the settings page got back for `message`: the one reply.
  json reply_to(const json& message) {
    const auto answers = settings_page().send(message);
    EXPECT_EQ(answers.size(), 1u) << message;
    return answers.empty() ? json() : answers.front();
  }
  json save(const json& payload) { return reply_to({{"type", "SAVE_NOTE"}, {"payload", payload}}); }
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
  start();
  const json first = save({{"title", "Groceries"}, {"content", "café, naïve — ✓"}, {"actionType", "note"}});
  EXPECT_EQ(first["type"], "SAVE_NOTE_OK");
  const json saved = save({{"title", "Summary"}, {"content", "second"}, {"actionType", "quick_summarize"}});
  stop_controller();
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

  make_controller();  // the next launch
  start();
  const json list = reply_to({{"type", "GET_SAVED_NOTES"}});
  EXPECT_EQ(list["type"], "SAVED_NOTES_LIST");
  EXPECT_EQ(list["payload"]["notes"], file);
}

TEST_F(NotesStoreTest, FirstSaveCreatesTheFolderAndAnEmptyListIsTwoCharacters) {
  ASSERT_FALSE(fs::exists(zunt_folder()));
  auto& c = make_controller();
  EXPECT_EQ(c.resolve_notes_path(), notes_file().string());
  EXPECT_TRUE(c.save_notes());
  EXPECT_EQ(read_text(notes_file()), "[]");
}

TEST_F(NotesStoreTest, NotesFileIsReadWithCommentsAndItsEntriesAsTheyStand) {
  write_text(notes_file(), "// kept by hand\n[{\"id\": \"note_1\", \"extra\": true}, 7, \"text\"]");
  auto& c = make_controller();
  c.load_notes();
  EXPECT_EQ(json(c.notes), json::parse(R"([{"id": "note_1", "extra": true}, 7, "text"])"));
}

// A file that does not hold a notes list leaves the list empty, is kept
// aside whole, and the next save writes the list without touching it.
TEST_F(NotesStoreTest, DamagedNotesFileIsKeptAsideAndNeverSavedOver) {
  const std::string damaged[] = {
      "[{\"id\": \"note_1\", \"content\": \"precious\"", "", "{\"notes\": []}", "\xff\xfe[]",
      // A list that parses, but whose notes would overflow the stack when copied.
      "[" + std::string(200000, '[') + std::string(200000, ']') + "]",
  };
  for (const auto& text : damaged) {
    fs::remove_all(zunt_folder());
    write_text(notes_file(), text);
    auto& c = make_controller();
    bool started = false;
    EXPECT_THAT(ondrix::test::stderr_of([&] { started = start_controller(); }),
                HasSubstr("[AppController] load_notes: "));
    ASSERT_TRUE(started);
    EXPECT_TRUE(c.notes.empty());
    const auto aside = kept_aside();
    ASSERT_EQ(aside.size(), 1u) << text.substr(0, 40);
    EXPECT_TRUE(read_text(aside[0]) == text) << text.substr(0, 40);
    EXPECT_FALSE(fs::exists(notes_file()));

    save({{"content", "new"}});
    EXPECT_EQ(json::parse(read_text(notes_file())).size(), 1u);
    EXPECT_TRUE(read_text(aside[0]) == text);
    stop_controller();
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

// A save killed midway (a crash, a force quit) leaves its temporary copy of
// every note beside the file; the next start takes it away and finds the
// notes whole. A controller starts a thread when it is made, so the saves,
// and each next start's load, run in child processes of their own, and this
// one stays free to fork.
TEST(NotesStore, SavesKilledMidwayLeaveNothingBehindOnceTheNotesAreLoadedAgain) {
  constexpr int kKills = 60;
  std::vector<json> saved;
  for (int i = 0; i < 16; ++i) {
    saved.push_back(json{{"id", "note_" + std::to_string(i)}, {"content", std::string(1024, 'a' + i)}});
  }
  std::optional<AppController> writer;  // made in each saving child
  const auto save = [&] {
    if (!writer) writer.emplace().notes = saved;
    writer->save_notes();
  };
  const auto next_start_finds_the_notes = [&] {
    return ondrix::test::ChildProcess([&] {
             AppController controller;
             controller.load_notes();
             return controller.notes == saved ? 0 : 1;
           })
               .wait() == 0;
  };
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const auto notes = fs::path(home) / "Library/Application Support/Zunt/notes.json";
  ondrix::test::SaveKiller killer(20240612);
  // A kill may come before the first child's first save is in place.
  ASSERT_EQ(ondrix::test::ChildProcess([&] {
              save();
              return 0;
            }).wait(),
            0);

  int kills_that_left_a_temporary = 0;
  for (int kill = 0; ondrix::test::more_kills(kill, kKills, kills_that_left_a_temporary); ++kill) {
    ASSERT_EQ(ondrix::test::running_thread_count(), 1);
    ASSERT_TRUE(killer.kill_while_saving(save));
    if (!ondrix::test::temporaries_of(notes).empty()) ++kills_that_left_a_temporary;

    EXPECT_TRUE(next_start_finds_the_notes()) << "kill " << kill;
    EXPECT_TRUE(ondrix::test::temporaries_of(notes).empty()) << "kill " << kill;
  }
  // Otherwise no kill caught a save midway and the loads had nothing to do.
  EXPECT_GT(kills_that_left_a_temporary, 0);
}

TEST_F(NotesStoreTest, InvalidUtf8IsSavedWithReplacementCharactersAndTheOtherNotesKept) {
  start();
  save({{"content", "fine"}});
  // A page cannot send such text; a native caller of the hub can.
  const std::string log = ondrix::test::stderr_of([&] {
    on_main_loop([&] {
      controller().on_message_from_settings(
          {{"type", "SAVE_NOTE"}, {"payload", {{"content", std::string("bad \xff byte")}}}});
    });
  });
  EXPECT_THAT(log, HasSubstr("[AppController] Notes hold text that is not valid UTF-8"));
  const json file = json::parse(read_text(notes_file()));
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0]["content"], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(file[1]["content"], "fine");
}

TEST_F(NotesStoreTest, SavingFillsDefaultsAndTheHundredAndFirstPushesTheOldestOut) {
  start();
  const json bare = save(json::object())["payload"]["note"];
  EXPECT_EQ(bare["title"], "");
  EXPECT_EQ(bare["content"], "");
  EXPECT_EQ(bare["actionType"], "note");
  EXPECT_EQ(save({{"actionType", 5}, {"title", 7}})["payload"]["note"]["actionType"], "");
  EXPECT_EQ(reply_to({{"type", "SAVE_NOTE"}, {"payload", "not an object"}})["payload"]["note"]["actionType"], "note");

  for (int i = 4; i <= 101; ++i) save({{"content", std::to_string(i)}});
  const json list = reply_to({{"type", "GET_SAVED_NOTES"}})["payload"]["notes"];
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0]["content"], "101");
  EXPECT_EQ(list[99]["content"], "");  // the second note; the first fell off
  EXPECT_EQ(list[99]["actionType"], "");
  EXPECT_EQ(json::parse(read_text(notes_file())), list);
}

TEST_F(NotesStoreTest, DeleteRemovesEveryNoteWithTheIdAndAlwaysSucceeds) {
  write_text(notes_file(), R"([{"id": "note_5", "content": "a"}, {"id": "note_4"}, {"id": "note_5", "content": "b"},
                               {"content": "no id"}, {"id": ""}, {"id": 9}])");
  start();

  json reply = reply_to({{"type", "DELETE_NOTE"}, {"payload", {{"id", "note_5"}}}});
  EXPECT_EQ(reply, json({{"type", "DELETE_NOTE_OK"}, {"payload", {{"id", "note_5"}}}}));
  EXPECT_EQ(json::parse(read_text(notes_file())),
            json::parse(R"([{"id": "note_4"}, {"content": "no id"}, {"id": ""}, {"id": 9}])"));

  // Without an id, the notes whose id is missing, empty or not a text go.
  reply = reply_to({{"type", "DELETE_NOTE"}});
  EXPECT_EQ(reply, json({{"type", "DELETE_NOTE_OK"}, {"payload", {{"id", ""}}}}));
  EXPECT_EQ(json::parse(read_text(notes_file())), json::parse(R"([{"id": "note_4"}])"));

  fs::remove(notes_file());
  reply = reply_to({{"type", "DELETE_NOTE"}, {"payload", {{"id", "nothing"}}}});
  EXPECT_EQ(reply["type"], "DELETE_NOTE_OK");
  EXPECT_TRUE(fs::exists(notes_file()));  // saved even when nothing matched
}

TEST_F(NotesStoreTest, RepliesGoToTheOverlayWhenItAsked) {
  start();
  const auto answer = overlay_page().send({{"type", "GET_SAVED_NOTES"}});
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer.back()["type"], "SAVED_NOTES_LIST");
  EXPECT_TRUE(settings_page().received().empty());
}

}  // namespace
