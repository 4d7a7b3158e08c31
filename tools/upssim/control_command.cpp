/*
 * Turns one line of text into a change of the simulated UPS's state or of the faults it plays.
 * ApplyControl splits the line at white space, picks a branch by the first word and returns an
 * empty string or a message. The small parsers report failure by returning false, and the branches
 * check their arguments before they store anything in the model. A new command should keep that
 * order, so that a rejected line leaves the UPS as it was.
 */
#include "tools/upssim/control_command.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace upssim {

namespace {

// Base 0 takes decimal, 0x hex and, with a leading zero, octal: 010 is 8. The minus sign is
// refused by hand because strtoul would wrap a negative number into a positive one. A number too
// large for the type comes back as the maximum and fails the limit test. *value is written only on
// success.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || text[0] == '-' || parsed > max) return false;
  *value = parsed;
  return true;
}

bool ParseDecimal(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // strtod also accepts inf and nan, and turns 1e999 into infinity; the finite test refuses all
  // three.
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

bool ParseByte(const std::string& text, std::uint8_t* value) {
  unsigned long parsed;
  if (!ParseNumber(text, 0xFF, &parsed)) return false;
  *value = static_cast<std::uint8_t>(parsed);
  return true;
}

// Words need exactly two characters, so 0A gives 10 while A fails. No words at all is a success
// with an empty list. On failure out may hold the bytes read so far, so callers pass a scratch
// list.
bool ParseHexBytes(const std::vector<std::string>& words, std::size_t from, Bytes* out) {
  out->clear();
  for (std::size_t i = from; i < words.size(); ++i) {
    unsigned long value;
    if (words[i].size() != 2 || !ParseNumber("0x" + words[i], 0xFF, &value)) return false;
    out->push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

bool ParseSwitch(const std::string& text, bool* on) {
  if (text == "on") *on = true;
  else if (text == "off") *on = false;
  else return false;
  return true;
}

// A count of answers to spoil: the word when given, else one.
bool ParseCount(const std::vector<std::string>& words, int* count) {
  // The command byte is word 1 and the count word 2; a count of 0 is accepted.
  unsigned long value = 1;
  if (words.size() > 2 && !ParseNumber(words[2], 1000, &value)) return false;
  *count = static_cast<int>(value);
  return true;
}

}  // namespace

std::string ApplyControl(UpsModel& ups, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return "empty command";
  const std::string& verb = words[0];
  // A missing argument reads as an empty string, which the number, byte and switch parsers refuse,
  // so branches need no length check for required words.
  const auto arg = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
  UpsState& state = ups.state;
  Faults& faults = ups.faults;
  unsigned long number = 0;
  unsigned long value = 0;
  std::uint8_t command = 0;
  std::uint8_t byte = 0;
  Bytes bytes;
  bool on = false;

  if (verb == "alarm") {
    if (!ParseNumber(arg(1), 255, &number) || !ParseSwitch(arg(2), &on)) return "alarm N on|off";
    if (on) state.activeAlarms.insert(static_cast<int>(number));
    else state.activeAlarms.erase(static_cast<int>(number));
  } else if (verb == "meter") {
    double reading = 0;
    if (!ParseNumber(arg(1), 99, &number) || number == 0 || !ParseDecimal(arg(2), &reading))
      return "meter N VALUE";
    state.meters[static_cast<int>(number)] = reading;
  } else if (verb == "metermap") {
    // How meter N goes on the line (a reader learns it from the next
    // identification); 0 takes it off. The map grows to reach N.
    if (!ParseNumber(arg(1), 99, &number) || number == 0 || !ParseByte(arg(2), &byte) || words.size() != 3)
      return "metermap N BYTE";
    // Meters count from 1 and the map from 0. With three entries, metermap 5 0x21 grows it to
    // five, leaves meter 4 at 0 and puts 0x21 at index 4.
    if (state.meterMap.size() < number) state.meterMap.resize(number, 0);
    state.meterMap[number - 1] = byte;
  } else if (verb == "outlet") {
    if (!ParseByte(arg(1), &command) || !ParseByte(arg(2), &byte)) return "outlet N STATE";
    bool found = false;
    // There is no early exit, so entries sharing the number all take the new state.
    for (Outlet& outlet : state.outlets) {
      if (outlet.number != command) continue;
      outlet.state = byte;
      found = true;
    }
    // An unknown number becomes a new outlet, its last two fields zero.
    if (!found) state.outlets.push_back({command, byte, 0, 0});
  } else if (verb == "battery" || verb == "status" || verb == "commands") {
    // The bytes replace the old list whole; a bare verb empties it.
    if (!ParseHexBytes(words, 1, &bytes)) return verb + " HEX...";
    (verb == "battery" ? state.battery : verb == "status" ? state.status : state.commands) = bytes;
  } else if (verb == "limits") {
    if (!ParseNumber(arg(1), 255, &number) || !ParseHexBytes(words, 2, &bytes))
      return "limits OFFSET HEX...";
    // Unlike the lists above, limits is patched in place. With three bytes stored, limits 4 0A 0B
    // grows it to six, leaves index 3 zero and fills 4 and 5.
    if (state.limits.size() < number + bytes.size()) state.limits.resize(number + bytes.size(), 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) state.limits[number + i] = bytes[i];
  } else if (verb == "model") {
    // The text is cut from the raw line, not the words, so spaces inside the name survive. Only
    // white space can precede the verb, so find hits the verb itself, and 5 is its length. With
    // nothing after it the name becomes empty.
    const std::size_t at = line.find("model") + 5;
    const std::size_t start = line.find_first_not_of(' ', at);
    state.model = start == std::string::npos ? std::string() : line.substr(start);
  } else if (verb == "rating") {
    if (!ParseByte(arg(1), &byte)) return "rating CODE [VALUE]";
    // The optional value is checked before the code is stored; when it is absent the old rating
    // stays.
    if (words.size() > 2 && !ParseNumber(arg(2), 0xFFFF, &value)) return "rating CODE [VALUE]";
    state.ratingCode = byte;
    if (words.size() > 2) state.rating = static_cast<std::uint16_t>(value);
  } else if (verb == "modelvalue") {
    if (!ParseNumber(arg(1), 0xFFFF, &number)) return "modelvalue N";
    state.modelValue = static_cast<std::uint16_t>(number);
  } else if (verb == "offer") {
    // Collected apart, so a bad rate halfway leaves the former offer whole. No rates at all gives
    // an empty offer.
    std::vector<std::uint16_t> rates;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!ParseNumber(words[i], 0xFFFF, &number)) return "offer RATE...";
      rates.push_back(static_cast<std::uint16_t>(number));
    }
    state.offeredRates = rates;
  } else if (verb == "blocksize") {
    if (!ParseNumber(arg(1), hx5::xcp::kMaxBlockData, &number) || number == 0) return "blocksize 1-121";
    faults.blockSize = number;
  } else if (verb == "refuse") {
    // The status used when the command names none.
    byte = 0x33;
    if (!ParseByte(arg(1), &command) || (words.size() > 2 && !ParseByte(arg(2), &byte)))
      return "refuse CMD [STATUS]";
    faults.refuse[command] = byte;
  } else if (verb == "accept") {
    if (!ParseByte(arg(1), &command)) return "accept CMD";
    faults.refuse.erase(command);
  } else if (verb == "silent") {
    // The word all skips the byte parser and sets a separate flag, so silent all off leaves
    // commands silenced one by one as they are.
    const bool all = arg(1) == "all";
    if ((!all && !ParseByte(arg(1), &command)) || !ParseSwitch(arg(2), &on))
      return "silent CMD|all on|off";
    if (all) faults.silentAll = on;
    else if (on) faults.silent.insert(command);
    else faults.silent.erase(command);
  } else if (verb == "wrongtype") {
    if (!ParseByte(arg(1), &command)) return "wrongtype CMD TYPE|off";
    // Tested before the byte parser, which would refuse the word off.
    if (arg(2) == "off") faults.wrongType.erase(command);
    else if (ParseByte(arg(2), &byte)) faults.wrongType[command] = byte;
    else return "wrongtype CMD TYPE|off";
  } else if (verb == "badchecksum" || verb == "repeatblock") {
    int count = 0;
    if (!ParseByte(arg(1), &command) || !ParseCount(words, &count)) return verb + " CMD [N]";
    (verb == "badchecksum" ? faults.badChecksum : faults.repeatBlock)[command] = count;
  } else if (verb == "stray") {
    // With no bytes given, this stores an empty list and so clears earlier stray bytes.
    if (!ParseHexBytes(words, 1, &bytes)) return "stray [HEX...]";
    faults.stray = bytes;
  } else {
    return "unknown command \"" + verb + "\"";
  }
  return std::string();
}

}  // namespace upssim
