/*
 * Renders an error as "Kind(payload)". The payload is the message, followed by the strerror text
 * of io_errno when that is set. kind_name indexes its table by the enum value, so the table's
 * order must follow the enum's declaration order.
 */
#include "writer7z/svenz_error.h"

#include <cstring>

namespace {

const char* kind_name(svenz_error_kind kind) {
  static const char* const names[] = {
      "BadSignature",
      "UnsupportedVersion",
      "ChecksumVerificationFailed",
      "NextHeaderCrcMismatch",
      "Io",
      "FileOpen",
      "Other",
      "BadTerminatedStreamsInfo",
      "BadTerminatedUnpackInfo",
      "BadTerminatedPackInfo",
      "BadTerminatedSubStreamsInfo",
      "BadTerminatedheader",
      "ExternalUnsupported",
      "UnsupportedCompressionMethod",
      "MaxMemLimited",
      "PasswordRequired",
      "Unsupported",
      "MaybeBadPassword",
  };
  return names[static_cast<int>(kind)];
}

}  // namespace

std::string svenz_error::text() const {
  std::string payload = message;
  if (io_errno != 0) payload += (payload.empty() ? "" : ": ") + std::string(std::strerror(io_errno));
  std::string out = kind_name(kind);
  // An error with no message and no errno prints only its kind, for example "Other".
  if (!payload.empty()) out += "(" + payload + ")";
  return out;
}
