#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/command_call.h"
#include "host/permissions.h"

namespace sonaquill {

// The host side of the page bridge, shared by every window backend: it reads the pages'
// messages, checks host calls against the permission tables, keeps the event listeners and
// writes the envelopes back (forms: bridge_protocol.h). A backend only moves the bytes.
class PageBridge {
 public:
  // A loaded document; a backend gives each new document (also a reload) a new id.
  using PageId = std::uint64_t;
  // Any thread. Hands one envelope to the page; the backend delivers it on its UI thread and
  // drops it when that page is gone.
  using Send = std::function<void(PageId page, std::string envelope)>;
  // Any thread, at most once. The envelope answering one message.
  using Reply = std::function<void(std::string envelope)>;
  // UI thread. Where application and plugin calls go (EventLoopCallbacks::call).
  using Call = std::function<void(CommandCall)>;

  // UI thread. Told of each message that names no call and so cannot be answered.
  using Dropped = std::function<void(std::string_view reason, std::size_t bytes)>;

  // Dropped messages are written to standard error until on_dropped() says otherwise.
  PageBridge(Permissions permissions, Send send);

  // UI thread, before the first message.
  void on_dropped(Dropped dropped);

  // UI thread, before the first message: the loop's call entry.
  void attach(Call call);

  // UI thread. One message of `page`. Calls reach `attach`'s entry in the order received;
  // a malformed message is rejected through `reply` when it names its call, else dropped
  // and told to the `on_dropped` entry.
  void receive(PageId page, const CallerPage& caller, std::string_view message, Reply reply);

  // Any thread. Sends the event to every listener of that name.
  void emit(std::string_view event, std::string_view payload_json);

  // UI thread. The page is gone (navigated, reloaded, closed): its listeners go with it.
  void forget_page(PageId page);

 private:
  struct Listener {
    PageId page;
    std::string event;
    std::uint64_t event_id;
    std::uint64_t handler;
  };

  CommandReply listen(PageId page, const CommandPayload& payload);
  CommandReply unlisten(PageId page, const CommandPayload& payload);

  Permissions permissions_;
  Send send_;
  Call call_;
  Dropped dropped_;

  std::mutex mutex_;  // guards the two below; never held while sending
  std::vector<Listener> listeners_;
  std::uint64_t next_event_id_ = 1;
};

// Whether an event name may be listened to: letters, digits and "-/:_", not empty.
bool valid_event_name(std::string_view name);

}  // namespace sonaquill
