#pragma once
// The running applications of the virtual desktop: which one is in front,
// what each shows in its window, how each answers the accessibility
// interface, and how the one in front handles the standard editing
// shortcuts (Command+C copies its selection to the pasteboard, Command+V
// inserts the pasteboard's text at its selection, Command+Z undoes its last
// edit), as a real application would.
//
// Text positions (selections, insertion points) are byte offsets into the
// element's UTF-8 text.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/accessibility.h"
#include "os/keyboard.h"
#include "os/workspace.h"

namespace os::virtual_desktop {

// One element of an application's accessibility tree.
struct ElementSpec {
  std::string role;                                    // "AXTextField", "AXWebArea", ...
  std::optional<std::string> value;                    // AXValue; absent: the element has none
  std::optional<accessibility::TextRange> selection;   // AXSelectedTextRange; absent: none
  bool reports_selected_text = true;                   // false: AXSelectedText is always empty
  std::optional<bool> editable;                        // AXEditable, when the element reports it
  bool value_settable = false;
  bool selection_settable = false;
  std::string title;        // AXTitle; empty: no value
  std::string description;  // AXDescription; empty: no value
  std::string help;         // AXHelp; empty: no value
};

struct AppDescription {
  // Braced so that a designated initialiser may leave any of them out.
  std::string name{};        // localised name
  std::string bundle_id{};
  std::string executable{};  // path of the executable
  bool accessible = true;   // false: no accessibility request is ever answered
  bool ignores_copy = false;  // Command+C does nothing
};

class ApplicationList;

// A running application, as the test holds it. Cheap to copy.
class RunningApp {
 public:
  int pid() const { return pid_; }

  // Focuses a text field in the application's window showing `text` with
  // `selection` (an empty selection is an insertion point).
  void focus_text_field(const std::string& text, accessibility::TextRange selection);
  // Focuses `element`, which sits inside `ancestors` (nearest first), which
  // sit inside the window.
  void focus(const ElementSpec& element, const std::vector<ElementSpec>& ancestors = {});
  void clear_focus();
  // A browser's window titled `title` whose focused address field shows `address`.
  void show_page(const std::string& address, const std::string& title);
  // Its focused window's title; nullopt closes the window.
  void set_window_title(std::optional<std::string> title);
  // Moves the focused element's selection, as the user's mouse would.
  void select(accessibility::TextRange selection);

  // The focused element's text and selection (empty when nothing is focused).
  std::string text() const;
  accessibility::TextRange selection() const;

  // Runs after the application handled Command+`key` ('c', 'v' or 'z'), on
  // the thread that delivered the key, outside every lock of the desktop:
  // the user's (or the application's) next move.
  void on_shortcut(std::function<void(char key)> hook);

  void quit();

 private:
  friend class ApplicationList;
  RunningApp(ApplicationList* list, int pid) : list_(list), pid_(pid) {}
  ApplicationList* list_;
  int pid_;
};

class ApplicationList {
 public:
  RunningApp launch(const AppDescription& description);
  // Also takes the keyboard focus away from this program.
  void bring_to_front(const RunningApp& app);
  // The desktop itself in front: no application has the focus.
  void bring_nothing_to_front();
  std::optional<int> frontmost_pid() const;
  // A handle of the running application `pid`, for a script that did not
  // launch it itself; nullopt when none runs under that id.
  std::optional<RunningApp> find(int pid) const;

  // Counts every change of the applications, their focus, their windows and
  // their text, so that a script can wait for the next one instead of
  // looking again and again. False when `timeout` passed with the count
  // still at `seen`.
  std::uint64_t change_count() const;
  bool wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  // Quits every application. Process ids and element handles are never
  // reused, so a handle kept from before the reset stays dead.
  void reset();

  // The program's side (os/workspace.h, os/accessibility.h).
  std::optional<workspace::RunningApplication> frontmost_application() const;
  accessibility::Element application_element(int pid) const;
  accessibility::AttributeRead read(accessibility::Element element, const std::string& attribute) const;
  accessibility::SettableRead settable(accessibility::Element element, const std::string& attribute) const;

  // A key event that reached the application in front (main thread).
  void handle_key_event(const keyboard::KeyEvent& event);

 private:
  friend class RunningApp;

  enum class NodeKind { application, window, element };
  struct Node {
    int pid = 0;
    NodeKind kind = NodeKind::element;
    ElementSpec spec;
    std::uint64_t parent = 0;
  };
  struct Edit {
    std::uint64_t element = 0;
    std::string text;
    accessibility::TextRange selection;
  };
  struct App {
    AppDescription description;
    std::uint64_t app_node = 0;
    std::uint64_t window_node = 0;
    std::optional<std::string> window_title;
    std::vector<std::uint64_t> focus_chain;  // focused element first
    std::vector<Edit> undo;
    std::function<void(char)> shortcut_hook;
  };

  App* find_locked(int pid);
  const App* find_locked(int pid) const;
  Node* focused_node_locked(int pid);
  void drop_focus_locked(App& app);
  accessibility::AttributeRead read_locked(const Node& node, const App& app, const std::string& attribute) const;
  void copy_selection(int pid);
  void paste_text(int pid);
  void undo_edit(int pid);
  void changed_locked();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t changes_ = 0;
  std::map<int, App> apps_;
  std::map<std::uint64_t, Node> nodes_;
  std::optional<int> front_;
  int next_pid_ = 401;
  std::uint64_t next_node_ = 2;  // 1 is the system-wide element
};

}  // namespace os::virtual_desktop
