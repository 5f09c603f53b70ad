// Components that name one archive: a feed may list the same address and digest under many
// roles, each of which installs its own entry from it. The archive is fetched and unpacked once
// for all of them, and every role still gets its entry and its registry member.
#pragma once

#include <cstddef>
#include <vector>

#include "feed/feed_records.h"

namespace fetchwell {

// For each component, the first one of the release with the same address and digest (itself
// when it is the first): that one fetches and unpacks the archive for all of them. The
// application archive and "node_modules" (whose entry is renamed as it goes live) always have
// their own.
std::vector<std::size_t> archive_owners(const std::vector<Component>& components);

}  // namespace fetchwell
