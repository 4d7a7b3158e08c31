/*
 * Runs a two-step request and reply exchange over one UDP socket. Unregister resolves the
 * controllers' addresses, opens the socket and hands over to Exchange, which repeats passes of
 * sending and listening until no controller has anything left to try. Replies go from TryReceive
 * through TakeReply, which has ControllerOf match them to a controller and then moves that
 * controller's Progress on. The members set by Unregister (own address, ports, targets) are read
 * by the sending and matching code, so they must be filled before the exchange starts. A result
 * starts as failed and changes only on a confirmed removal.
 */
#include "common/member/registration_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
// <thread> brings the clocks; <chrono> itself does not build with the CP932
// execution character set.
#include <thread>

#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_address.h"
#include "platform/ipv4_resolve.h"
#include "platform/ipv4_subnet.h"

namespace tg = hx5::telegram;

namespace {

using Clock = std::chrono::steady_clock;

// An address text as the sockets of the original took it: an address in
// any form inet_addr reads, else a host name.
std::uint32_t TargetOf(const std::string& text) {
  // Text that reads as an address is used without a lookup, and empty text is never looked up. For
  // a host name the first resolved address that parses wins, so replies from another address of
  // that host will not match.
  const std::uint32_t address = hx5::Ipv4FromText(text);
  if (address != hx5::kNoIpv4Address || text.empty()) return address;
  for (const std::string& resolved : hx5::ResolveIpv4Addresses(text)) {
    if (const auto parsed = hx5::ParseDottedIpv4(resolved)) return *parsed;
  }
  return hx5::kNoIpv4Address;
}

std::string Endpoint(std::uint32_t address, std::uint16_t port) {
  return hx5::DottedIpv4(address) + ":" + std::to_string(port);
}

// Whether bytes are one whole telegram: marker, header, and exactly the
// payload its header announces.
const char* TelegramProblem(const CHx5mRegistrationSocket::Datagram& datagram) {
  const std::vector<std::uint8_t>& b = datagram.bytes;
  // The cut check comes first, because a cut datagram could otherwise be reported as a wrong
  // payload length. The size check must come before the marker and length are read, as both lie
  // inside the header.
  if (datagram.fullLength > b.size()) return "datagram too long";
  if (b.size() < tg::kHeaderSize) return "datagram too short";
  if (b[tg::kMarkerOffset] != tg::kMarker) return "not a telegram";
  if (b.size() != tg::kHeaderSize + tg::ReadU16(b.data(), tg::kPayloadLengthOffset)) {
    return "payload length differs";
  }
  return nullptr;
}

}  // namespace

int CHx5mRegistrationSocket::Unregister(int count, const Addresses& addresses, const Ports& ports,
                                        std::string_view ownAddress, std::uint16_t ownPort,
                                        Results& results) {
  if (count < 0) count = 0;
  if (count > kMaxControllers) count = kMaxControllers;
  // Failure is the starting value, so the early return below and controllers that never answer
  // need no handling of their own.
  results.fill(1);
  ownAddress_ = std::string(ownAddress);
  ownPort_ = ownPort;
  addresses_ = {};
  ports_ = {};
  // Slots from count on keep the unknown address, which SendTelegram refuses to send to.
  targets_.fill(hx5::kNoIpv4Address);
  for (int i = 0; i < count; ++i) {
    addresses_[i] = addresses[i];
    ports_[i] = ports[i];
    targets_[i] = TargetOf(addresses[i]);
    // A controller without an address stays in the exchange: its sends are skipped but still
    // counted, so it runs out of tries like a silent one and keeps result 1.
    if (targets_[i] == hx5::kNoIpv4Address) {
      hx5::DiagLogf(hx5::Severity::kError, "member: controller \"%s\" has no address to reach",
                    addresses[i].c_str());
    }
  }
  if (Open() != 0) return 1;
  Exchange(count, results);
  Close();
  return 0;
}

int CHx5mRegistrationSocket::Open() {
  // Makes a repeated Open start from a closed socket.
  Close();
  std::uint32_t address = 0;
  if (!ownAddress_.empty()) {
    address = hx5::Ipv4FromText(ownAddress_);
    if (address == hx5::kNoIpv4Address) {
      hx5::DiagLogf(hx5::Severity::kError,
                    "member: own address \"%s\" is not an address; controllers are not told",
                    ownAddress_.c_str());
      return 1;
    }
  }
  // Address 0 stands for no own address and binds to every local address.
  const int error = socket_.Open(ownPort_, address);
  if (error != 0) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "member: cannot bind %s for the removal from controllers: %s",
                  Endpoint(address, ownPort_).c_str(), std::strerror(error));
    return 1;
  }
  return 0;
}

void CHx5mRegistrationSocket::Close() { socket_.Close(); }

void CHx5mRegistrationSocket::SendTelegram(std::uint8_t id, const std::uint8_t* payload,
                                           std::size_t length, int index) {
  if (index < 0 || index >= kMaxControllers || length > tg::kMaxPayload) return;
  if (targets_[index] == hx5::kNoIpv4Address) return;
  // Zero-filled, so header fields not written below go out as 0.
  std::vector<std::uint8_t> datagram(tg::kHeaderSize + length, 0);
  std::uint8_t* h = datagram.data();
  h[tg::kMarkerOffset] = tg::kMarker;
  h[tg::kResultOffset] = tg::kRequest;
  h[tg::kIdOffset] = id;
  h[tg::kVersionOffset] = 1;
  h[tg::kAddresseeFormOffset] = tg::kFormAddress;
  // An own address that is empty or begins with a blank is marked with sender form 1, any other
  // with 0.
  h[tg::kSenderFormOffset] = ownAddress_.empty() || ownAddress_[0] == ' ' ? 1 : 0;
  tg::WriteHeaderText(h, tg::kAddresseeTextOffset, addresses_[index]);
  tg::WriteU16(h, tg::kAddresseeKindOffset, tg::kNodeKindControllerService);
  tg::WriteHeaderText(h, tg::kSenderTextOffset, ownAddress_);
  tg::WriteU16(h, tg::kSenderKindOffset, tg::kNodeKindSetupTools);
  tg::WriteU16(h, tg::kPayloadLengthOffset, static_cast<std::uint16_t>(length));
  if (length > 0) std::memcpy(h + tg::kPayloadOffset, payload, length);
  // A negative return carries the negated errno. A failed send is only logged, since the caller
  // counts the try either way and a later pass may repeat it.
  const long sent = socket_.SendTo(targets_[index], ports_[index], datagram.data(), datagram.size());
  if (sent != static_cast<long>(datagram.size())) {
    hx5::DiagLogf(hx5::Severity::kWarning, "member: telegram %u to %s not sent: %s",
                  static_cast<unsigned>(id), Endpoint(targets_[index], ports_[index]).c_str(),
                  sent < 0 ? std::strerror(static_cast<int>(-sent)) : "cut short");
  }
}

void CHx5mRegistrationSocket::SendRemoval(int index) {
  std::uint8_t payload[kRemovalPayloadSize] = {};
  tg::WriteHeaderText(payload, kRemovalAddressOffset, ownAddress_);
  // The longest port text, "65535", takes five digits and the NUL, which fills the six bytes
  // exactly.
  std::snprintf(reinterpret_cast<char*>(payload + kRemovalPortOffset), kRemovalPortSize, "%d",
                static_cast<int>(ownPort_));
  SendTelegram(kRemovalId, payload, sizeof payload, index);
}

int CHx5mRegistrationSocket::TryReceive(Datagram& datagram, std::uint32_t waitMs) {
  // Sized to the largest datagram for the read, then cut to the received length on success or
  // emptied on failure.
  datagram.bytes.resize(tg::kMaxDatagram);
  hx5::UdpSocket::Received info;
  int status = socket_.Receive(datagram.bytes.data(), datagram.bytes.size(), info);
  // A datagram already queued is taken without waiting. Only an empty queue leads to the wait and
  // one second read, which may still find nothing.
  if (status == EAGAIN && socket_.WaitReadable(waitMs)) {
    status = socket_.Receive(datagram.bytes.data(), datagram.bytes.size(), info);
  }
  if (status != 0) {
    datagram.bytes.clear();
    return 1;
  }
  datagram.bytes.resize(info.length);
  datagram.fullLength = info.fullLength;
  datagram.source = info.source;
  datagram.sourcePort = info.sourcePort;
  return 0;
}

void CHx5mRegistrationSocket::Exchange(int count, Results& results) {
  std::array<Progress, kMaxControllers> progress{};
  // A controller is finished when the removal was answered or given up, when four releases brought
  // no answer, or when four removals were sent. The test for no removals matters when the answer
  // comes on the fourth release: releases is then 4, but the removal has just begun and must keep
  // its tries.
  const auto finished = [](const Progress& p) {
    return p.removalAnswered || (p.releases >= kTries && p.removals == 0) || p.removals >= kTries;
  };
  for (;;) {
    // A snapshot taken before the sends. A controller whose fourth try goes out in this pass is
    // not yet done here, so its reply is still waited for below.
    std::array<bool, kMaxControllers> done{};
    bool allDone = true;
    for (int i = 0; i < count; ++i) {
      done[i] = finished(progress[i]);
      allDone = allDone && done[i];
    }
    if (allDone) return;

    std::this_thread::sleep_for(std::chrono::milliseconds(kPassPauseMs));
    for (int i = 0; i < count; ++i) {
      if (done[i]) continue;
      Progress& p = progress[i];
      // The second branch is reached only after the release was answered, because an unanswered
      // controller with four releases is already done. If the release is answered in pass 1,
      // TakeReply sends the first removal at once and passes 2 to 4 can send the other three.
      if (!p.releaseAnswered && p.releases < kTries) {
        SendTelegram(kReleaseId, nullptr, 0, i);
        ++p.releases;
      } else if (p.removals < kTries) {
        SendRemoval(i);
        ++p.removals;
      }
    }

    // The replies of this pass. Every datagram within the pass's time is
    // read, so a burst of junk cannot use up its tries.
    const auto end = Clock::now() + std::chrono::milliseconds(kReceiveTries * kReceiveWaitMs);
    // The window is 12 * 200 = 2400 ms, shared by all controllers. It ends early once no
    // controller taking part in this pass still owes an answer to its removal.
    for (;;) {
      bool waiting = false;
      for (int i = 0; i < count; ++i) {
        if (!done[i] && !progress[i].removalAnswered) waiting = true;
      }
      if (!waiting) return;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      Datagram datagram;
      // A failed read goes back to the clock check, so a wait that ends early does not end the
      // pass.
      if (TryReceive(datagram, static_cast<std::uint32_t>(left)) != 0) continue;
      TakeReply(datagram, count, progress, results);
    }
  }
}

int CHx5mRegistrationSocket::ControllerOf(const Datagram& datagram, int count) const {
  const std::string from = Endpoint(datagram.source, datagram.sourcePort);
  // Must come first: the sender text and id read below are only there in a whole telegram.
  if (const char* problem = TelegramProblem(datagram)) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, from, problem,
                         "member: %s from %s (%zu bytes) ignored", problem, from.c_str(),
                         datagram.fullLength);
    return -1;
  }
  const std::string sender = tg::ReadHeaderText(datagram.bytes.data(), tg::kSenderTextOffset);
  bool named = false;
  for (int i = 0; i < count; ++i) {
    // The search goes on after a name match with the wrong source, because the same address text
    // may be listed again with another port.
    if (addresses_[i] != sender) continue;
    named = true;
    if (targets_[i] == datagram.source && ports_[i] == datagram.sourcePort) return i;
  }
  if (named) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, from, "wrong source",
                         "member: telegram %u naming controller %s came from %s; ignored",
                         static_cast<unsigned>(datagram.bytes[tg::kIdOffset]), sender.c_str(),
                         from.c_str());
  } else {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, from, "unknown sender",
                         "member: telegram %u from %s names no controller being told; ignored",
                         static_cast<unsigned>(datagram.bytes[tg::kIdOffset]), from.c_str());
  }
  return -1;
}

void CHx5mRegistrationSocket::TakeReply(const Datagram& datagram, int count,
                                        std::array<Progress, kMaxControllers>& progress,
                                        Results& results) {
  const int i = ControllerOf(datagram, count);
  if (i < 0) return;
  const std::uint8_t id = datagram.bytes[tg::kIdOffset];
  const std::uint8_t result = datagram.bytes[tg::kResultOffset];
  Progress& p = progress[i];
  // A repeated answer to the release matches neither branch and is dropped, so it cannot set off a
  // second removal.
  if (id == kReleaseId && !p.releaseAnswered) {
    p.releaseAnswered = true;
    // The removal goes out at once instead of in the next pass, and counts as the first of its
    // four tries.
    if (result != tg::kRequest) {
      SendRemoval(i);
      ++p.removals;
    } else {
      // Not taken: nothing more to ask; the removal stays failed.
      p.removalAnswered = true;
    }
  } else if (id == kRemovalId && !p.removalAnswered) {
    // Set for a refusal too, so a controller that said no is not asked again.
    p.removalAnswered = true;
    // Only 0 says the controller removed this member; any other code is
    // its refusal (3: not known, 16: busy, ...).
    if (result == 0) {
      results[i] = 0;
    } else {
      hx5::DiagLogf(hx5::Severity::kWarning, "member: controller %s refused the removal (%u)",
                    addresses_[i].c_str(), static_cast<unsigned>(result));
    }
  }
}
