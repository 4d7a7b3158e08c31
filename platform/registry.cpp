/*
 * Reads and writes typed settings in an INI file, keeping no parsed copy between calls. A read
 * loads and parses the whole file into a Snapshot, then Lookup turns the raw text into a string or
 * a number and drops malformed entries. A write goes through Update, which takes a lock file,
 * reads the store again, applies a small change function to the document and rewrites the file
 * only if something changed. The state shared between calls is FirstReport's record of complaints
 * already logged.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/ini_document.h"
#include "platform/locations.h"

namespace hx5 {

namespace {

using Reporting = RegistryStore::Reporting;

constexpr std::string_view kDwordPrefix = "dword:";

// A stored value as text or number; malformed when "dword:" is not
// followed by exactly eight hex digits.
struct StoredValue {
  enum Type { kString, kDword, kMalformed } type;
  std::string text;
  std::uint32_t dword = 0;
};

// The prefix matches in any case, and text without it is a string as it stands. "dword:0000001F"
// gives the number 31; "dword:1F" is malformed, not a string.
StoredValue Interpret(std::string_view raw) {
  if (!cp932::StartsWithNoCase(raw, kDwordPrefix)) return {StoredValue::kString, std::string(raw)};
  std::string_view digits = raw.substr(kDwordPrefix.size());
  if (digits.size() != 8) return {StoredValue::kMalformed, {}};
  std::uint32_t number = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return {StoredValue::kMalformed, {}};
    // Each digit adds four bits, so the eight digits checked above fill the 32 bits and none is
    // shifted out.
    number = number << 4 | static_cast<std::uint32_t>(digit);
  }
  return {StoredValue::kDword, {}, number};
}

// Each complaint once per version of the file: programs read settings
// over and over, and one garbled line must not flood the log.
bool FirstReport(const std::string& path, std::size_t contentHash, int lineNumber) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::size_t, std::set<int>>> reported;
  std::lock_guard<std::mutex> lock(mutex);
  // A path seen for the first time gets an entry with no reported lines.
  auto& [hash, lines] = reported[path];
  // Other content means line numbers may point at other text, so the old reports no longer count.
  if (hash != contentHash) {
    hash = contentHash;
    lines.clear();
  }
  return lines.insert(lineNumber).second;
}

// The store as it is now. A missing file is an empty store.
struct Snapshot {
  bool readable = true;
  IniDocument document;
  std::size_t contentHash = 0;
};

Snapshot Read(const std::string& path, Reporting reporting) {
  Snapshot snapshot;
  std::string text;
  filestore::Status status = filestore::ReadAll(path, &text);
  // Still readable, so Update can start from an empty document and create the file.
  if (status == filestore::Status::kFileNotFound || status == filestore::Status::kPathNotFound) {
    return snapshot;
  }
  if (status != filestore::Status::kOk) {
    snapshot.readable = false;
    if (reporting == Reporting::kLogErrors) {
      DiagLogf(Severity::kError, "registry store %s cannot be read: %s", path.c_str(),
               filestore::StatusText(status));
    }
    return snapshot;
  }
  snapshot.document = IniDocument::Parse(text);
  snapshot.contentHash = std::hash<std::string>()(text);
  if (reporting == Reporting::kLogErrors) {
    for (const IniDocument::BadLine& bad : snapshot.document.badLines()) {
      if (FirstReport(path, snapshot.contentHash, bad.lineNumber)) {
        DiagLogf(Severity::kError, "registry store %s line %d ignored: %s", path.c_str(),
                 bad.lineNumber, bad.reason.c_str());
      }
    }
  }
  return snapshot;
}

// Gives the typed value, or nullopt for a missing or malformed one, so callers need not tell the
// two apart. The result holds its own copy of the text and may outlive the snapshot.
std::optional<StoredValue> Lookup(const Snapshot& snapshot, std::string_view key,
                                  std::string_view name, const std::string& path,
                                  Reporting reporting) {
  std::optional<std::string> raw = snapshot.document.Get(key, name);
  if (!raw) return std::nullopt;
  StoredValue value = Interpret(*raw);
  if (value.type == StoredValue::kMalformed) {
    int line = snapshot.document.LineNumber(key, name);
    if (reporting == Reporting::kLogErrors && FirstReport(path, snapshot.contentHash, line)) {
      DiagLogf(Severity::kError, "registry store %s line %d ignored: bad dword value", path.c_str(),
               line);
    }
    return std::nullopt;
  }
  return value;
}

// Holds an exclusive flock on the given file, created if need be, and waits without limit for it.
// Closing the descriptor releases the lock; the file itself stays. Each instance opens the file
// anew, so two threads of one process exclude each other just as two processes do.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    do {
      fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return;
    int result;
    do {
      result = flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    // On failure errno is still that of open or flock; Update reports it right after construction.
    locked_ = result == 0;
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

enum class Change { kUnchanged, kChanged, kRefused };

// Read, change and rewrite under the store's lock, so that concurrent
// writers never drop each other's values.
bool Update(const std::string& path, Reporting reporting, const char* what,
            const std::function<Change(IniDocument&)>& change) {
  auto fail = [&](const char* why) {
    if (reporting == Reporting::kLogErrors) {
      DiagLogf(Severity::kError, "registry store %s: cannot %s: %s", path.c_str(), what, why);
    }
    return false;
  };

  // A store directly under "/" or a path without a slash has no folder to create.
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) {
    return fail(std::strerror(errno));
  }
  // The lock sits on a file of its own because a rewrite replaces the store: a lock on the store
  // would stay with the replaced file, and the next writer would lock the new one.
  FileLock lock(path + ".lock");
  if (!lock.locked()) return fail(std::strerror(errno));

  // Read only once the lock is held; an earlier snapshot could miss another writer's values and
  // the rewrite would then drop them.
  Snapshot snapshot = Read(path, reporting);
  // Going on with the empty document of a failed read would overwrite the existing store.
  if (!snapshot.readable) return fail("the store cannot be read");
  switch (change(snapshot.document)) {
    case Change::kUnchanged: return true;
    case Change::kRefused: return fail("the text cannot be stored");
    case Change::kChanged: break;
  }
  std::string text = snapshot.document.Text();
  filestore::Status status = filestore::Rewrite(path, text.data(), text.size());
  if (status != filestore::Status::kOk) return fail(filestore::StatusText(status));
  return true;
}

// Compares the raw text, so storing the same value again causes no rewrite. A missing value is
// nullopt and equals no text, not even an empty one, so it is still set.
Change SetText(IniDocument& document, std::string_view key, std::string_view name,
               std::string_view text) {
  if (document.Get(key, name) == std::string(text)) return Change::kUnchanged;
  return document.Set(key, name, text) ? Change::kChanged : Change::kRefused;
}

}  // namespace

RegistryStore::RegistryStore(Reporting reporting) : RegistryStore(DefaultPath(), reporting) {}

RegistryStore::RegistryStore(std::string path, Reporting reporting)
    : path_(std::move(path)), reporting_(reporting) {}

std::string RegistryStore::DefaultPath() { return RootPath("etc/halvo-nex/registry.ini"); }

std::optional<std::string> RegistryStore::GetString(std::string_view key, std::string_view name) const {
  // The temporary snapshot lives until the end of this statement, long enough for Lookup to copy
  // the value out.
  std::optional<StoredValue> value = Lookup(Read(path_, reporting_), key, name, path_, reporting_);
  if (!value || value->type != StoredValue::kString) return std::nullopt;
  return value->text;
}

std::optional<std::uint32_t> RegistryStore::GetDword(std::string_view key, std::string_view name) const {
  std::optional<StoredValue> value = Lookup(Read(path_, reporting_), key, name, path_, reporting_);
  if (!value || value->type != StoredValue::kDword) return std::nullopt;
  return value->dword;
}

std::vector<std::string> RegistryStore::ValueNames(std::string_view key) const {
  Snapshot snapshot = Read(path_, reporting_);
  std::vector<std::string> names;
  for (std::string& name : snapshot.document.ValueNames(key)) {
    // Lookup filters out malformed values, so a name listed here can be read by one of the two
    // getters. It must run before the name is moved away.
    if (Lookup(snapshot, key, name, path_, reporting_)) names.push_back(std::move(name));
  }
  return names;
}

bool RegistryStore::SetString(std::string_view key, std::string_view name, std::string_view value) {
  // Such a text would read back as a number, or as a malformed one.
  if (cp932::StartsWithNoCase(value, kDwordPrefix)) {
    if (reporting_ == Reporting::kLogErrors) {
      DiagLogf(Severity::kError, "registry store %s: text starting with \"dword:\" refused",
               path_.c_str());
    }
    return false;
  }
  return Update(path_, reporting_, "set a value", [&](IniDocument& document) {
    return SetText(document, key, name, value);
  });
}

bool RegistryStore::SetDword(std::string_view key, std::string_view name, std::uint32_t value) {
  char text[32];
  // Padding to eight digits is what Interpret demands on reading: 31 is stored as
  // "dword:0000001F".
  std::snprintf(text, sizeof text, "dword:%08X", static_cast<unsigned>(value));
  return Update(path_, reporting_, "set a value", [&](IniDocument& document) {
    return SetText(document, key, name, text);
  });
}

bool RegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  return Update(path_, reporting_, "delete a value", [&](IniDocument& document) {
    // A value that is not there counts as deleted: the call succeeds without rewriting the store.
    return document.Remove(key, name) ? Change::kChanged : Change::kUnchanged;
  });
}

bool RegistryStore::DeleteKey(std::string_view key) {
  return Update(path_, reporting_, "delete a key", [&](IniDocument& document) {
    return document.RemoveSection(key) ? Change::kChanged : Change::kUnchanged;
  });
}

}  // namespace hx5
