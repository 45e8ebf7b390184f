// A stop token that fires soon (within 20 ms) after a call starts stopping,
// for blocking steps that take a token (a key request, a handshake, an
// answer's streamed reply) while they run: the call's own stop is a flag
// that many places raise, so a watch thread turns it into the token.
//
// Threads: built and dropped on the thread of the step; the watch thread
// ends at once when the link goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tv::call {

class CallStopLink {
 public:
  explicit CallStopLink(const std::atomic<bool>& stopping)
      : watch_([this, &stopping](std::stop_token done) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          while (!done.stop_requested()) {
            if (stopping.load()) {
              source_.request_stop();
              return;
            }
            // Ends at once when the step is over (the link goes).
            cv.wait_for(lock, done, std::chrono::milliseconds(20), [] { return false; });
          }
        }) {}
  CallStopLink(const CallStopLink&) = delete;
  CallStopLink& operator=(const CallStopLink&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  bool fired() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  std::jthread watch_;  // last: it goes first and never sees a dead source
};

}  // namespace tv::call
