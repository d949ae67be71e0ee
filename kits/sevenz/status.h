#pragma once
#include <stdexcept>
#include <string>

namespace vortel::sevenz {

enum class ErrorKind {
  None,
  NotArchive,      // no 7z signature
  Truncated,       // data ends before the header says it should
  Corrupt,         // malformed header or undecodable data
  Unsupported,     // a method or feature this kit does not decode
  TooLarge,        // a size beyond the kit's limits
  NeedPassword,    // encrypted and no password was given
  WrongPassword,   // encrypted data does not decode with the password given
  CrcMismatch,     // decoded data does not match its checksum
  Cancelled,       // the progress callback asked to stop
  Io,              // reading the archive or writing the output failed
};

// The outcome of a kit operation: kind None means success.
struct Status {
  ErrorKind kind = ErrorKind::None;
  std::string message;
  bool ok() const { return kind == ErrorKind::None; }
};

// Thrown inside the kit; the public operations turn it into a Status.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace vortel::sevenz
