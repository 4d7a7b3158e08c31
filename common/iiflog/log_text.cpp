/*
 * Writes the binary log generations out as readable text files. Converting a generation loads its
 * whole file into memory and then goes record by record: parse, format into one string, write,
 * step on by the parsed size. The first record that cannot be read ends that generation, and the
 * lines already produced are kept. Formatting relies on the length checks made while parsing. Both
 * telegram forms end in the same printing routine, the older one after being rebuilt as a current
 * header.
 */
#include "common/iiflog/log_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "common/iiflog/log_files.h"
#include "common/telegram_header.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"

namespace hx5::iiflog {

namespace {

namespace tg = hx5::telegram;

constexpr std::size_t kDumpBytesPerLine = 16;
constexpr std::size_t kDumpGroup = 8;

// Formats twice: once to learn the length, once into the string itself, so no text is cut to a
// fixed buffer. Arguments must not point into out, because growing it can move its buffer before
// they are read the second time. The attribute lets the compiler check the arguments against the
// format.
void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call uses up args, so the second call needs its own copy, taken beforehand.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const std::size_t at = out.size();
    // One byte more than the text, for the NUL that vsnprintf writes; the last resize drops it
    // again.
    out.resize(at + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(length) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(length));
  }
  va_end(again);
}

// Shows the time in the machine's zone. localtime_r need not look at the zone setting itself,
// which is why ConvertIifLogToText calls tzset before the first record.
std::string LocalTimeText(std::int32_t time) {
  const std::time_t when = time;
  std::tm local;
  char text[32];
  if (localtime_r(&when, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local) == 0) {
    return "0000/00/00 00:00:00";  // a time the system cannot show
  }
  return text;
}

// A fixed text field of a header, up to its NUL.
std::string FieldText(const std::uint8_t* field, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, cp932::FieldLength(text, size));
}

// Compares ranges directly so that the locale has no say. Punctuation and bytes from 0x80 up
// become dots, so double-byte text is not readable in this column.
char DumpCharacter(std::uint8_t byte) {
  const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '_' || byte == ' ';
  return plain ? static_cast<char>(byte) : '.';
}

// 16 bytes a line: offset, hex with "- " after the eighth, characters;
// a short last line keeps the columns.
void AppendDump(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t offset = 0; offset < bytes.size(); offset += kDumpBytesPerLine) {
    // For 20 bytes the second line starts at offset 00000010 with a count of 4. Empty input gives
    // no line at all.
    const std::size_t count = std::min(kDumpBytesPerLine, bytes.size() - offset);
    Appendf(out, "    %08zX  ", offset);
    for (std::size_t i = 0; i < kDumpBytesPerLine; ++i) {
      if (i < count) {
        Appendf(out, "%02X ", bytes[offset + i]);
      } else {
        // As wide as one hex pair with its space, so the character column stays in place.
        out += "   ";
      }
      // A line of exactly eight bytes still gets the dash; a shorter one gets blanks of the same
      // width.
      if (i == kDumpGroup - 1) out += count >= kDumpGroup ? "- " : "  ";
    }
    for (std::size_t i = 0; i < kDumpBytesPerLine; ++i) {
      out += i < count ? DumpCharacter(bytes[offset + i]) : ' ';
    }
    out += "\r\n";
  }
}

// The header lines and the payload dump of a telegram image.
void AppendTelegram(std::string& out, const std::uint8_t* image, std::span<const std::uint8_t> payload) {
  // Reads only the header and address part of image; the payload comes separately, so a caller may
  // pass an image that ends at byte 100. The temporary strings behind the c_str() calls live until
  // the call returns.
  Appendf(out, "%s(%s) ERRCODE=0x%02X ------->%s[%s](%s)  MSG=%d  V=%d\r\n",
          FieldText(image + tg::kSenderTextOffset, tg::kTextSize).c_str(),
          NodeKindName(tg::ReadU16(image, tg::kSenderKindOffset)).c_str(), image[tg::kResultOffset],
          FieldText(image + tg::kAddresseeTextOffset, tg::kTextSize).c_str(),
          FieldText(image + kImageAddressOffset, kImageAddressSize).c_str(),
          NodeKindName(tg::ReadU16(image, tg::kAddresseeKindOffset)).c_str(), image[tg::kIdOffset],
          image[tg::kVersionOffset]);
  // DataSize is the number in the header, not the number of bytes dumped, so the two can differ
  // for a record that holds less than it announces.
  Appendf(out, "  DataSize=%d  分割No=%d  Start=%d  End=%d  ID=%d\r\n",
          tg::ReadU16(image, tg::kPayloadLengthOffset), tg::ReadU16(image, tg::kPieceNumberOffset),
          tg::ReadU16(image, tg::kStartOffset), tg::ReadU16(image, tg::kEndOffset),
          tg::ReadU16(image, tg::kListIdOffset));
  AppendDump(out, payload);
  out += "\r\n";
}

// The older compact header shown as an image header: addresses as the
// texts, no peer address, V 0. Bytes after it are its payload.
void AppendCompactTelegram(std::string& out, const std::vector<std::uint8_t>& data) {
  // The zeros matter: they end the address texts copied in below without a NUL, and leave the peer
  // address empty and the version 0.
  std::uint8_t image[kImagePayloadOffset] = {};
  image[tg::kMarkerOffset] = tg::kMarker;
  image[tg::kResultOffset] = data[8];
  image[tg::kIdOffset] = data[9];
  const auto addressText = [&](std::size_t at, std::size_t to) {
    const std::string text = Ipv4Text({data[at], data[at + 1], data[at + 2], data[at + 3]});
    std::memcpy(image + to, text.data(), text.size());
  };
  addressText(0, tg::kAddresseeTextOffset);
  addressText(4, tg::kSenderTextOffset);
  // The order is that of the stored 16-bit values, from byte 10 for the addressee kind to byte 22
  // for the payload length, which ends the 24-byte header. Reordering this list would put values
  // into the wrong fields.
  const std::size_t fields[] = {tg::kAddresseeKindOffset, tg::kSenderKindOffset, tg::kListIdOffset,
                                tg::kStartOffset,         tg::kEndOffset,        tg::kPieceNumberOffset,
                                tg::kPayloadLengthOffset};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    tg::WriteU16(image, fields[i], tg::ReadU16(data.data(), 10 + 2 * i));
  }
  // Needs at least 24 bytes of data, which ReadIifLogRecord has checked. The stored payload length
  // is only shown; it does not limit what is dumped.
  const std::span<const std::uint8_t> rest(data.data() + kCompactHeaderSize, data.size() - kCompactHeaderSize);
  AppendTelegram(out, image, rest.first(std::min(rest.size(), tg::kMaxPayload)));
}

// The remainder folds the older events 1-4 onto 6-9: 2 and 7 both give 2. Events 0 and 5 would
// fall into the default, but FormatIifLogEntry handles them before it comes here.
const char* PeerEventName(std::uint8_t event) {
  switch (event % 5) {
    case 1: return "相手ノード起動";
    case 2: return "相手ノード終了";
    case 3: return "通信異常発生";
    default: return "通信異常復旧";
  }
}

}  // namespace

std::string NodeKindName(std::int32_t kind) {
  const char* name = kind >= 0 && kind <= 0xFFFF ? tg::NodeKindShortName(static_cast<std::uint16_t>(kind)) : nullptr;
  if (name != nullptr) return name;
  char text[32];
  std::snprintf(text, sizeof text, "??? %d", kind);
  return text;
}

// Expects an entry that ReadIifLogRecord returned with kOk; a default IifLogEntry has event 0 but
// no data for the header reads.
std::string FormatIifLogEntry(const IifLogEntry& entry) {
  std::string out;
  const std::string time = LocalTimeText(entry.time);
  if (entry.event == kEventTelegram) {
    Appendf(out, "[%s] HX5電文\r\n", time.c_str());
    // Never more than the image holds, whatever its header claims.
    const std::size_t announced = tg::ReadU16(entry.data.data(), tg::kPayloadLengthOffset);
    // With 300 bytes of data 200 are present, so a header announcing 500 still gets a dump of 200.
    // Data under 100 bytes would make this subtraction wrap around.
    const std::size_t present = entry.data.size() - kImagePayloadOffset;
    AppendTelegram(out, entry.data.data(),
                   {entry.data.data() + kImagePayloadOffset, std::min({announced, present, tg::kMaxPayload})});
  } else if (entry.event == kEventCompactTelegram) {
    Appendf(out, "[%s] HX5電文\r\n", time.c_str());
    AppendCompactTelegram(out, entry.data);
  } else {
    // Printed as C text: a stored NUL ends it.
    const std::string text(entry.text.c_str());
    Appendf(out, "[%s] %s 発生ノード=%s(%s)[ID=%s]\r\n\r\n", time.c_str(), PeerEventName(entry.event),
            NodeKindName(entry.value).c_str(), Ipv4Text(entry.address).c_str(), text.c_str());
  }
  return out;
}

// Returns true only when every record was converted and the text file closed without error. An
// unknown node kind or a generation outside the set gives false without a log entry.
bool ConvertIifLogToText(int nodeKind, int generation) {
  const IifLogFileSet* set = FileSetOf(nodeKind);
  if (set == nullptr || generation < 1 || generation > set->generations) return false;
  const std::string logPath = IifLogPath(*set, generation);
  std::string log;
  const filestore::Status readStatus = filestore::ReadAll(logPath, &log);
  // A generation that has not been written yet is normal, so it is not logged, and no empty text
  // file is left behind.
  if (readStatus == filestore::Status::kFileNotFound || readStatus == filestore::Status::kPathNotFound) {
    return false;
  }
  if (readStatus != filestore::Status::kOk) {
    DiagLogf(Severity::kError, "communication-event log %s cannot be read: %s", logPath.c_str(),
             filestore::StatusText(readStatus));
    return false;
  }

  const std::string textPath = IifLogTextPath(*set, generation);
  // Replaces the text of an earlier conversion. Binary mode keeps the "\r\n" of the formatted
  // lines as it is.
  std::FILE* text = std::fopen(textPath.c_str(), "wb");
  if (text == nullptr) {
    DiagLogf(Severity::kError, "communication-event log text %s cannot be created: %s", textPath.c_str(),
             std::strerror(errno));
    return false;
  }

  tzset();  // the zone may have changed since the last conversion
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(log.data()), log.size());
  bool complete = true;
  std::size_t offset = 0;
  IifLogEntry entry;
  while (offset < bytes.size()) {
    const ReadResult read = ReadIifLogRecord(bytes.subspan(offset), &entry);
    // Records have no separator or overall length, so the start of the next one cannot be found
    // after a bad one.
    if (read.status != ReadStatus::kOk) {
      DiagLogf(Severity::kError, "communication-event log %s: record at byte %zu: %s; text conversion stopped",
               logPath.c_str(), offset, read.problem);
      complete = false;
      break;
    }
    const std::string lines = FormatIifLogEntry(entry);
    if (std::fwrite(lines.data(), 1, lines.size(), text) != lines.size()) {
      DiagLogf(Severity::kError, "communication-event log text %s cannot be written: %s", textPath.c_str(),
               std::strerror(errno));
      complete = false;
      break;
    }
    offset += read.size;
  }
  // Buffered output may fail only when it is flushed here. fclose stands first in the condition so
  // that the file is closed in either case; complete then keeps an earlier failure from being
  // logged twice.
  if (std::fclose(text) != 0 && complete) {
    DiagLogf(Severity::kError, "communication-event log text %s cannot be written: %s", textPath.c_str(),
             std::strerror(errno));
    complete = false;
  }
  return complete;
}

// Results are ignored so that a missing or damaged generation does not keep the others from being
// converted.
void ConvertAllIifLogsToText() {
  // The member service is left out because it shares the controller service's set. The three kinds
  // listed all have a set, so the pointer used below is not null; together they make 2 + 2 + 10 =
  // 14 generations.
  for (const int nodeKind : {tg::kNodeKindControllerService, tg::kNodeKindOtherMonitor, tg::kNodeKindDomainMonitor}) {
    for (int generation = 1; generation <= FileSetOf(nodeKind)->generations; ++generation) {
      ConvertIifLogToText(nodeKind, generation);
    }
  }
}

}  // namespace hx5::iiflog
