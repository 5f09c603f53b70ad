// HTTP status codes in words, for messages that name a host's answer.
#pragma once

#include <string>

namespace fetchwell {

// "503 Service Unavailable"; just the number for a code without a standard reason phrase.
std::string status_text(long status);

// Statuses that say "not now" rather than "no": asking again later may go better.
bool is_transient_status(long status);

}  // namespace fetchwell
