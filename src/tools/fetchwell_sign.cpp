// fetchwell-sign: the vendor's tool for signed release feeds.
//
//   fetchwell-sign keygen DIR                 new key pair: DIR/feed-signing-key.pem (mode 0600);
//                                             prints the public key for FETCHWELL_FEED_PUBLIC_KEY
//   fetchwell-sign sign KEY FEED              writes FEED.sig
//   fetchwell-sign verify PUBLIC_KEY FEED     checks FEED against FEED.sig as the installer would
//
// Exit status: 0 done, 1 failed (the reason on standard error), 2 wrong usage.
#include <iostream>
#include <string>
#include <vector>

#include "feed/feed_signature.h"
#include "feed/feed_signing.h"

namespace {

constexpr char kUsage[] =
    "usage: fetchwell-sign keygen DIR\n"
    "       fetchwell-sign sign KEY FEED\n"
    "       fetchwell-sign verify PUBLIC_KEY FEED\n";

int keygen(const std::string& dir) {
  auto public_key = fetchwell::generate_signing_key(dir);
  if (!public_key) {
    std::cerr << "fetchwell-sign: " << public_key.error() << "\n";
    return 1;
  }
  std::cerr << "private key written to "
            << (std::filesystem::path(dir) / fetchwell::kSigningKeyFile).string()
            << "; keep it off the release host and out of every repository\n";
  std::cout << public_key.value() << "\n";
  return 0;
}

int sign(const std::string& key, const std::string& feed) {
  auto public_key = fetchwell::sign_feed_file(key, feed);
  if (!public_key) {
    std::cerr << "fetchwell-sign: " << public_key.error() << "\n";
    return 1;
  }
  std::cout << "wrote " << fetchwell::signature_location(feed) << " (public key "
            << public_key.value() << ")\n";
  return 0;
}

int verify(const std::string& public_key, const std::string& feed) {
  auto verified = fetchwell::verify_feed_file(public_key, feed);
  if (!verified) {
    std::cerr << "fetchwell-sign: " << verified.error() << "\n";
    return 1;
  }
  std::cout << feed << ": the signature matches\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
  if (args.size() == 3 && args[0] == "sign") return sign(args[1], args[2]);
  if (args.size() == 3 && args[0] == "verify") return verify(args[1], args[2]);
  std::cerr << kUsage;
  return 2;
}
