/*
 * Passes each read and write to the hx5 private-profile functions together with the path and
 * section held here. The section starts empty, so SetSection has to come before calls meant for a
 * named one.
 */
#include "console/dialogs/ini_file.h"

#include "platform/private_profile.h"

namespace {
constexpr std::uint32_t kValueBuffer = 1024;
}  // namespace

CIniFile::CIniFile(const char* path) { SetFileName(path); }

void CIniFile::SetFileName(const char* path) {
  // From the constructor, a null path therefore leaves path_ empty.
  if (path != nullptr) path_ = path;
}

void CIniFile::SetSection(const char* name) {
  if (name != nullptr) section_ = name;
}

int CIniFile::GetInt(const char* key, int def) const {
  return static_cast<int>(hx5::GetPrivateProfileInt(section_.c_str(), key, def, path_));
}

std::uint32_t CIniFile::GetString(const char* key, char* buffer, std::uint32_t size, const char* def) const {
  return hx5::GetPrivateProfileString(section_.c_str(), key, def, buffer, size, path_);
}

std::string CIniFile::GetString(const char* key, const char* def) const {
  char buffer[kValueBuffer];
  // The returned length leaves out the NUL, so the string is built without scanning for it.
  const std::uint32_t length = GetString(key, buffer, sizeof buffer, def);
  return std::string(buffer, length);
}

bool CIniFile::WriteString(const char* key, const char* value) const {
  return hx5::WritePrivateProfileString(section_.c_str(), key, value, path_);
}
