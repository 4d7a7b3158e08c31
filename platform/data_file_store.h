// The data-file store of the service's logs (priority, power and
// measurement logs): append records, read from a byte offset, delete.
// Paths may be written with backslashes as the callers form them from the
// program folder; existing files and folders are found without case.
// Every operation answers 0 on success, else one of the error codes below.
#pragma once

#include <cstdint>

namespace hx5 {

inline constexpr std::uint8_t kDataFileOk = 0;
inline constexpr std::uint8_t kDataFileNotFound = 2;      // the folder exists, the file does not
inline constexpr std::uint8_t kDataFilePathNotFound = 3;  // a folder of the path is missing
inline constexpr std::uint8_t kDataFileAccessDenied = 5;
inline constexpr std::uint8_t kDataFileFailed = 31;       // any other error of the system
inline constexpr std::uint8_t kDataFileBadArgument = 87;

// Where a position counts from.
inline constexpr int kFromStart = 0;
inline constexpr int kFromEnd = 2;

}  // namespace hx5

// Writes count items of size bytes from data. Only appending is offered
// (offset 0 from kFromEnd), which is all the logs do; a missing file is
// created, a missing folder gives kDataFilePathNotFound.
std::uint8_t D_cm_StoreFileData(const char* path, const void* data, long offset, int origin,
                                std::uint32_t count, std::uint32_t size);

// Reads up to count items of size bytes from the byte offset (kFromStart
// only) into buffer; *itemsRead (may be null) gets the number of whole items
// read, fewer at the end of the file. Callers of record files pass the
// record's byte offset (e.g. 4 + 48 x index after a 4-byte header).
std::uint8_t D_cm_GetFileData(const char* path, void* buffer, long offset, int origin,
                              std::uint32_t count, std::uint32_t size, std::uint32_t* itemsRead);

// Deletes the file; 0 means it is gone.
std::uint8_t D_cm_DeleteFile(const char* path);
