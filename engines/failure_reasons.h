#pragma once
#include <string>

#include "engines/vo_archive_handler.h"

// The short reasons engines give with a failure (vo_archive_handler::set_failure). Each is a fixed
// English text the application can translate; a reason may go on with ": " and a detail that
// stays as it is (a method's name, the library's own words).
namespace vortel::reason {

inline constexpr const char* kWrongPassword = "Wrong password";
inline constexpr const char* kNoPassword = "No password given";
inline constexpr const char* kUnsupportedMethod = "Unsupported compression method";
inline constexpr const char* kUnsupportedEncryption = "Unsupported encryption";
inline constexpr const char* kDamaged = "The archive is damaged";
inline constexpr const char* kMissingPart = "A part of the split archive is missing";
inline constexpr const char* kNotAnArchive = "Not an archive this engine reads";
inline constexpr const char* kNoSuchMember = "No such item in the archive";
inline constexpr const char* kPathOutside = "Path leads outside the destination folder";
inline constexpr const char* kLinkOutside = "Link leads outside the destination folder";
inline constexpr const char* kSpecialFile = "Devices, FIFOs and sockets are not extracted";
inline constexpr const char* kLinkedFileMissing = "The file it links to was not extracted";
inline constexpr const char* kDictionaryTooLarge = "Dictionary larger than 1 GiB";
inline constexpr const char* kTooLarge = "Refused as too large";
inline constexpr const char* kCancelled = "Cancelled";
inline constexpr const char* kArchiveChanged = "The archive was changed or replaced since it was opened";

// The kind's name as written in code ("wrong_password"), for machine-readable reports.
const char* kind_name(vo_failure_kind kind);

// errno's text, in English whatever the locale ("Permission denied").
std::string from_errno(int error);
// `text` followed by ": " and `detail`, or `text` alone when the detail is empty.
std::string with_detail(const char* text, const std::string& detail);

}  // namespace vortel::reason
