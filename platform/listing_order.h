// The order a folder's names are listed in. NTFS, the program's home file
// system, keeps a folder's names in order: upper-cased, then compared code
// unit by code unit (UTF-16). Linux file systems list them in hash or
// creation order, so there the names are put in NTFS's order, and a folder
// gives the same rows on both systems; on Windows the system's order stays.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True when `a` stands before `b` in NTFS's order (UTF-8 names; a byte that
// is not UTF-8 counts as the code unit of its own value).
bool NtfsNameLess(std::string_view a, std::string_view b);

// Puts the names of one folder's listing in the order the program shows them.
void PutInListingOrder(std::vector<std::string>& names);

}  // namespace platform
