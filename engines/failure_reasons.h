#pragma once
#include <string>

#include "common/errno_text.h"
#include "engines/vo_archive_handler.h"

// The short reasons engines give with a failure (vo_archive_handler::set_failure), and their
// English words. The application shows the same reasons in the user's language from its message
// table, whose keys are these English words (and errno's English text).
namespace vortel::reason {

inline constexpr vo_reason kWrongPassword = vo_reason::wrong_password;
inline constexpr vo_reason kNoPassword = vo_reason::no_password;
inline constexpr vo_reason kUnsupportedMethod = vo_reason::unsupported_method;
inline constexpr vo_reason kUnsupportedEncryption = vo_reason::unsupported_encryption;
inline constexpr vo_reason kDamaged = vo_reason::damaged;
inline constexpr vo_reason kMissingPart = vo_reason::missing_part;
inline constexpr vo_reason kNotAnArchive = vo_reason::not_an_archive;
inline constexpr vo_reason kNoSuchMember = vo_reason::no_such_member;
inline constexpr vo_reason kPathOutside = vo_reason::path_outside;
inline constexpr vo_reason kLinkOutside = vo_reason::link_outside;
inline constexpr vo_reason kSpecialFile = vo_reason::special_file;
inline constexpr vo_reason kLinkedFileMissing = vo_reason::linked_file_missing;
inline constexpr vo_reason kDictionaryTooLarge = vo_reason::dictionary_too_large;
inline constexpr vo_reason kTooLarge = vo_reason::too_large;
inline constexpr vo_reason kCancelled = vo_reason::cancelled;
inline constexpr vo_reason kArchiveChanged = vo_reason::archive_changed;

// The kind's name as written in code ("wrong_password"), for machine-readable reports.
const char* kind_name(vo_failure_kind kind);

// The system's reason `error` (an errno value).
vo_reason_detail from_errno(int error);
// A fixed reason (or the system's) followed by a detail.
vo_reason_detail with_detail(vo_reason_detail reason, std::string detail);

// The English words of a fixed reason ("Wrong password"); "" for none, system and other.
const char* english(vo_reason code);
using vortel::errno_english;
// The failure in English: the reason's words, then ": " and the detail when there is one
// ("Unsupported compression method: Deflate64"); a detail alone where no fixed reason applies.
std::string text(const vo_failure& failure);

}  // namespace vortel::reason
