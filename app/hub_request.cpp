// Hub messages whose answer waits on the network: the wait happens on a
// registered worker, so the hotkeys and the pages' other messages go on
// meanwhile; the answer is applied and sent on the main thread, in its
// view's message order.

#include <exception>
#include <system_error>

#include "app/app_controller.h"
#include "os/system_log.h"
#include "support/thread_manager.h"

namespace zunt::mac {

void AppController::run_hub_request(HubMessage& message, std::function<HubFinish()> work) {
  const ReplySlot slot = defer_replies(message);
  const std::string type = message.type;
  auto finish_on_main = [this, slot, type](HubFinish finish) {
    post_while_alive(std::chrono::milliseconds(0), [this, slot, type, finish = std::move(finish)] {
      try {
        if (finish) finish(slot);
      } catch (const std::exception& error) {
        os::system_log("[AppController] ", type, " failed: ", os::escape_for_log(error.what()));
      }
      finish_replies(slot);
    });
  };
  try {
    support::ThreadManager::instance().spawn([type, work = std::move(work), finish_on_main] {
      HubFinish finish;
      try {
        finish = work();
      } catch (const std::exception& error) {
        os::system_log("[AppController] ", type, " failed: ", os::escape_for_log(error.what()));
      }
      finish_on_main(std::move(finish));
    });
  } catch (const std::system_error& error) {
    // Nothing will answer: the frame closes the slot.
    os::system_log("[AppController] ", type, " could not start: ", error.what());
    message.deferred = false;
  }
}

AppController::HubFinish AppController::reply_when_done(json answer) {
  return [this, answer = std::move(answer)](ReplySlot slot) { send_reply(slot, ReplyRoute::sender, answer); };
}

}  // namespace zunt::mac
