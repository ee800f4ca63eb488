/*
 * Simulates a keyboard. Scripting calls press and release named keys, and the device turns each
 * move into a `KeyEvent` whose flags come from the keys held at that moment. Events are posted to
 * the main loop while `mutex_` is held, and `deliver` runs them on the main thread. Event taps see
 * each event first, newest tap first, and may swallow it. Then local monitors see it if this
 * program is focused; otherwise it reaches the other application's sink, and global monitors get
 * copies when accessibility is trusted. `undelivered_` counts posted events not yet finished,
 * which lets `wait_until_delivered` spin the main loop. `reset` bumps `generation_`, so deliveries
 * queued earlier drop out.
 */
#include "os/virtual/keyboard_device.h"

#include <algorithm>

#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace os::virtual_desktop {
namespace {

namespace k = keyboard::key;
namespace fl = keyboard::flag;
using keyboard::EventFlags;
using keyboard::EventType;
using keyboard::KeyCode;

// Each held modifier contributes its device-independent flag, such as shift, and a
// device-dependent one naming the left or right key.
struct ModifierBits {
  EventFlags independent = 0;
  EventFlags device = 0;
};

// The flags a held modifier key contributes; nothing for other keys.
std::optional<ModifierBits> modifier_bits(KeyCode code) {
  // The function key sets only `secondary_fn` and has no left or right bit.
  switch (code) {
    case k::right_command: return ModifierBits{fl::command, fl::right_command};
    case k::command: return ModifierBits{fl::command, fl::left_command};
    case k::shift: return ModifierBits{fl::shift, fl::left_shift};
    case k::option: return ModifierBits{fl::option, fl::left_option};
    case k::control: return ModifierBits{fl::control, fl::left_control};
    case k::right_shift: return ModifierBits{fl::shift, fl::right_shift};
    case k::right_option: return ModifierBits{fl::option, fl::right_option};
    case k::right_control: return ModifierBits{fl::control, fl::right_control};
    case k::function: return ModifierBits{fl::secondary_fn, 0};
    default: return std::nullopt;
  }
}

// Caps Lock has no entry in `modifier_bits`. It counts as a modifier here, but its flag comes from
// `caps_lock_on_`.
bool is_modifier(KeyCode code) { return code == k::caps_lock || modifier_bits(code).has_value(); }

// Bits that a non-modifier key always carries on this keyboard.
EventFlags key_bits(KeyCode code) {
  // Arrow keys carry both `numeric_pad` and `secondary_fn`. These bits are ORed into `key_down`
  // and `key_up` events, never into `flags_changed`.
  switch (code) {
    case k::left_arrow:
    case k::right_arrow:
    case k::down_arrow:
    case k::up_arrow: return fl::numeric_pad | fl::secondary_fn;
    case k::f1: case k::f2: case k::f3: case k::f4: case k::f5: case k::f6: case k::f7: case k::f8:
    case k::f9: case k::f10: case k::f11: case k::f12: case k::f13: case k::f14: case k::f15: case k::f16:
    case k::f17: case k::f18: case k::f19: case k::f20:
    case k::help: case k::home: case k::end: case k::page_up: case k::page_down: case k::forward_delete:
      return fl::secondary_fn;
    case k::keypad_decimal: case k::keypad_multiply: case k::keypad_plus: case k::keypad_clear:
    case k::keypad_divide: case k::keypad_enter: case k::keypad_minus: case k::keypad_equals:
    case k::keypad0: case k::keypad1: case k::keypad2: case k::keypad3: case k::keypad4:
    case k::keypad5: case k::keypad6: case k::keypad7: case k::keypad8: case k::keypad9:
      return fl::numeric_pad;
    default: return 0;
  }
}

}  // namespace

// --- Scripting ------------------------------------------------------------

bool KeyboardDevice::press(std::string_view name) {
  // An unknown name fails before the lock is taken.
  auto code = code_for_name(name);
  return code && press(*code);
}

bool KeyboardDevice::press(KeyCode code) {
  std::lock_guard<std::mutex> guard(mutex_);
  return press_locked(code);
}

bool KeyboardDevice::release(std::string_view name) {
  auto code = code_for_name(name);
  return code && release(*code);
}

bool KeyboardDevice::release(KeyCode code) {
  std::lock_guard<std::mutex> guard(mutex_);
  return release_locked(code);
}

bool KeyboardDevice::tap(std::string_view name) {
  auto code = code_for_name(name);
  if (!code) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  // Both events are made under one lock, so no other thread's key can fall between them. If the
  // key is already held, the press fails and no release is made.
  return press_locked(*code) && release_locked(*code);
}

// Pieces separated by '+' are all parsed before anything is pressed. With `<=`, the piece after
// the last '+' is read too; a trailing '+' gives an empty piece, which goes to `code_for_name`
// like any other.
bool KeyboardDevice::hold(std::string_view chord) {
  std::vector<KeyCode> codes;
  std::size_t begin = 0;
  while (begin <= chord.size()) {
    std::size_t end = chord.find('+', begin);
    if (end == std::string_view::npos) end = chord.size();
    auto code = code_for_name(chord.substr(begin, end - begin));
    if (!code) return false;
    codes.push_back(*code);
    begin = end + 1;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // All-or-nothing: a chord like "a+a", or one naming a key already held, presses nothing and
  // returns false.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (held_locked(codes[i]) || std::count(codes.begin(), codes.begin() + i, codes[i]) > 0) return false;
  }
  // Each `press_locked` here succeeds, since the loop above proved every code distinct and not
  // held.
  for (KeyCode code : codes) press_locked(code);
  return true;
}

// Releases in reverse press order, emitting each release event. Caps Lock leaves `held_` silently.
void KeyboardDevice::release_all() {
  std::lock_guard<std::mutex> guard(mutex_);
  while (!held_.empty()) release_locked(held_.back());
}

bool KeyboardDevice::auto_repeat(std::string_view name, int count) {
  auto code = code_for_name(name);
  // Modifiers are refused because they report `flags_changed`, not `key_down`, so they have
  // nothing to repeat.
  if (!code || is_modifier(*code)) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  if (!held_locked(*code)) return false;
  // Emits `count` extra `key_down` events for the held key, differing from a plain press only in
  // the boolean set to true. A zero or negative count emits nothing but still returns true.
  for (int i = 0; i < count; ++i) {
    KeyEvent event{EventType::key_down, *code, held_flags_locked() | key_bits(*code), true, false};
    emit_locked(event);
  }
  return true;
}

bool KeyboardDevice::deliver_duplicate(std::string_view name) {
  auto code = code_for_name(name);
  if (!code || is_modifier(*code)) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  if (!held_locked(*code)) return false;
  // One more `key_down` with the same shape `press_locked` gives a fresh press, while the key
  // stays held.
  emit_locked({EventType::key_down, *code, held_flags_locked() | key_bits(*code), false, false});
  return true;
}

bool KeyboardDevice::is_held(std::string_view name) const {
  auto code = code_for_name(name);
  if (!code) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  return held_locked(*code);
}

void KeyboardDevice::set_program_focused(bool focused) {
  std::lock_guard<std::mutex> guard(mutex_);
  program_focused_ = focused;
}

bool KeyboardDevice::program_focused() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return program_focused_;
}

void KeyboardDevice::set_focused_application_sink(std::function<void(const KeyEvent&)> sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Kept as a `shared_ptr` so `deliver` can call its copy outside the lock, even if the sink is
  // replaced meanwhile.
  sink_ = sink ? std::make_shared<std::function<void(const KeyEvent&)>>(std::move(sink)) : nullptr;
}

std::vector<keyboard::KeyEvent> KeyboardDevice::delivered() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return delivered_;
}

void KeyboardDevice::clear_delivered() {
  std::lock_guard<std::mutex> guard(mutex_);
  delivered_.clear();
  // The swallowed-by-taps count starts over together with the delivery log.
  removed_ = 0;
}

std::size_t KeyboardDevice::removed_by_taps() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return removed_;
}

std::size_t KeyboardDevice::undelivered() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return undelivered_;
}

bool KeyboardDevice::wait_until_delivered(std::chrono::milliseconds timeout) {
  // Deliveries run on the main loop, so waiting means running it nested until every posted event
  // has finished. The result is whatever `run_nested_until` reports.
  return MainLoop::instance().run_nested_until([this] { return undelivered() == 0; }, timeout);
}

void KeyboardDevice::set_event_tap_refusal(TapRefusal refusal) {
  std::lock_guard<std::mutex> guard(mutex_);
  refusal_ = refusal;
}

void KeyboardDevice::time_out_event_taps() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& tap : taps_) {
    // Only taps that are active are disabled. Each one gets a notice that counts toward
    // `undelivered_` like any key event.
    if (!tap.in_main_loop || !tap.enabled) continue;
    tap.enabled = false;
    emit_tap_notice_locked(tap.id, EventType::tap_disabled_by_timeout);
  }
}

std::size_t KeyboardDevice::event_tap_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return taps_.size();
}

std::size_t KeyboardDevice::active_event_tap_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<std::size_t>(
      std::count_if(taps_.begin(), taps_.end(), [](const Tap& tap) { return tap.in_main_loop && tap.enabled; }));
}

std::size_t KeyboardDevice::monitor_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return monitors_.size();
}

void KeyboardDevice::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  held_.clear();
  synthetic_down_.clear();
  caps_lock_on_ = false;
  program_focused_ = false;
  taps_.clear();
  monitors_.clear();
  refusal_ = TapRefusal::none;
  delivered_.clear();
  removed_ = 0;
  // Pending events from before the reset are no longer counted. The bumped generation makes their
  // deliveries return without touching state.
  undelivered_ = 0;
  // `next_id_` is not reset, so tap and monitor ids stay unique across resets.
  ++generation_;
}

// --- Making events ----------------------------------------------------------

bool KeyboardDevice::held_locked(KeyCode code) const {
  return std::find(held_.begin(), held_.end(), code) != held_.end();
}

EventFlags KeyboardDevice::held_flags_locked() const {
  // Every event carries `non_coalesced`. For example, with both shifts held the flags hold shift,
  // left_shift and right_shift; after left shift is released, they hold shift and right_shift.
  EventFlags flags = fl::non_coalesced;
  if (caps_lock_on_) flags |= fl::alpha_shift;
  // The device-independent bit stays while either key of a pair is held.
  for (KeyCode code : held_) {
    if (auto bits = modifier_bits(code)) flags |= bits->independent | bits->device;
  }
  return flags;
}

bool KeyboardDevice::press_locked(KeyCode code) {
  // Pressing a key that is already held emits nothing and returns false.
  if (held_locked(code)) return false;
  held_.push_back(code);
  if (code == k::caps_lock) {
    // Each press toggles Caps Lock, and the `flags_changed` event reports the new state.
    caps_lock_on_ = !caps_lock_on_;
    emit_locked({EventType::flags_changed, code, held_flags_locked(), false, false});
  } else if (modifier_bits(code)) {
    emit_locked({EventType::flags_changed, code, held_flags_locked(), false, false});
  } else {
    emit_locked({EventType::key_down, code, held_flags_locked() | key_bits(code), false, false});
  }
  return true;
}

bool KeyboardDevice::release_locked(KeyCode code) {
  auto it = std::find(held_.begin(), held_.end(), code);
  if (it == held_.end()) return false;
  held_.erase(it);
  if (code == k::caps_lock) return true;  // Caps Lock reports its presses only
  if (modifier_bits(code)) {
    emit_locked({EventType::flags_changed, code, held_flags_locked(), false, false});
  } else {
    emit_locked({EventType::key_up, code, held_flags_locked() | key_bits(code), false, false});
  }
  return true;
}

void KeyboardDevice::emit_locked(const KeyEvent& event) {
  ++undelivered_;
  // Posting while holding the lock keeps the main thread's order the order
  // in which the keys moved, whichever threads moved them.
  MainLoop::instance().post([this, generation = generation_, event] { deliver(generation, event); });
}

void KeyboardDevice::emit_tap_notice_locked(keyboard::EventTapId id, EventType notice) {
  ++undelivered_;
  MainLoop::instance().post([this, generation = generation_, id, notice] {
    std::shared_ptr<keyboard::EventTapCallback> callback;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (generation != generation_) return;
      // The notice goes to the tap only if it still exists and is in the main loop. Neither its
      // enabled state nor its mask filters it, because the timeout has just disabled it.
      auto it = std::find_if(taps_.begin(), taps_.end(), [id](const Tap& tap) { return tap.id == id; });
      if (it != taps_.end() && it->in_main_loop) callback = it->callback;
    }
    // The notice carries code 0 and no flags.
    if (callback) (*callback)(notice, KeyEvent{notice, 0, 0, false, false});
    finish_delivery(generation);
  });
}

// --- Delivering -------------------------------------------------------------

std::shared_ptr<keyboard::EventTapCallback> KeyboardDevice::active_tap_callback(keyboard::EventTapId id,
                                                                                EventType type) {
  // Returns nullptr when the tap is gone, not in the main loop, disabled, or its mask lacks this
  // event type's bit.
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& tap : taps_) {
    if (tap.id != id) continue;
    if (!tap.in_main_loop || !tap.enabled || !(tap.mask & keyboard::event_mask_bit(type))) return nullptr;
    return tap.callback;
  }
  return nullptr;
}

void KeyboardDevice::deliver(std::uint64_t generation, const KeyEvent& event) {
  const std::uint64_t bit = keyboard::event_mask_bit(event.type);
  std::vector<keyboard::EventTapId> tap_ids;
  std::vector<std::shared_ptr<keyboard::GlobalMonitorHandler>> globals;
  std::vector<keyboard::MonitorId> local_ids;
  bool focused = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (generation != generation_) return;
    // Only ids are taken. The callbacks are fetched one by one, so a tap added during delivery is
    // skipped, and one removed is not called.
    for (const auto& tap : taps_) tap_ids.push_back(tap.id);
    focused = program_focused_;
  }

  // Each tap is looked up again right before its turn: an earlier callback
  // may have removed or disabled it.
  for (auto id : tap_ids) {
    auto callback = active_tap_callback(id, event.type);
    // A callback that returns false swallows the event: it is counted in `removed_`, and nothing
    // after it sees the event.
    if (callback && !(*callback)(event.type, event)) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (generation == generation_) ++removed_;
      }
      finish_delivery(generation);
      return;
    }
  }

  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (generation != generation_) return;
    for (const auto& monitor : monitors_) {
      if (!(monitor.mask & bit)) continue;
      // A monitor with both handlers is used according to focus: its local handler when focused,
      // otherwise its global one.
      if (focused && monitor.local) local_ids.push_back(monitor.id);
      if (!focused && monitor.global) globals.push_back(monitor.global);
    }
  }
  if (focused) {
    // This program is the focused application: its local monitors see the
    // event before it does and may swallow it.
    for (auto id : local_ids) {
      std::shared_ptr<keyboard::LocalMonitorHandler> handler;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& monitor : monitors_) {
          // Looked up again by id, since an earlier local handler may have removed this monitor.
          if (monitor.id == id) handler = monitor.local;
        }
      }
      // A local handler returning false swallows the event, so it is neither logged nor sent to
      // the sink.
      if (handler && !(*handler)(event)) {
        finish_delivery(generation);
        return;
      }
    }
  }

  std::shared_ptr<std::function<void(const KeyEvent&)>> sink;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (generation != generation_) return;
    // The log holds each event that reached the focused application, whether this program or the
    // sink's.
    delivered_.push_back(event);
    sink = sink_;
  }
  if (sink) (*sink)(event);

  // Another application is focused: it has its event, and global monitors
  // get their copies after it, however long they take. Without
  // accessibility trust the system keeps other applications' keys from
  // this process's global monitors.
  if (!focused && Desktop::instance().accessibility().trusted()) {
    for (const auto& handler : globals) {
      bool still_installed = false;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // Compares `shared_ptr` identity, so a global monitor removed by an earlier handler is
        // skipped, while the snapshot keeps its handler alive.
        for (const auto& monitor : monitors_) still_installed = still_installed || monitor.global == handler;
      }
      if (still_installed) (*handler)(event);
    }
  }
  finish_delivery(generation);
}

void KeyboardDevice::finish_delivery(std::uint64_t generation) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Counts stale deliveries as nothing, and never goes below zero.
  if (generation == generation_ && undelivered_ > 0) --undelivered_;
}

// --- The program's side -----------------------------------------------------

keyboard::EventTapId KeyboardDevice::create_event_tap(std::uint64_t event_mask, keyboard::EventTapCallback callback) {
  // Fails with 0 for an empty callback, without accessibility trust, or when creation is refused.
  if (!callback || !Desktop::instance().accessibility().trusted()) return 0;
  std::lock_guard<std::mutex> guard(mutex_);
  if (refusal_ == TapRefusal::creation) return 0;
  Tap tap;
  tap.id = next_id_++;
  tap.mask = event_mask;
  tap.callback = std::make_shared<keyboard::EventTapCallback>(std::move(callback));
  // Inserted at the front, so the newest tap sees each event first. It stays inactive until
  // `add_event_tap_to_main_loop`.
  taps_.insert(taps_.begin(), std::move(tap));
  return taps_.front().id;
}

bool KeyboardDevice::add_event_tap_to_main_loop(keyboard::EventTapId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (refusal_ == TapRefusal::run_loop_source) return false;
  for (auto& tap : taps_) {
    if (tap.id != id) continue;
    tap.in_main_loop = true;
    // Adding a tap to the main loop also enables it, matching what `active_event_tap_count`
    // counts.
    tap.enabled = true;
    return true;
  }
  return false;
}

void KeyboardDevice::set_event_tap_enabled(keyboard::EventTapId id, bool enabled) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& tap : taps_) {
    // Unknown ids are ignored.
    if (tap.id == id) tap.enabled = enabled;
  }
}

bool KeyboardDevice::is_event_tap_enabled(keyboard::EventTapId id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& tap : taps_) {
    if (tap.id == id) return tap.enabled;
  }
  return false;
}

void KeyboardDevice::remove_event_tap(keyboard::EventTapId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(taps_, [id](const Tap& tap) { return tap.id == id; });
}

keyboard::MonitorId KeyboardDevice::add_monitor(std::uint64_t event_mask, keyboard::GlobalMonitorHandler global,
                                                keyboard::LocalMonitorHandler local) {
  // Checked before `next_id_++`, so an empty request uses up no id. Taps and monitors draw from
  // the same counter.
  if (!global && !local) return 0;
  std::lock_guard<std::mutex> guard(mutex_);
  return monitors_.add(next_id_++, event_mask, std::move(global), std::move(local));
}

void KeyboardDevice::remove_monitor(keyboard::MonitorId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  monitors_.remove(id);
}

bool KeyboardDevice::is_key_down(KeyCode code) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A key counts as down if scripting holds it or a synthetic down was posted without a matching
  // up.
  return held_locked(code) ||
         std::find(synthetic_down_.begin(), synthetic_down_.end(), code) != synthetic_down_.end();
}

void KeyboardDevice::post_synthetic(KeyCode code, EventFlags flags, bool key_down) {
  KeyEvent event;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find(synthetic_down_.begin(), synthetic_down_.end(), code);
    // A repeated synthetic down is not recorded twice, so a single up clears it.
    if (key_down && it == synthetic_down_.end()) synthetic_down_.push_back(code);
    if (!key_down && it != synthetic_down_.end()) synthetic_down_.erase(it);
    // A modifier always posts `flags_changed`, whichever direction, with the caller's flags as
    // given. The last boolean marks the event as synthetic.
    EventType type = is_modifier(code) ? EventType::flags_changed : key_down ? EventType::key_down : EventType::key_up;
    event = {type, code, flags, false, true};
    // The receiving application is another process: it handles the key while
    // the poster's main thread is still busy (a synthetic copy waits there for
    // the pasteboard to change). Here deliveries run on the main thread, so a
    // key posted from it is delivered right away, unless keys moved earlier
    // are still on their way: the order in which keys moved comes first.
    if (!MainLoop::is_main_thread() || undelivered_ > 0) {
      emit_locked(event);
      return;
    }
    // Counted here because `deliver` ends with `finish_delivery`, which decrements it. For
    // example, on the main thread with 0 pending, the key is delivered now; with 2 pending, it is
    // posted behind them.
    ++undelivered_;
    generation = generation_;
  }
  // Called after the lock is released, since `deliver` locks `mutex_` itself.
  deliver(generation, event);
}

}  // namespace os::virtual_desktop
