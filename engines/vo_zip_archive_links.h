#pragma once
#include <string>

// Link members of ZIP archives, shared by the engine and the writing wrapper.

// A member stored with exactly these attributes (a link with permissions 0755) is made into a
// symbolic link when extracted.
inline constexpr unsigned kZipLinkAttributes = 0xA1ED;

// True for a relative target that, read from the link's folder `depth` real folders below the
// extraction root, never leads above that root, even through other links (the rule of
// vortel::extract::link_target_stays_inside).
bool zip_link_target_stays_inside(const std::string& target, int depth);

// Makes the link under a temporary sibling name and renames it over `destination`, so that
// whatever is there (a link included) is replaced, never followed.
bool zip_place_link(const std::string& target, const std::string& destination);
