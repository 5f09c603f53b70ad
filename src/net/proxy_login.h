// Who logs in to a proxy: the user name and password written in its address, taken out of it for
// libcurl, so that libcurl's own messages never carry them (messages name a proxy through
// masked_url.h).
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

struct ProxyLogin {
  std::string address;  // the proxy's address without the credentials
  // Percent-decoded, as the address carried them; absent when it carried none.
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Sends one transfer through `proxy` (direct when there is none), with whatever login the proxy
// asks for: Basic, Digest, NTLM or Negotiate, with the address's credentials, or with the user's
// Kerberos ticket when it carries none. The address libcurl is given carries no credentials, so
// its own messages never do.
void use_proxy(CURL* handle, const std::optional<std::string>& proxy);

// Splits "http://user:password@host:port" into the address and its credentials. An address
// libcurl cannot read stays as it is, without credentials.
ProxyLogin split_proxy_login(const std::string& proxy);

}  // namespace fetchwell
