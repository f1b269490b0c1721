/*
 * Sorts one folder's names in place through NtfsNameLess.
 */
#include <algorithm>

#include "platform/listing_order.h"

namespace platform {

// Only byte-identical names tie, so the unstable sort still gives one order.
void PutInListingOrder(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NtfsNameLess(a, b); });
}

}  // namespace platform
