#pragma once
#include <optional>
#include <string>

// The writer's error kinds. Only Io, Other and PasswordRequired are raised by this writer; the
// other kinds complete the set that 7z tools know, so that codes keep their numbers.
enum class svenz_error_kind {
  BadSignature,
  UnsupportedVersion,
  ChecksumVerificationFailed,
  NextHeaderCrcMismatch,
  Io,
  FileOpen,
  Other,
  BadTerminatedStreamsInfo,
  BadTerminatedUnpackInfo,
  BadTerminatedPackInfo,
  BadTerminatedSubStreamsInfo,
  BadTerminatedheader,
  ExternalUnsupported,
  UnsupportedCompressionMethod,
  MaxMemLimited,
  PasswordRequired,
  Unsupported,
  MaybeBadPassword,
};

struct svenz_error {
  svenz_error_kind kind = svenz_error_kind::Other;
  int io_errno = 0;  // the system error of an Io failure, 0 when there is none
  std::string message;

  static svenz_error io(int err, std::string message) {
    return {svenz_error_kind::Io, err, std::move(message)};
  }
  static svenz_error other(std::string message) {
    return {svenz_error_kind::Other, 0, std::move(message)};
  }

  // "Kind(payload)", for diagnostics.
  std::string text() const;
};

// nullopt means success.
using svenz_status = std::optional<svenz_error>;
