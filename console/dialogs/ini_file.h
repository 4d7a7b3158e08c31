// CIniFile: one INI file and one section of it, read and written with the
// private-profile rules (names without case, defaults when the file or the
// value is missing, the file created on the first write).
#pragma once

#include <cstdint>
#include <string>

class CIniFile {
 public:
  // path: a native path; the section starts empty.
  explicit CIniFile(const char* path);

  // A null argument leaves the old value.
  void SetFileName(const char* path);
  void SetSection(const char* name);

  const std::string& FileName() const { return path_; }
  const std::string& Section() const { return section_; }

  // The value read as a decimal number; def when missing.
  int GetInt(const char* key, int def) const;
  // The value (or def) copied into buffer, cut to size - 1 bytes and
  // NUL-ended; the bytes copied, the NUL not counted.
  std::uint32_t GetString(const char* key, char* buffer, std::uint32_t size, const char* def) const;
  // The same, for values of at most 1,023 bytes.
  std::string GetString(const char* key, const char* def) const;
  // False when the file cannot be written.
  bool WriteString(const char* key, const char* value) const;

 private:
  std::string path_;
  std::string section_;
};
