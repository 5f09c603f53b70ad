// Networks that answer every address with their own sign-in page (a hotel's or an airport's
// Wi-Fi): telling such a page from the file that was asked for, and the failure that says so.
#pragma once

#include <string_view>

#include "core/result.h"
#include "net/http_request.h"

namespace fetchwell {

// Whether an answer with `status` is a web page rather than a file: 511 (Network Authentication
// Required), or a success typed text/html (or XHTML), or one whose first bytes, `body_start`,
// open an HTML document. Neither a feed nor an archive ever starts so.
bool is_sign_in_answer(long status, const HeaderMap& headers, std::string_view body_start);

// The failure of `request`, which was due to bring `what` ("the feed", "an archive") and was
// answered with a web page; of the kind sign_in. Names the page's own address when a redirect
// led there.
Error sign_in_failure(const Request& request, std::string_view what);

}  // namespace fetchwell
