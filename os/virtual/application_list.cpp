/*
 * Simulates the desktop's running applications for tests, and answers the program's workspace and
 * accessibility queries from the same state. Each launched app gets a pid plus an application node
 * and a window node. Focusing an element adds nodes for it and its ancestors, linked by parent
 * ids, to one node table keyed by id. All of this is guarded by mutex_, and each change raises a
 * counter and wakes wait_for_change. Command-key events act on the frontmost app's focused text
 * through copy, paste and undo, which use the pasteboard outside the lock, and then call the app's
 * shortcut hook.
 */
#include "os/virtual/application_list.h"

#include <algorithm>

#include "os/virtual/desktop.h"
#include "os/pasteboard.h"

namespace os::virtual_desktop {

namespace {

namespace ax = accessibility;

// read checks this id before it looks in the node table, and only role and focused element are
// answered for it.
constexpr std::uint64_t kSystemWideNode = 1;

// Only these four modifiers take part in the shortcut test; any other flag bits in an event are
// ignored.
constexpr keyboard::EventFlags kModifierFlags =
    keyboard::flag::command | keyboard::flag::shift | keyboard::flag::control | keyboard::flag::option;

ax::AttributeRead success(ax::Value value) { return {ax::Status::success, std::move(value)}; }
ax::AttributeRead failure(ax::Status status) { return {status, {}}; }

// Empty text reads as no_value rather than as an empty string.
ax::AttributeRead optional_text(const std::string& text) {
  return text.empty() ? failure(ax::Status::no_value) : success(text);
}

// The range clamped to the text it selects from.
ax::TextRange clamp(ax::TextRange range, const std::string& text) {
  // The location is clamped first so that the subtraction below cannot wrap. With text "hello" (5
  // bytes), {7,3} becomes {5,0} and {2,10} becomes {2,3}.
  range.location = std::min(range.location, text.size());
  range.length = std::min(range.length, text.size() - range.location);
  return range;
}

// Paste needs a value that is either settable or marked editable; an element with no value never
// accepts text.
bool accepts_text(const ElementSpec& spec) {
  return spec.value && (spec.value_settable || spec.editable.value_or(false));
}

}  // namespace

// ---- The test's side -------------------------------------------------------

RunningApp ApplicationList::launch(const AppDescription& description) {
  // The pid and node counters are not reset by reset(), so ids are not reused after it.
  std::lock_guard<std::mutex> guard(mutex_);
  const int pid = next_pid_++;
  App app;
  app.description = description;
  app.app_node = next_node_++;
  app.window_node = next_node_++;
  // The application node has parent 0. The window node is created at once, but it reads as
  // invalid_element until the app gets a window title.
  nodes_[app.app_node] = Node{pid, NodeKind::application, {}, 0};
  nodes_[app.window_node] = Node{pid, NodeKind::window, {}, app.app_node};
  apps_.emplace(pid, std::move(app));
  changed_locked();
  return RunningApp(this, pid);
}

void ApplicationList::bring_to_front(const RunningApp& app) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // An unknown pid changes nothing, and keyboard focus is left as it was.
    if (!apps_.count(app.pid())) return;
    front_ = app.pid();
    changed_locked();
  }
  // The keyboard focus went with it: away from this program.
  Desktop::instance().keyboard().set_program_focused(false);
}

void ApplicationList::bring_nothing_to_front() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    front_.reset();
    changed_locked();
  }
  // The keyboard call is made after mutex_ is released, so it never runs while this list's lock is
  // held.
  Desktop::instance().keyboard().set_program_focused(false);
}

std::optional<int> ApplicationList::frontmost_pid() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return front_;
}

void ApplicationList::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  apps_.clear();
  nodes_.clear();
  front_.reset();
  changed_locked();
}

std::optional<RunningApp> ApplicationList::find(int pid) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!apps_.count(pid)) return std::nullopt;
  // RunningApp keeps a non-const pointer because its own methods change the list; this is why the
  // const is cast away.
  return RunningApp(const_cast<ApplicationList*>(this), pid);
}

std::uint64_t ApplicationList::change_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return changes_;
}

bool ApplicationList::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wakeups. The call returns false only when the timeout passes
  // while the counter still equals seen, which the caller takes from change_count() before it
  // acts.
  return changed_.wait_for(lock, timeout, [&] { return changes_ != seen; });
}

// The caller must hold mutex_. Every mutation ends here, so any waiter sees each change as a new
// count.
void ApplicationList::changed_locked() {
  ++changes_;
  changed_.notify_all();
}

ApplicationList::App* ApplicationList::find_locked(int pid) {
  auto it = apps_.find(pid);
  return it == apps_.end() ? nullptr : &it->second;
}

const ApplicationList::App* ApplicationList::find_locked(int pid) const {
  auto it = apps_.find(pid);
  return it == apps_.end() ? nullptr : &it->second;
}

ApplicationList::Node* ApplicationList::focused_node_locked(int pid) {
  App* app = find_locked(pid);
  // focus_chain runs from the focused element outward, so its front is the focused element.
  if (!app || app->focus_chain.empty()) return nullptr;
  auto it = nodes_.find(app->focus_chain.front());
  return it == nodes_.end() ? nullptr : &it->second;
}

void ApplicationList::drop_focus_locked(App& app) {
  // The chain's nodes are erased, so element handles the program still holds then read as
  // invalid_element.
  for (auto id : app.focus_chain) nodes_.erase(id);
  app.focus_chain.clear();
  app.undo.clear();  // edits belong to the element that is gone
}

void RunningApp::focus(const ElementSpec& element, const std::vector<ElementSpec>& ancestors) {
  std::lock_guard<std::mutex> guard(list_->mutex_);
  auto* app = list_->find_locked(pid_);
  if (!app) return;
  list_->drop_focus_locked(*app);
  // Focusing gives a window-less app an empty-titled window, so that window reads succeed.
  if (!app->window_title) app->window_title = std::string();
  // Outermost first, so that each element knows its parent's handle.
  std::uint64_t parent = app->window_node;
  std::vector<std::uint64_t> chain;
  // ancestors are listed innermost first. For example, focus(field, {toolbar}) gives the toolbar
  // the window as parent, gives the field the toolbar as parent, and leaves the chain as [field,
  // toolbar] after the reversal below.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const auto id = list_->next_node_++;
    list_->nodes_[id] = {pid_, ApplicationList::NodeKind::element, *it, parent};
    chain.push_back(id);
    parent = id;
  }
  const auto focused = list_->next_node_++;
  list_->nodes_[focused] = {pid_, ApplicationList::NodeKind::element, element, parent};
  chain.push_back(focused);
  app->focus_chain.assign(chain.rbegin(), chain.rend());
  list_->changed_locked();
}

void RunningApp::focus_text_field(const std::string& text, accessibility::TextRange selection) {
  ElementSpec field;
  field.role = "AXTextField";
  field.value = text;
  // The given selection is clamped to the text before it is stored.
  field.selection = clamp(selection, text);
  field.value_settable = true;
  field.selection_settable = true;
  focus(field);
}

void RunningApp::show_page(const std::string& address, const std::string& title) {
  set_window_title(title);
  ElementSpec field;
  field.role = "AXTextField";
  field.description = "Address and search bar";
  field.value = address;
  // The whole address is selected, so Command+C copies all of it.
  field.selection = accessibility::TextRange{0, address.size()};
  field.value_settable = true;
  field.selection_settable = true;
  ElementSpec toolbar;
  toolbar.role = "AXToolbar";
  focus(field, {toolbar});
}

void RunningApp::clear_focus() {
  std::lock_guard<std::mutex> guard(list_->mutex_);
  if (auto* app = list_->find_locked(pid_)) list_->drop_focus_locked(*app);
  // The change counter is raised even when the pid is no longer known.
  list_->changed_locked();
}

void RunningApp::set_window_title(std::optional<std::string> title) {
  std::lock_guard<std::mutex> guard(list_->mutex_);
  auto* app = list_->find_locked(pid_);
  if (!app) return;
  app->window_title = std::move(title);
  // Removing the title removes the window, and a window-less app keeps no focused element.
  if (!app->window_title) list_->drop_focus_locked(*app);
  list_->changed_locked();
}

void RunningApp::select(accessibility::TextRange selection) {
  std::lock_guard<std::mutex> guard(list_->mutex_);
  auto* node = list_->focused_node_locked(pid_);
  // Only a focused element with a value takes a selection, and the selection is clamped to that
  // value.
  if (node && node->spec.value) node->spec.selection = clamp(selection, *node->spec.value);
  list_->changed_locked();
}

std::string RunningApp::text() const {
  std::lock_guard<std::mutex> guard(list_->mutex_);
  auto* node = list_->focused_node_locked(pid_);
  return node && node->spec.value ? *node->spec.value : std::string();
}

accessibility::TextRange RunningApp::selection() const {
  std::lock_guard<std::mutex> guard(list_->mutex_);
  auto* node = list_->focused_node_locked(pid_);
  return node && node->spec.selection ? *node->spec.selection : accessibility::TextRange{};
}

void RunningApp::on_shortcut(std::function<void(char key)> hook) {
  std::lock_guard<std::mutex> guard(list_->mutex_);
  if (auto* app = list_->find_locked(pid_)) app->shortcut_hook = std::move(hook);
}

// RunningApp handles to the app stay valid objects, but their calls do nothing afterwards because
// the pid is no longer found.
void RunningApp::quit() {
  std::lock_guard<std::mutex> guard(list_->mutex_);
  auto* app = list_->find_locked(pid_);
  if (!app) return;
  list_->drop_focus_locked(*app);
  list_->nodes_.erase(app->app_node);
  list_->nodes_.erase(app->window_node);
  list_->apps_.erase(pid_);
  if (list_->front_ == pid_) list_->front_.reset();
  list_->changed_locked();
}

// ---- The program's side ----------------------------------------------------

std::optional<workspace::RunningApplication> ApplicationList::frontmost_application() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!front_) return std::nullopt;
  const App* app = find_locked(*front_);
  if (!app) return std::nullopt;
  return workspace::RunningApplication{*front_, app->description.bundle_id, app->description.executable,
                                       app->description.name};
}

accessibility::Element ApplicationList::application_element(int pid) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const App* app = find_locked(pid);
  return app ? accessibility::Element{app->app_node} : accessibility::Element{};
}

accessibility::AttributeRead ApplicationList::read(accessibility::Element element,
                                                   const std::string& attribute) const {
  // This check takes the settings' own mutex before mutex_ is locked, so the two locks are never
  // held together.
  if (!Desktop::instance().accessibility().trusted()) return failure(ax::Status::api_disabled);
  std::lock_guard<std::mutex> guard(mutex_);
  if (element.id == kSystemWideNode) {
    if (attribute == ax::attribute::role) return success(std::string("AXSystemWide"));
    if (attribute != ax::attribute::focused_ui_element) return failure(ax::Status::attribute_unsupported);
    const App* app = front_ ? find_locked(*front_) : nullptr;
    // Checks run in this order: no frontmost app gives no_value, an inaccessible app gives
    // cannot_complete, and an app with no focus gives no_value.
    if (!app) return failure(ax::Status::no_value);
    if (!app->description.accessible) return failure(ax::Status::cannot_complete);
    if (app->focus_chain.empty()) return failure(ax::Status::no_value);
    return success(ax::Element{app->focus_chain.front()});
  }
  auto it = nodes_.find(element.id);
  if (it == nodes_.end()) return failure(ax::Status::invalid_element);
  const App* app = find_locked(it->second.pid);
  if (!app) return failure(ax::Status::invalid_element);
  // An app described as not accessible fails every read of its nodes with cannot_complete.
  if (!app->description.accessible) return failure(ax::Status::cannot_complete);
  return read_locked(it->second, *app, attribute);
}

accessibility::AttributeRead ApplicationList::read_locked(const Node& node, const App& app,
                                                          const std::string& attribute) const {
  namespace name = ax::attribute;
  switch (node.kind) {
    case NodeKind::application:
      if (attribute == name::role) return success(std::string("AXApplication"));
      if (attribute == name::title) return optional_text(app.description.name);
      if (attribute == name::focused_window) {
        return app.window_title ? success(ax::Element{app.window_node}) : failure(ax::Status::no_value);
      }
      if (attribute == name::focused_ui_element) {
        return app.focus_chain.empty() ? failure(ax::Status::no_value)
                                       : success(ax::Element{app.focus_chain.front()});
      }
      if (attribute == name::parent) return failure(ax::Status::no_value);
      return failure(ax::Status::attribute_unsupported);
    case NodeKind::window:
      // A window is valid only while it has a title; an empty title still reads as success, unlike
      // element titles, which pass through optional_text.
      if (!app.window_title) return failure(ax::Status::invalid_element);
      if (attribute == name::role) return success(std::string("AXWindow"));
      if (attribute == name::title) return success(*app.window_title);
      if (attribute == name::parent) return success(ax::Element{app.app_node});
      return failure(ax::Status::attribute_unsupported);
    case NodeKind::element:
      break;
  }
  const ElementSpec& spec = node.spec;
  if (attribute == name::role) return optional_text(spec.role);
  if (attribute == name::title) return optional_text(spec.title);
  if (attribute == name::description) return optional_text(spec.description);
  if (attribute == name::help) return optional_text(spec.help);
  // The outermost ancestor's parent is the window node.
  if (attribute == name::parent) return success(ax::Element{node.parent});
  if (attribute == name::value) {
    return spec.value ? success(*spec.value) : failure(ax::Status::attribute_unsupported);
  }
  if (attribute == name::selected_text_range) {
    return spec.selection ? success(*spec.selection) : failure(ax::Status::attribute_unsupported);
  }
  if (attribute == name::selected_text) {
    if (!spec.value || !spec.selection) return failure(ax::Status::attribute_unsupported);
    // An element that does not report its selected text answers with an empty string even when
    // text is selected.
    if (!spec.reports_selected_text) return success(std::string());
    const auto range = clamp(*spec.selection, *spec.value);
    // For example, value "hello world" with selection {6,5} gives "world".
    return success(spec.value->substr(range.location, range.length));
  }
  if (attribute == name::editable) {
    return spec.editable ? success(*spec.editable) : failure(ax::Status::attribute_unsupported);
  }
  return failure(ax::Status::attribute_unsupported);
}

accessibility::SettableRead ApplicationList::settable(accessibility::Element element,
                                                      const std::string& attribute) const {
  if (!Desktop::instance().accessibility().trusted()) return {ax::Status::api_disabled, false};
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = nodes_.find(element.id);
  if (it == nodes_.end()) return {ax::Status::invalid_element, false};
  const App* app = find_locked(it->second.pid);
  if (!app) return {ax::Status::invalid_element, false};
  if (!app->description.accessible) return {ax::Status::cannot_complete, false};
  const ElementSpec& spec = it->second.spec;
  // Only element nodes can report a settable value or selection. Every other node and attribute
  // answers success with false.
  if (it->second.kind == NodeKind::element) {
    if (attribute == ax::attribute::value) return {ax::Status::success, spec.value && spec.value_settable};
    if (attribute == ax::attribute::selected_text_range) {
      return {ax::Status::success, spec.selection && spec.selection_settable};
    }
  }
  return {ax::Status::success, false};
}

// ---- Keys ------------------------------------------------------------------

void ApplicationList::handle_key_event(const keyboard::KeyEvent& event) {
  // Shortcuts act on the press, and only with Command alone: Command+Shift+Z
  // and friends mean something else.
  if (event.type != keyboard::EventType::key_down) return;
  // Command+C passes this test; Command+Shift+C does not, because the masked flags must equal
  // Command exactly.
  if ((event.flags & kModifierFlags) != keyboard::flag::command) return;
  char key = 0;
  int pid = 0;
  std::function<void(char)> hook;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!front_) return;
    App* app = find_locked(*front_);
    if (!app) return;
    pid = *front_;
    // The hook is copied under the lock and called after the lock is released, so a hook may call
    // back into the list without deadlocking.
    hook = app->shortcut_hook;
  }
  switch (event.key_code) {
    case keyboard::key::c:
      key = 'c';
      copy_selection(pid);
      break;
    case keyboard::key::v:
      key = 'v';
      paste_text(pid);
      break;
    case keyboard::key::z:
      key = 'z';
      undo_edit(pid);
      break;
    default:
      // Any other key returns here, so the hook does not run.
      return;
  }
  if (hook) hook(key);
}

void ApplicationList::copy_selection(int pid) {
  std::string copied;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    App* app = find_locked(pid);
    Node* node = focused_node_locked(pid);
    // An app marked ignores_copy leaves the pasteboard unchanged.
    if (!app || app->description.ignores_copy || !node || !node->spec.value || !node->spec.selection) return;
    const auto range = clamp(*node->spec.selection, *node->spec.value);
    if (range.length == 0) return;  // nothing selected: a real application just beeps
    copied = node->spec.value->substr(range.location, range.length);
  }
  // The pasteboard is written after mutex_ is released, using the text copied while the lock was
  // held.
  pasteboard::clear_contents();
  pasteboard::set_string(copied);
}

void ApplicationList::paste_text(int pid) {
  // The pasteboard is read before mutex_ is taken, and an empty pasteboard makes paste do nothing.
  const auto text = pasteboard::string();
  if (!text) return;
  std::lock_guard<std::mutex> guard(mutex_);
  App* app = find_locked(pid);
  Node* node = focused_node_locked(pid);
  if (!app || !node || !accepts_text(node->spec)) return;
  auto& value = *node->spec.value;
  // With no selection, paste inserts at the end. For example, "abc" gives range {3,0}; pasting
  // "de" then gives "abcde" with the caret at {5,0}.
  const auto range = clamp(node->spec.selection.value_or(accessibility::TextRange{value.size(), 0}), value);
  // The undo entry records the focused element's id, the text before the edit, and the old
  // selection, or the insertion point when there was no selection.
  app->undo.push_back({app->focus_chain.front(), value, node->spec.selection.value_or(range)});
  value.replace(range.location, range.length, *text);
  // The caret is left just after the inserted text, with an empty selection.
  node->spec.selection = accessibility::TextRange{range.location + text->size(), 0};
  changed_locked();
}

void ApplicationList::undo_edit(int pid) {
  std::lock_guard<std::mutex> guard(mutex_);
  App* app = find_locked(pid);
  Node* node = focused_node_locked(pid);
  if (!app || !node || app->undo.empty()) return;
  Edit edit = std::move(app->undo.back());
  app->undo.pop_back();
  // The entry has already been popped, so an entry for an element other than the focused one is
  // thrown away and nothing changes.
  if (edit.element != app->focus_chain.front()) return;
  node->spec.value = std::move(edit.text);
  // Undo restores the selection as it was before the paste, as well as the text.
  node->spec.selection = edit.selection;
  changed_locked();
}

}  // namespace os::virtual_desktop
