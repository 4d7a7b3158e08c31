/*
 * Turns telegrams and peer events into the bytes of log records, and turns those bytes back into
 * entries. On the way out a telegram becomes an image, the image goes through up to four Huffman
 * passes, and the five-byte record header is put in front. On the way in the header comes first,
 * its event selects the body layout, and a packed body is undone pass by pass in reverse order.
 * The reader has only the pass count and bit counts inside the record to go on, so the writing and
 * reading halves must change together.
 */
#include "common/iiflog/log_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/iiflog/huffman.h"
#include "common/telegram_header.h"
#include "platform/cp932.h"

namespace hx5::iiflog {

namespace {

namespace tg = hx5::telegram;

// The lowest byte goes first whatever the host's byte order: 1000 (0x3E8) becomes E8 03 00 00.
void PutI32(std::vector<std::uint8_t>& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// Needs four readable bytes, which the callers check beforehand. The top byte is made unsigned
// before the shift because 0x80 or more shifted by 24 does not fit a signed int.
std::int32_t GetI32(const std::uint8_t* bytes) {
  const std::uint32_t bits = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return static_cast<std::int32_t>(bits);
}

void PutRecordHeader(std::vector<std::uint8_t>& out, std::int32_t time, std::uint8_t event) {
  PutI32(out, time);
  out.push_back(event);
}

// Header texts are re-copied so that nothing after the NUL reaches the log.
void CopyHeaderText(std::uint8_t* to, const std::uint8_t* from) {
  const std::size_t length = cp932::FieldLength(reinterpret_cast<const char*>(from), tg::kTextSize);
  std::memcpy(to, from, length);
  std::memset(to + length, 0, tg::kTextSize - length);
}

// Bytes needed for a bit count.
std::size_t BytesOfBits(std::int32_t bits) { return (static_cast<std::size_t>(bits) + 7) / 8; }

// Leaves p on the first character it did not use, so the caller can look for the dot or the end
// there. part is written only on success.
bool ParseIpv4Part(const char*& p, std::uint8_t* part) {
  int value = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 3) {
    value = value * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  // A digit still waiting here is a fourth one, so 1234 fails just as 256 does; 007 passes as 7.
  if (digits == 0 || value > 255 || (*p >= '0' && *p <= '9')) return false;
  *part = static_cast<std::uint8_t>(value);
  return true;
}

ReadResult Truncated() { return {ReadStatus::kTruncated, 0, "record cut short by the end of the file"}; }
ReadResult Unreadable(const char* problem) { return {ReadStatus::kUnreadable, 0, problem}; }

}  // namespace

Ipv4Bytes ParseIpv4Text(const char* text) {
  const Ipv4Bytes none = {0xFF, 0xFF, 0xFF, 0xFF};
  if (text == nullptr) return none;
  Ipv4Bytes address{};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return none;
    if (!ParseIpv4Part(p, &address[i])) return none;
  }
  // Anything after the fourth part, even a space or a port, voids the whole address.
  return *p == '\0' ? address : none;
}

std::string Ipv4Text(const Ipv4Bytes& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
  return text;
}

std::size_t BuildIifLogMessageImage(const void* telegram, std::uint8_t* image, const char* peerAddress) {
  const auto* from = static_cast<const std::uint8_t*>(telegram);
  std::memcpy(image, from, tg::kHeaderSize);
  const std::size_t payload = std::min<std::size_t>(tg::ReadU16(from, tg::kPayloadLengthOffset), tg::kMaxPayload);
  // The image's own length field must match the payload copied below: an announced 5000 is stored
  // as 4012, and the image is then 4112 bytes, exactly kMaxImageSize.
  tg::WriteU16(image, tg::kPayloadLengthOffset, static_cast<std::uint16_t>(payload));
  CopyHeaderText(image + tg::kAddresseeTextOffset, from + tg::kAddresseeTextOffset);
  CopyHeaderText(image + tg::kSenderTextOffset, from + tg::kSenderTextOffset);

  auto* address = reinterpret_cast<char*>(image + kImageAddressOffset);
  // Cleared first so that a null peerAddress gives an empty text and not whatever the caller's
  // buffer held.
  std::memset(address, 0, kImageAddressSize);
  if (peerAddress != nullptr) {
    cp932::CopyToField(address, kImageAddressSize,
                       std::string_view(peerAddress, cp932::FieldLength(peerAddress, kImageAddressSize)));
  }
  std::memcpy(image + kImagePayloadOffset, from + tg::kPayloadOffset, payload);
  return payload + kImagePayloadOffset;
}

std::vector<std::uint8_t> PackIifLogImage(const std::uint8_t* image, std::size_t length) {
  std::uint8_t buffers[2][kPassBufferSize];
  std::int32_t bitCounts[kMaxPasses];
  const std::uint8_t* data = image;
  std::size_t dataLength = length;
  int passes = 0;
  while (passes < kMaxPasses) {
    // The buffers alternate so that a pass does not write over its own input: pass 0 reads the
    // image and fills buffer 0, pass 1 reads buffer 0 and fills buffer 1, pass 2 goes back to
    // buffer 0. A rejected pass has changed only the other buffer, so data still points at the
    // last good output.
    std::uint8_t* out = buffers[passes % 2];
    // The encoder expects zeroed output, and from the third pass on this buffer holds an older
    // pass's bytes.
    std::memset(out, 0, kPassBufferSize);
    // Gives -1 once more than 3648 bytes (4160 - 512) are complete; when that happens in the first
    // pass, the image is stored raw.
    const int bits = IifLogHuffmanEncode(out, kPassBufferSize, data, dataLength);
    // A pass that does not shrink the data is not kept (the same length
    // is); an empty output could not be told apart from damage.
    if (bits <= 0 || BytesOfBits(bits) > dataLength) break;
    // Kept in bits because the last byte may be partly filled: 801 bits take 101 bytes, 7 bits of
    // them padding.
    bitCounts[passes++] = bits;
    data = out;
    dataLength = BytesOfBits(bits);
  }

  std::vector<std::uint8_t> body;
  body.reserve(1 + 4 * kMaxPasses + 4 + dataLength);
  body.push_back(static_cast<std::uint8_t>(passes));
  // Without a pass, data still points at the image and its byte length takes the place of the bit
  // counts. Otherwise the counts go out in packing order, so the last one also gives the size of
  // the stored bytes.
  if (passes == 0) {
    PutI32(body, static_cast<std::int32_t>(length));
  } else {
    for (int i = 0; i < passes; ++i) PutI32(body, bitCounts[i]);
  }
  body.insert(body.end(), data, data + dataLength);
  return body;
}

std::vector<std::uint8_t> BuildTelegramRecord(std::int32_t time, const void* telegram, const char* peerAddress) {
  std::uint8_t image[kMaxImageSize];
  const std::size_t length = BuildIifLogMessageImage(telegram, image, peerAddress);
  const std::vector<std::uint8_t> body = PackIifLogImage(image, length);
  std::vector<std::uint8_t> record;
  record.reserve(kRecordHeaderSize + body.size());
  PutRecordHeader(record, time, kEventTelegram);
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

std::vector<std::uint8_t> BuildPeerEventRecord(std::int32_t time, std::uint8_t event, std::int32_t value,
                                               const char* address, const char* text) {
  // A null or malformed address does not stop the record; it is stored as FF FF FF FF.
  const Ipv4Bytes bytes = ParseIpv4Text(address);
  std::string_view kept;
  if (text != nullptr) {
    // One byte past the limit tells whether the cut splits a character.
    kept = std::string_view(text, strnlen(text, kMaxPeerText + 1));
    kept = kept.substr(0, cp932::CutLength(kept, kMaxPeerText));
  }
  std::vector<std::uint8_t> record;
  // Nine bytes are fixed: value 4, address 4, text length 1. The cut to 255 bytes is what lets the
  // length fit its single byte.
  record.reserve(kRecordHeaderSize + 9 + kept.size());
  PutRecordHeader(record, time, event);
  PutI32(record, value);
  record.insert(record.end(), bytes.begin(), bytes.end());
  record.push_back(static_cast<std::uint8_t>(kept.size()));
  record.insert(record.end(), kept.begin(), kept.end());
  return record;
}

// data is assigned only on success; a failure leaves it as it was.
ReadResult UnpackIifLogBody(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* data) {
  if (bytes.empty()) return Truncated();
  const int passes = bytes[0];
  if (passes > kMaxPasses) return Unreadable("pass count of 5 or more");

  if (passes == 0) {
    if (bytes.size() < 5) return Truncated();
    const std::int32_t length = GetI32(&bytes[1]);
    // The sign is tested first because a negative length would become a huge size in the
    // conversion.
    if (length < 0 || static_cast<std::size_t>(length) > kMaxImageSize) {
      return Unreadable("stored length outside 0 to 4112");
    }
    if (bytes.size() < 5 + static_cast<std::size_t>(length)) return Truncated();
    data->assign(bytes.begin() + 5, bytes.begin() + 5 + length);
    return {ReadStatus::kOk, 5 + static_cast<std::size_t>(length), nullptr};
  }

  // With two passes the counts fill bytes 1 to 8 and the packed data starts at byte 9.
  const std::size_t countsEnd = 1 + 4 * static_cast<std::size_t>(passes);
  if (bytes.size() < countsEnd) return Truncated();
  std::int32_t bitCounts[kMaxPasses];
  for (int i = 0; i < passes; ++i) {
    bitCounts[i] = GetI32(&bytes[1 + 4 * static_cast<std::size_t>(i)]);
    if (bitCounts[i] <= 0) return Unreadable("bit count of 0 or less");
    // No kept pass is longer than the image it came from, so 32896 bits (4112 bytes) are accepted
    // and 32897 are not.
    if (BytesOfBits(bitCounts[i]) > kMaxImageSize) return Unreadable("bit count needs more than 4112 bytes");
  }
  const std::size_t storedLength = BytesOfBits(bitCounts[passes - 1]);
  if (bytes.size() < countsEnd + storedLength) return Truncated();

  std::uint8_t buffers[2][kMaxImageSize];
  const std::uint8_t* input = &bytes[countsEnd];
  std::size_t inputLength = storedLength;
  for (int pass = passes - 1; pass >= 0; --pass) {
    // Cannot fail in the first round, where inputLength came from this same count. Later it
    // catches a count that asks for more than the previous round unpacked.
    if (BytesOfBits(bitCounts[pass]) > inputLength) return Unreadable("bit count needs more bytes than present");
    // Neighbouring passes differ in parity, so input and output do not share a buffer.
    std::uint8_t* out = buffers[pass % 2];
    const int produced = IifLogHuffmanDecode(out, kMaxImageSize, input, inputLength, bitCounts[pass]);
    if (produced < 0) return Unreadable("packed data cannot be unpacked");
    input = out;
    inputLength = static_cast<std::size_t>(produced);
  }
  data->assign(input, input + inputLength);
  return {ReadStatus::kOk, countsEnd + storedLength, nullptr};
}

// Leaves entry untouched when even the header is cut short. After later failures entry is already
// reset and partly filled, so its contents count only with kOk.
ReadResult ReadIifLogRecord(std::span<const std::uint8_t> bytes, IifLogEntry* entry) {
  if (bytes.size() < kRecordHeaderSize) return Truncated();
  *entry = IifLogEntry{};
  entry->time = GetI32(&bytes[0]);
  entry->event = bytes[4];
  const std::span<const std::uint8_t> body = bytes.subspan(kRecordHeaderSize);

  if (entry->event == kEventTelegram || entry->event == kEventCompactTelegram) {
    ReadResult result = UnpackIifLogBody(body, &entry->data);
    if (result.status != ReadStatus::kOk) return result;
    // FormatIifLogEntry reads header fields and subtracts the header size without checking again,
    // so shorter data must be stopped here.
    const std::size_t least = entry->event == kEventTelegram ? kImagePayloadOffset : kCompactHeaderSize;
    if (entry->data.size() < least) return Unreadable("unpacked telegram shorter than its header");
    // The unpacked body's size leaves out the record header, but the caller steps to the next
    // record by the whole size.
    result.size += kRecordHeaderSize;
    return result;
  }
  if (entry->event > kLastEvent) return Unreadable("event above 9");

  // Events 1-4 have no text length byte and take 5 + 8 = 13 bytes; event 7 with a ten-byte text
  // takes 5 + 9 + 10 = 24.
  const bool withText = entry->event > kEventTelegram;
  const std::size_t fixed = withText ? 9 : 8;  // value, address (and text length)
  if (body.size() < fixed) return Truncated();
  entry->value = GetI32(&body[0]);
  std::copy_n(&body[4], 4, entry->address.begin());
  std::size_t size = kRecordHeaderSize + fixed;
  if (withText) {
    const std::size_t textLength = body[8];
    if (body.size() < fixed + textLength) return Truncated();
    entry->text.assign(reinterpret_cast<const char*>(&body[9]), textLength);
    size += textLength;
  }
  return {ReadStatus::kOk, size, nullptr};
}

}  // namespace hx5::iiflog
