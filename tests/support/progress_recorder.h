// Collects what a download sends on its progress channel, from a reader thread of its own, the
// way the installation's progress reporter would.
#pragma once

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel.h"

namespace fetchwell::testing {

template <typename Message>
class ProgressRecorder {
 public:
  explicit ProgressRecorder(std::size_t capacity = 100) {
    auto [sender, receiver] = make_channel<Message>(capacity);
    sender_.emplace(std::move(sender));
    reader_ = std::jthread([this, receiver = std::move(receiver)]() mutable {
      while (auto message = receiver.recv()) messages_.push_back(std::move(*message));
    });
  }

  ~ProgressRecorder() { finish(); }
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  const Sender<Message>& sender() const { return *sender_; }

  // Lets go of the sender and returns everything received once the reader has seen the end.
  std::vector<Message> finish() {
    sender_.reset();
    if (reader_.joinable()) reader_.join();
    return messages_;
  }

 private:
  std::optional<Sender<Message>> sender_;
  std::vector<Message> messages_;
  std::jthread reader_;
};

}  // namespace fetchwell::testing
