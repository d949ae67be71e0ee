/*
 * Maps each ErrorCode to the English phrase that leads every ZipError message, and builds that
 * message from the phrase and an optional detail.
 */
#include "kits/zip/zip_error.h"

namespace vortel::zip {

const char* describe(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNotAnArchive: return "not a ZIP archive";
    case ErrorCode::kTruncated: return "the archive is truncated";
    case ErrorCode::kIo: return "input/output error";
    case ErrorCode::kMissingVolume: return "a volume of the split archive is missing";
    case ErrorCode::kBadData: return "the member's data is damaged";
    case ErrorCode::kCrcMismatch: return "CRC-32 mismatch";
    case ErrorCode::kUnsupportedMethod: return "unsupported compression method";
    case ErrorCode::kUnsupportedEncryption: return "unsupported encryption";
    case ErrorCode::kAborted: return "cancelled";
    case ErrorCode::kNoSuchMember: return "no such member";
    case ErrorCode::kReadOnly: return "the archive cannot be changed";
    case ErrorCode::kInvalidArgument: return "invalid argument";
    case ErrorCode::kAuthenticationFailed: return "authentication of the encrypted data failed";
    case ErrorCode::kOverlappingMembers: return "members overlap (possible ZIP bomb)";
    case ErrorCode::kArchiveChanged: return "the archive was changed since it was read";
    case ErrorCode::kWrongPassword: return "wrong password";
  }
  // Reached only for a value that is no enumerator, such as ErrorCode(13), because kWrongPassword
  // is 213 and 13 is skipped.
  return "unknown error";
}

// An empty detail gives the phrase alone; otherwise the detail follows a colon, so kIo with "disk
// full" reads "input/output error: disk full". os_error never enters the text.
ZipError::ZipError(ErrorCode code, const std::string& detail, int os_error)
    : std::runtime_error(detail.empty() ? describe(code) : std::string(describe(code)) + ": " + detail),
      code_(code),
      os_error_(os_error) {}

}  // namespace vortel::zip
