/*
 * Maps failure kinds and reason codes to fixed English text, and builds reason details. kind_name
 * and english are plain lookups. text joins a failure's code with its detail, taking errno's
 * English words for system reasons, so the result can serve as a key into the application's
 * message table.
 */
#include "engines/failure_reasons.h"

namespace vortel::reason {

const char* kind_name(vo_failure_kind kind) {
  switch (kind) {
    case vo_failure_kind::none: return "none";
    case vo_failure_kind::wrong_password: return "wrong_password";
    case vo_failure_kind::unsupported_method: return "unsupported_method";
    case vo_failure_kind::damaged: return "damaged";
    case vo_failure_kind::unsafe: return "unsafe";
    case vo_failure_kind::io: return "io";
    case vo_failure_kind::cancelled: return "cancelled";
  }
  // Reached only for a value outside the enumeration; the empty name is the answer then.
  return "";
}

// The detail starts empty; with_detail can add one afterwards.
vo_reason_detail from_errno(int error) { return {vo_reason::system, error, {}}; }

vo_reason_detail with_detail(vo_reason_detail reason, std::string detail) {
  reason.detail = std::move(detail);
  return reason;
}

const char* english(vo_reason code) {
  switch (code) {
    case vo_reason::wrong_password: return "Wrong password";
    case vo_reason::no_password: return "No password given";
    case vo_reason::unsupported_method: return "Unsupported compression method";
    case vo_reason::unsupported_encryption: return "Unsupported encryption";
    case vo_reason::damaged: return "The archive is damaged";
    case vo_reason::missing_part: return "A part of the split archive is missing";
    case vo_reason::not_an_archive: return "Not an archive this engine reads";
    case vo_reason::no_such_member: return "No such item in the archive";
    case vo_reason::path_outside: return "Path leads outside the destination folder";
    case vo_reason::link_outside: return "Link leads outside the destination folder";
    case vo_reason::special_file: return "Devices, FIFOs and sockets are not extracted";
    case vo_reason::linked_file_missing: return "The file it links to was not extracted";
    case vo_reason::dictionary_too_large: return "Dictionary larger than 1 GiB";
    case vo_reason::too_large: return "Refused as too large";
    case vo_reason::cancelled: return "Cancelled";
    case vo_reason::archive_changed: return "The archive was changed or replaced since it was opened";
    // These have no fixed words: none and other carry only a detail, and system takes errno's
    // words, so text never looks them up here.
    case vo_reason::none:
    case vo_reason::system:
    case vo_reason::other: break;
  }
  return "";
}

std::string text(const vo_failure& failure) {
  std::string words;
  switch (failure.code) {
    // With no fixed words, the detail is the whole text, and it is empty when there is none.
    case vo_reason::none: return failure.detail;
    case vo_reason::other: return failure.detail;
    case vo_reason::system: words = errno_english(failure.error); break;
    default: words = english(failure.code); break;
  }
  // A damaged archive with no detail reads "The archive is damaged"; with the detail "bad CRC" it
  // reads "The archive is damaged: bad CRC".
  return failure.detail.empty() ? words : words + ": " + failure.detail;
}

}  // namespace vortel::reason
