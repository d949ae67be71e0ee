/*
 * Builds a Unix mode: for example, a read-only folder from a DOS writer gets S_IFDIR | 0555.
 */
#include "kits/zip/member.h"

#include <sys/stat.h>

namespace vortel::zip {

uint32_t Member::system_attributes() const {
  if (made_on_unix() && (external_attr >> 16) != 0) return external_attr >> 16;
  const bool read_only = external_attr & 0x01;
  if (is_folder) return S_IFDIR | (read_only ? 0555 : 0755);
  return S_IFREG | (read_only ? 0444 : 0644);
}

}  // namespace vortel::zip
