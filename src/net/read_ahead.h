// What a chat sends while one of its jobs (a build or an arrangement) holds its thread. A helper
// goes on reading the chat's frames, so a Close frame, the end of the stream or a reset is seen
// wherever it comes: behind other messages, or already in the frame reader's buffer. A job whose
// chat has left is not run; the messages read meanwhile wait, in order, to be served after the
// job, or are dropped with the chat.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "net/connection.h"
#include "net/frames.h"

namespace orvane::chat {

// Frames, and their payload bytes, held at most: past either the helper starts no further frame
// until the job ends, and the socket's own buffers hold the peer back as they do between messages.
inline constexpr std::size_t READ_AHEAD_FRAMES = 1024;
inline constexpr std::uint64_t READ_AHEAD_BYTES = 16ull * 1024 * 1024;
// How often the helper looks whether the job has ended while nothing arrives.
inline constexpr std::chrono::milliseconds READ_AHEAD_TICK{25};
// How long a job asking whether its chat has left waits for the helper to read what has arrived.
inline constexpr std::chrono::milliseconds LEAVE_LOOK{100};

class ReadAhead {
 public:
  // `frames` reads `conn`; both outlive this.
  ReadAhead(Connection& conn, FrameReader& frames) : conn_(conn), frames_(frames), job_(*this) {}
  ~ReadAhead() { stop(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next control frame or whole message: those read ahead first, in order. Nothing once the
  // chat has left while a job held the thread; what was read ahead is then dropped.
  std::optional<Frame> next();

  // Runs `job` with the connection it is to use, whose gone() is true once the chat has left,
  // while a helper reads ahead. Returns when the job has and the helper has finished the frame
  // it was reading. Without a thread for the helper, the job runs with nothing read ahead.
  void during(const std::function<void(Connection&)>& job);

  // True between jobs when nothing read ahead waits, the chat has not left, and no byte of a next
  // frame is buffered: the chat's next message is still to arrive.
  bool drained() const { return !left_ && held_.empty() && !frames_.buffered(); }

 private:
  // The chat's connection as a job sees it.
  class JobConnection final : public Connection {
   public:
    explicit JobConnection(ReadAhead& ahead) : ahead_(ahead) {}
    std::size_t read_some(char* buf, std::size_t n) override;
    void write_all(std::string_view bytes) override { ahead_.conn_.write_all(bytes); }
    void close() noexcept override { ahead_.conn_.close(); }
    std::string peer() const override { return ahead_.conn_.peer(); }
    unsigned short local_port() const override { return ahead_.conn_.local_port(); }
    bool gone() override { return ahead_.left() || ahead_.conn_.gone(); }

   private:
    ReadAhead& ahead_;
  };

  void start();
  void stop() noexcept;
  void read_on() noexcept;
  void set_idle(bool idle);
  bool left();

  Connection& conn_;
  FrameReader& frames_;
  JobConnection job_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Frame> held_;
  std::uint64_t held_bytes_ = 0;
  bool stopping_ = false;
  bool idle_ = true;   // the helper has read all that has arrived, or reads no more
  bool left_ = false;  // a Close frame, the end of the stream or a failure was read
  std::thread helper_;
};

}  // namespace orvane::chat
