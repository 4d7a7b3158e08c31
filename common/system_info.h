// What the programs know about their installation and host: the program
// folder, the UDP ports, host name and local addresses, the PC's identity,
// a few registry values, the OS text and the names of the two hidden IPC
// windows. Most values are read once and kept for the life of the process;
// values that fell back because a registry read failed are tried again on
// the next call. All texts are Shift-JIS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Program folder with its trailing separator ("/" when unknown).
std::string GetProgramFolder();

// The named services-file entry's UDP port, else def.
std::uint16_t CHx5mUdpServicePort(std::string_view name, std::uint16_t def);
// Telegram port: entry "HX5UM", default 3069 (kept once read).
std::uint16_t GetMemberUdpPort();

// Value of key in the member settings file, empty when absent.
std::string GetMemberConfigValue(std::string_view key);

// Host name (at most 64 bytes), else "localhost".
std::string GetLocalHostName();

// Local address list: up to 16 dotted addresses, non-loopback first;
// "127.0.0.1" alone when the host has no other.
inline constexpr int kMaxLocalAddresses = 16;
void BuildLocalAddressList();
void SetFirstLocalAddress(std::string_view address);
int GetLocalAddressCount();
std::string GetLocalAddress(int index);  // empty beyond the count

std::string GetConfiguredIpAddress();
std::string GetSetUpId();
bool IsIdentifiedByIpAddress();
std::string GetOwnIdText();
std::string GetOwnAddressText();

// Registry DWORD "Using Port"; 0xFFFF when it cannot be read.
std::uint32_t GetUsingPort();
// Registry "DisplayName" of the service key, default "HX5UC".
std::string GetServiceDisplayName();

std::string GetOsVersionText();
std::string GetOsShortName();
bool IsWindowsNtFamily();

const char* GetServiceWindowName();  // "HalvoNEX UPS Controller"
const char* GetMonitorWindowName();  // "HalvoNEX UPS Monitor"

// Forgets every kept value (tests that change root or folder).
void ResetSystemInfoCache();
