// Chats between messages rest here: one thread waits for all of them, and serves at once what
// needs no waiting, instead of a thread per chat sleeping in a read. A busy bridge then serves
// several chats per wake, and a chat that sends nothing holds no thread. Whatever may wait (a
// frame still arriving, a job, the chat's end) goes on on a thread of the chat's own.
#pragma once

#include <functional>
#include <memory>

#include "net/connection.h"
#include "net/stream_io.h"

namespace orvane::chat {

// Puts `chat` to rest on the stream `socket` of `conn`. Once the stream has something to read,
// the loop calls chat->arrived(); when that asks to go on, a thread of its own calls
// chat->go_on(), after which the chat rests again or has ended, and then `ended` runs on that
// thread. `conn` is kept until then. When the loop cannot take the chat, it waits on the calling
// thread instead, which then serves it on until it rests on the loop or ends.
// Starts the loop, whose thread then lasts as long as the process. The listener does before it
// accepts; otherwise the first chat to rest starts it.
void start_resting_loop();

void rest(std::shared_ptr<Connection> conn, NativeSocket socket, std::unique_ptr<Resting> chat,
          std::function<void()> ended);

}  // namespace orvane::chat
