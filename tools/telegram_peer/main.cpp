// telegram-peer: a scripted telegram peer for tests and by hand. It binds
// one address (any 127.x address, or 0.0.0.0 to take broadcasts), reads a
// script from its standard input (or from -e lines) and prints what comes
// back. Exit status 0 when every expectation held, 1 when one did not, 2
// on a bad script.
//
// Script lines (blank lines and lines from # on are skipped):
//   bind ADDRESS[:PORT]        bind (before the first send; default 127.0.0.1:0)
//   to ADDRESS:PORT            where sends go
//   sender TEXT | kind N       the sender text [40] and kind [72] (default 127.0.0.1, 0x12)
//   addressee TEXT | addressee-kind N   [6] and [38] (default the target's address, 0x11)
//   send ID [result=N] [size=N] [hex=BYTES] [code=+OFFSET:TEXT]...
//                              a telegram; the payload is size zero bytes, then hex
//                              from its start, then each access code scrambled at its offset
//   raw HEX                    a datagram as it is
//   expect ID [result=N] [within=MS]   a datagram of the id must come (default 3000 ms)
//   silence MS                 nothing may come within MS
//   listen MS                  print what comes within MS
//   sleep MS
// Each datagram that comes is printed as
//   recv id=N result=N from=A:P to=A length=N sender=TEXT kind=0xNN
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include "common/records/access_code_text.h"
#include "common/telegram_header.h"
#include "platform/ipv4_subnet.h"
#include "platform/udp_socket.h"

namespace {

namespace tg = hx5::telegram;

// One datagram as Next returns it: bytes is cut to the length that arrived, and info holds the
// source, destination and length that the socket reported.
struct Received {
  std::vector<std::uint8_t> bytes;
  hx5::UdpSocket::Received info;
};

// Runs the script line by line. Settings such as target, sender and kinds stay in force until a
// later line changes them. There are two kinds of failure: Fail marks a bad script and stops the
// run, while an unmet expectation only sets failed_ and lets the following lines run.
class Peer {
 public:
  bool Run(std::istream& script);

 private:
  bool Line(const std::string& line);
  bool Bind(const std::string& where);
  bool EnsureBound();
  bool Send(std::istringstream& words);
  bool Raw(const std::string& hex);
  bool Expect(std::istringstream& words);
  std::optional<Received> Next(std::uint32_t waitMs);
  void Print(const Received& received) const;
  // Returns false in every case, so that a caller can report and leave with one "return
  // Fail(...)". Bind and send errors come through here too and therefore also end with status 2.
  bool Fail(const std::string& why) {
    std::printf("error: %s\n", why.c_str());
    badScript_ = true;
    return false;
  }

  hx5::UdpSocket socket_;
  std::uint32_t target_ = 0;
  // 0 means that no target was given. The "to" command refuses port 0, so the two cases can't be
  // confused.
  std::uint16_t targetPort_ = 0;
  std::string sender_ = "127.0.0.1";
  std::uint16_t kind_ = tg::kNodeKindConsole;
  // Without a value, Send uses the target's dotted address. An "addressee" line with no text
  // stores an empty string, which is a value and is sent as empty.
  std::optional<std::string> addressee_;
  std::uint16_t addresseeKind_ = tg::kNodeKindControllerService;
  bool failed_ = false;
  bool badScript_ = false;

 public:
  // A bad script outranks an unmet expectation: if both happened, the status is 2.
  int Status() const { return badScript_ ? 2 : failed_ ? 1 : 0; }
};

// Base 0 lets strtoul choose the base from the prefix: "0x12" is 18 and "010" is 8. The whole text
// must be used up, so "08" is refused, because reading stops at the 8.
std::optional<std::uint32_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || value > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Blanks and colons are dropped before the digits are paired, so "01:0A" gives the two bytes 01
// 0A. An odd number of digits is refused. Empty text gives an empty list, not a failure.
std::optional<std::vector<std::uint8_t>> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

// ADDRESS[:PORT]
bool Endpoint(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
  // Without a colon, find gives npos and substr takes the whole text as the address; the port is
  // then 0. When the port is bad, address has already been overwritten.
  const std::size_t colon = text.find(':');
  const auto parsed = hx5::ParseDottedIpv4(text.substr(0, colon));
  if (!parsed) return false;
  address = *parsed;
  port = 0;
  if (colon != std::string::npos) {
    const auto number = Number(text.substr(colon + 1));
    if (!number || *number > 65535) return false;
    port = static_cast<std::uint16_t>(*number);
  }
  return true;
}

bool Peer::Run(std::istream& script) {
  std::string line;
  while (std::getline(script, line)) {
    const std::size_t hash = line.find('#');
    // The cut is made at the first # anywhere in the line, so no argument can contain one, not
    // even a sender text.
    if (hash != std::string::npos) line.erase(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // A false result alone doesn't end the run: Expect also returns false when the datagram didn't
    // come, and the script then goes on. Only badScript_ stops it.
    if (!Line(line) && badScript_) return false;
  }
  return true;
}

bool Peer::Line(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  std::string rest;
  // The text after the command is kept whole, so a sender or addressee may contain blanks. The
  // commands with options read the same text word by word through args.
  std::getline(words >> std::ws, rest);
  std::istringstream args(rest);
  if (command == "bind") return Bind(rest);
  if (command == "to") {
    if (!Endpoint(rest, target_, targetPort_) || targetPort_ == 0) return Fail("to takes ADDRESS:PORT");
    return true;
  }
  if (command == "sender") return sender_ = rest, true;
  if (command == "addressee") return addressee_ = rest, true;
  if (command == "kind" || command == "addressee-kind") {
    const auto value = Number(rest);
    // The kind fields are 16 bits wide in the header, so anything above 0xFFFF is refused before
    // the cast could cut it.
    if (!value || *value > 0xFFFF) return Fail(command + " takes a number");
    (command == "kind" ? kind_ : addresseeKind_) = static_cast<std::uint16_t>(*value);
    return true;
  }
  if (command == "send") return Send(args);
  if (command == "raw") return Raw(rest);
  if (command == "expect") return Expect(args);
  if (command == "silence" || command == "listen" || command == "sleep") {
    const auto ms = Number(rest);
    if (!ms) return Fail(command + " takes milliseconds");
    // Sleeping doesn't touch the socket. Datagrams that reach a bound socket meanwhile are left
    // for the next command that reads.
    if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
      return true;
    }
    if (!EnsureBound()) return false;
    // The end is fixed once, so datagrams that arrive don't prolong the wait. With 0 ms the loop
    // ends before its first read, and silence holds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
    bool quiet = true;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const auto received = Next(static_cast<std::uint32_t>(left.count()));
      if (!received) break;
      Print(*received);
      quiet = false;
    }
    // Both commands print all that came; only silence counts it as a failure. The window runs to
    // its end even after the first datagram, so the output shows everything that broke the
    // silence.
    if (command == "silence" && !quiet) {
      std::printf("failed: not silent\n");
      failed_ = true;
    }
    return true;
  }
  return Fail("unknown command: " + command);
}

bool Peer::Bind(const std::string& where) {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  if (!Endpoint(where, address, port)) return Fail("bind takes ADDRESS[:PORT]");
  const int error = socket_.Open(port, address);
  if (error != 0) return Fail(std::string("bind: ") + std::strerror(error));
  // Prints the port that the socket really has, which matters when the script gave none and the
  // system chose it.
  std::printf("bound %s:%u\n", hx5::DottedIpv4(address).c_str(), static_cast<unsigned>(socket_.LocalPort()));
  return true;
}

// Opens the default address only if no socket is open, so a script without a "bind" line works.
bool Peer::EnsureBound() { return socket_.IsOpen() || Bind("127.0.0.1"); }

bool Peer::Send(std::istringstream& words) {
  std::string word;
  if (!(words >> word)) return Fail("send takes an id");
  const auto id = Number(word);
  if (!id || *id > 255) return Fail("send takes an id 0-255");
  std::uint8_t result = tg::kRequest;
  std::vector<std::uint8_t> payload;
  std::vector<std::pair<std::size_t, std::string>> codes;
  // Size and hex take effect in the order they are written. "size=8 hex=0102" gives 01 02 and six
  // zero bytes, while "hex=0102 size=1" leaves just 01.
  while (words >> word) {
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    if (name == "result") {
      const auto n = Number(value);
      if (!n || *n > 255) return Fail("result takes 0-255");
      result = static_cast<std::uint8_t>(*n);
    } else if (name == "size") {
      const auto n = Number(value);
      if (!n || *n > tg::kMaxPayload) return Fail("size takes 0-4012");
      payload.resize(*n, 0);
    } else if (name == "hex") {
      const auto bytes = Hex(value);
      if (!bytes) return Fail("hex takes hex digits");
      // Hex only ever enlarges the payload; a larger size given before it keeps its zero bytes at
      // the end.
      if (payload.size() < bytes->size()) payload.resize(bytes->size(), 0);
      std::copy(bytes->begin(), bytes->end(), payload.begin());
    } else if (name == "code" && value.size() > 1 && value[0] == '+' && value.find(':') != std::string::npos) {
      const auto offset = Number(value.substr(1, value.find(':') - 1));
      if (!offset) return Fail("code takes +OFFSET:TEXT");
      codes.emplace_back(*offset, value.substr(value.find(':') + 1));
    } else {
      return Fail("unknown send option: " + word);
    }
  }
  // The codes are written after all options have been read, so they lie on top of the hex bytes
  // wherever those stand in the line. Where two codes overlap, the later one wins.
  for (const auto& [offset, text] : codes) {
    const auto record = ScrambledAccessCodeRecord(text);
    if (payload.size() < offset + record.size()) payload.resize(offset + record.size(), 0);
    std::copy(record.begin(), record.end(), payload.begin() + static_cast<long>(offset));
  }
  // The check under "size" isn't enough, since hex and codes may have made the payload longer. It
  // must come before the length is written to its 16-bit field.
  if (payload.size() > tg::kMaxPayload) return Fail("payload too long");

  // Starts from zeros, so header bytes that no line below sets go out as 0.
  std::vector<std::uint8_t> datagram(tg::kHeaderSize, 0);
  datagram[tg::kMarkerOffset] = tg::kMarker;
  datagram[tg::kResultOffset] = result;
  datagram[tg::kIdOffset] = static_cast<std::uint8_t>(*id);
  datagram[tg::kVersionOffset] = 1;
  // The default is worked out at each send, so it follows a later "to" line.
  const std::string addressee = addressee_.value_or(hx5::DottedIpv4(target_));
  datagram[tg::kAddresseeFormOffset] = !addressee.empty() && addressee[0] == ' ' ? 1 : 0;
  // An empty sender sets its form byte to 1, whereas an empty addressee leaves its own at 0.
  datagram[tg::kSenderFormOffset] = sender_.empty() || sender_[0] == ' ' ? 1 : 0;
  tg::WriteHeaderText(datagram.data(), tg::kAddresseeTextOffset, addressee);
  tg::WriteU16(datagram.data(), tg::kAddresseeKindOffset, addresseeKind_);
  tg::WriteHeaderText(datagram.data(), tg::kSenderTextOffset, sender_);
  tg::WriteU16(datagram.data(), tg::kSenderKindOffset, kind_);
  tg::WriteU16(datagram.data(), tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload.size()));
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  if (!EnsureBound()) return false;
  if (targetPort_ == 0) return Fail("no target: give 'to ADDRESS:PORT' first");
  if (socket_.SendTo(target_, targetPort_, datagram.data(), datagram.size()) != static_cast<long>(datagram.size())) {
    return Fail("send failed");
  }
  std::printf("sent id=%u length=%zu\n", static_cast<unsigned>(*id), datagram.size());
  return true;
}

bool Peer::Raw(const std::string& hex) {
  if (!EnsureBound()) return false;
  if (targetPort_ == 0) return Fail("no target: give 'to ADDRESS:PORT' first");
  // A "raw" line without digits still binds and needs a target, but sends nothing and counts as
  // done.
  if (hex.empty()) return true;
  const auto bytes = Hex(hex);
  if (!bytes) return Fail("raw takes hex digits");
  // The bytes go out without a header or any check of their content, so a script can send short or
  // malformed datagrams that Send would not build.
  if (socket_.SendTo(target_, targetPort_, bytes->data(), bytes->size()) != static_cast<long>(bytes->size())) {
    return Fail("send failed");
  }
  std::printf("sent raw length=%zu\n", bytes->size());
  return true;
}

// Datagrams with other ids are printed and dropped while it waits, so a later expect can't find
// them again. Expectations must therefore stand in the order in which the datagrams come.
bool Peer::Expect(std::istringstream& words) {
  std::string word;
  if (!(words >> word)) return Fail("expect takes an id");
  const auto id = Number(word);
  if (!id || *id > 255) return Fail("expect takes an id 0-255");
  std::optional<std::uint32_t> result;
  std::uint32_t within = 3000;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    const auto value = equals == std::string::npos ? std::nullopt : Number(word.substr(equals + 1));
    if (!value) return Fail("bad expect option: " + word);
    if (word.rfind("result=", 0) == 0) {
      result = *value;
    } else if (word.rfind("within=", 0) == 0) {
      within = *value;
    } else {
      return Fail("unknown expect option: " + word);
    }
  }
  if (!EnsureBound()) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(within);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Once the time is up nothing more is read, even if a datagram is waiting; "within=0"
    // therefore fails at once.
    const auto received = left.count() > 0 ? Next(static_cast<std::uint32_t>(left.count())) : std::nullopt;
    if (!received) {
      std::printf("failed: no %u\n", static_cast<unsigned>(*id));
      failed_ = true;
      return false;
    }
    Print(*received);
    // Byte 2 is compared as the id and byte 1 as the result. A datagram shorter than 3 bytes has
    // no id and is passed over.
    if (received->bytes.size() < 3 || received->bytes[2] != *id) continue;
    // The first datagram with the wanted id decides. A wrong result fails immediately and doesn't
    // wait for another one with the right result.
    if (result && received->bytes[1] != *result) {
      std::printf("failed: %u answered %u, not %u\n", static_cast<unsigned>(*id),
                  static_cast<unsigned>(received->bytes[1]), static_cast<unsigned>(*result));
      failed_ = true;
      return false;
    }
    return true;
  }
}

// Reads before it waits, so a datagram that is already there is returned at once. It waits a
// single time, and if the read after that also fails it returns nothing, possibly before waitMs is
// over; the callers treat that as the end of their wait.
std::optional<Received> Peer::Next(std::uint32_t waitMs) {
  Received received;
  // No UDP datagram over IPv4 is longer than 65507 bytes, so this buffer never cuts one short.
  received.bytes.resize(65536);
  if (socket_.Receive(received.bytes.data(), received.bytes.size(), received.info) != 0) {
    if (!socket_.WaitReadable(waitMs)) return std::nullopt;
    if (socket_.Receive(received.bytes.data(), received.bytes.size(), received.info) != 0) return std::nullopt;
  }
  received.bytes.resize(received.info.length);
  return received;
}

// Must cope with datagrams of any length, since Next passes on whatever arrives. A missing id or
// result is printed as 0, and the sender and kind are read only when a whole header is there.
void Peer::Print(const Received& received) const {
  const auto& b = received.bytes;
  const bool header = b.size() >= tg::kHeaderSize;
  std::printf("recv id=%u result=%u from=%s:%u to=%s length=%zu sender=%s kind=0x%02X\n",
              b.size() > 2 ? b[2] : 0u, b.size() > 1 ? b[1] : 0u, hx5::DottedIpv4(received.info.source).c_str(),
              static_cast<unsigned>(received.info.sourcePort), hx5::DottedIpv4(received.info.destination).c_str(),
              b.size(), header ? tg::ReadHeaderText(b.data(), tg::kSenderTextOffset).c_str() : "",
              header ? static_cast<unsigned>(tg::ReadU16(b.data(), tg::kSenderKindOffset)) : 0u);
  // Flushed per datagram, so that a program reading through a pipe sees each one while the script
  // is still running.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string inline_;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-e" && i + 1 < argc) {
      // Each -e adds one line, in the order given. The line break also makes the script non-empty
      // for -e "", so standard input is not read in that case either.
      inline_ += std::string(argv[++i]) + "\n";
    } else {
      std::fprintf(stderr, "usage: telegram-peer [-e LINE]... (script on standard input without -e)\n");
      return 2;
    }
  }
  // The result of Run isn't needed, because Status holds the outcome. An empty script ends with 0.
  Peer peer;
  if (!inline_.empty()) {
    std::istringstream script(inline_);
    peer.Run(script);
  } else {
    peer.Run(std::cin);
  }
  std::fflush(stdout);
  return peer.Status();
}
