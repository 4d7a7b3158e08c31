// A page's request of one telegram id without payload, sent as a request
// of the console, and the replies it took: what the tests' pages ask the
// service.
#pragma once

#include <cstdint>
#include <vector>

#include "common/telegram_header.h"
#include "console/channel/request_channel.h"

namespace channeltest {

class OneRequest {
 public:
  explicit OneRequest(std::uint8_t id) : id_(id) {}

  bool Fill(hx5console::channel::CRequestChannel& channel, hx5console::channel::SendRequest& request) const {
    namespace tg = hx5::telegram;
    channel.StampHeader(request.packet.data());
    request.packet[tg::kResultOffset] = tg::kRequest;
    request.packet[tg::kIdOffset] = id_;
    request.length = static_cast<int>(tg::kHeaderSize);
    request.retries = 4;
    request.timeoutSec = 5;
    return true;
  }
  // True, with the reply kept, when it answers this request.
  bool Take(int error, hx5console::channel::ReplyRecord* reply) {
    namespace tg = hx5::telegram;
    if (error != 0 || !reply || reply->packet.size() <= tg::kIdOffset || reply->packet[tg::kIdOffset] != id_) {
      return false;
    }
    reply->handled = 1;
    replies.emplace_back(reply->packet.begin(), reply->packet.end());
    return true;
  }
  // The last reply's status byte and payload.
  std::uint8_t LastStatus() const { return replies.back()[hx5::telegram::kResultOffset]; }
  std::vector<std::uint8_t> LastPayload() const {
    return {replies.back().begin() + static_cast<std::ptrdiff_t>(hx5::telegram::kHeaderSize), replies.back().end()};
  }

  std::vector<std::vector<std::uint8_t>> replies;

 private:
  std::uint8_t id_;
};

}  // namespace channeltest
