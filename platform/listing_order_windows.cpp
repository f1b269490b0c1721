#include "platform/listing_order.h"

namespace platform {

// NTFS lists a folder in its own order already; other file systems (FAT, a
// network share) keep theirs, as the system shows them everywhere else.
void PutInListingOrder(std::vector<std::string>& /*names*/) {}

}  // namespace platform
