#pragma once
#include <stdexcept>
#include <string>

namespace vortel::zip {

// Why a kit operation failed. The kit throws ZipError; callers that need a number (the engine's
// last error) use the code. A wrong password has its own code so that a caller can ask again.
enum class ErrorCode : int {
  kNotAnArchive = 1,      // no end record where it must be, or records that contradict each other
  kTruncated = 2,         // data ends before a record or a member does
  kIo = 3,                // a read, write or rename failed
  kMissingVolume = 4,     // a volume of a split set cannot be opened
  kBadData = 5,           // compressed or encrypted data is malformed
  kCrcMismatch = 6,       // extracted data does not match its CRC-32 or size
  kUnsupportedMethod = 7, // compression method we do not decode
  kUnsupportedEncryption = 8,
  kAborted = 9,           // a progress callback asked to stop
  kNoSuchMember = 10,
  kReadOnly = 11,         // the archive cannot be changed (split sets, files we may not write)
  kInvalidArgument = 12,
  kAuthenticationFailed = 14,  // AES data fails its HMAC: changed after encryption
  kOverlappingMembers = 15,    // members share stored bytes, as ZIP bombs do: nothing is read
  kArchiveChanged = 16,        // another program replaced or changed the archive since it was read
  kWrongPassword = 213,
};

const char* describe(ErrorCode code);

class ZipError : public std::runtime_error {
 public:
  // `os_error`: the errno behind a kIo failure, so that callers can name it ("File too large");
  // 0 when there is none.
  explicit ZipError(ErrorCode code, const std::string& detail = {}, int os_error = 0);
  ErrorCode code() const { return code_; }
  int os_error() const { return os_error_; }

 private:
  ErrorCode code_;
  int os_error_;
};

[[noreturn]] inline void fail(ErrorCode code, const std::string& detail = {}, int os_error = 0) {
  throw ZipError(code, detail, os_error);
}

}  // namespace vortel::zip
