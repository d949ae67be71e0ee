/*
 * Turns an error thrown by the ZIP kit into the engine's failure: the switch picks a kind and a
 * reason for each code. Only the unsupported-method case keeps the kit's extra text, which
 * detail_of cuts from after the kit's own description of the code.
 */
#include "engines/zip_failure.h"

#include <cerrno>
#include <string>

#include "engines/failure_reasons.h"
#include "kits/zip/zip_error.h"

using vortel::zip::ErrorCode;
using vortel::zip::ZipError;

namespace {

// What the kit said after its own description of the code ("method 14" of "unsupported
// compression method: method 14").
std::string detail_of(const ZipError& e) {
  // The detail is taken only when the message starts with exactly the description and ": ". Any
  // other message gives an empty detail rather than a wrong cut.
  const std::string text = e.what();
  const std::string prefix = std::string(vortel::zip::describe(e.code())) + ": ";
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : std::string();
}

}  // namespace

vo_failure zip_failure_of(const ZipError& e) {
  namespace reason = vortel::reason;
  switch (e.code()) {
    case ErrorCode::kWrongPassword: return {vo_failure_kind::wrong_password, reason::kWrongPassword};
    case ErrorCode::kUnsupportedMethod:
      return {vo_failure_kind::unsupported_method, reason::with_detail(reason::kUnsupportedMethod, detail_of(e))};
    case ErrorCode::kUnsupportedEncryption:
      return {vo_failure_kind::unsupported_method, reason::kUnsupportedEncryption};
    case ErrorCode::kAborted: return {vo_failure_kind::cancelled, reason::kCancelled};
    // An I/O error that carries no system error number is reported as EIO.
    case ErrorCode::kIo: return {vo_failure_kind::io, reason::from_errno(e.os_error() != 0 ? e.os_error() : EIO)};
    case ErrorCode::kReadOnly: return {vo_failure_kind::io, reason::from_errno(EROFS)};
    case ErrorCode::kArchiveChanged: return {vo_failure_kind::io, reason::kArchiveChanged};
    case ErrorCode::kMissingVolume: return {vo_failure_kind::damaged, reason::kMissingPart};
    case ErrorCode::kNotAnArchive: return {vo_failure_kind::damaged, reason::kNotAnArchive};
    case ErrorCode::kOverlappingMembers: return {vo_failure_kind::unsafe, vortel::zip::describe(e.code())};
    case ErrorCode::kNoSuchMember:
    case ErrorCode::kInvalidArgument: return {vo_failure_kind::damaged, reason::kNoSuchMember};
    // These codes, and any code not named in the switch, end up as damage with the kit's
    // description.
    case ErrorCode::kTruncated:
    case ErrorCode::kBadData:
    case ErrorCode::kCrcMismatch:
    case ErrorCode::kAuthenticationFailed: break;
  }
  return {vo_failure_kind::damaged, reason::with_detail(reason::kDamaged, vortel::zip::describe(e.code()))};
}

