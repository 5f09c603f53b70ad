// The vendor's side: key generation, signing, and the fetchwell-sign tool as a vendor runs it.
// The openssl command-line tool is the independent party that checks our signatures and makes
// some for us to check.
#include "feed/feed_signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base64.h"
#include "feed/feed_signature.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

ProcessOutput run(const std::string& program, const std::vector<std::string>& args) {
  auto output = run_process(program, args);
  EXPECT_TRUE(output.ok()) << output.error();
  return output.ok() ? output.value() : ProcessOutput{};
}

ProcessOutput openssl(const std::vector<std::string>& args) { return run("openssl", args); }

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The PKCS#8 PEM of the Ed25519 private key with this 32-byte seed, as openssl writes it.
std::string pem_of_seed(const std::string& seed) {
  const std::string der =
      std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) + seed;
  return "-----BEGIN PRIVATE KEY-----\n" + encode_base64(der) + "\n-----END PRIVATE KEY-----\n";
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(FeedSigning, KeygenWritesAPrivateKeyOnlyItsOwnerReads) {
  TempDir dir;
  const fs::path keys = dir.path() / "vendor" / "keys";
  auto public_key = generate_signing_key(keys);
  ASSERT_TRUE(public_key) << public_key.error();
  const fs::path key_file = keys / kSigningKeyFile;
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(keys), 0700u);
  const std::string pem = read_file(key_file);
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
  EXPECT_TRUE(is_feed_key(public_key.value())) << public_key.value();
  EXPECT_EQ(public_key_of(pem).value(), public_key.value());
  // openssl reads the same key and finds the same public half.
  const auto described = openssl({"pkey", "-in", key_file.string(), "-pubout", "-outform", "DER"});
  ASSERT_EQ(described.exit_code, 0) << described.err;
  EXPECT_EQ(encode_base64(described.out.substr(described.out.size() - 32)), public_key.value());

  // A second key never replaces the first.
  auto again = generate_signing_key(keys);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), key_file.string() + " exists already; keygen never replaces a key");
  EXPECT_EQ(read_file(key_file), pem);
}

// RFC 8032, section 7.1, test 2: Ed25519 is deterministic, so the signature is known.
TEST(FeedSigning, SignsAsTheStandardSays) {
  const std::string pem =
      pem_of_seed(from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  EXPECT_EQ(public_key_of(pem).value(),
            encode_base64(from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f"
                                   "12af4660c")));
  EXPECT_EQ(sign_feed_bytes(pem, "\x72").value(),
            encode_base64(from_hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69"
                                   "da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb"
                                   "0c00")) +
                "\n");
}

TEST(FeedSigning, OpensslAndWeAgree) {
  TempDir dir;
  auto public_key = generate_signing_key(dir.path());
  ASSERT_TRUE(public_key) << public_key.error();
  const fs::path key = dir.path() / kSigningKeyFile;
  const fs::path feed = dir.path() / "latest-mac.yml";
  write_file(feed, "version: 2.4.0\r\nfiles: []\n\xEF\xBB\xBF");

  // Ours, checked by openssl.
  ASSERT_EQ(sign_feed_file(key, feed).value(), public_key.value());
  const auto signature = decode_base64(read_file(dir.path() / "latest-mac.yml.sig").substr(0, 88));
  ASSERT_TRUE(signature.has_value());
  write_file(dir.path() / "sig.bin", *signature);
  const auto pub =
      openssl({"pkey", "-in", key.string(), "-pubout", "-out", (dir.path() / "pub.pem").string()});
  ASSERT_EQ(pub.exit_code, 0) << pub.err;
  const auto checked =
      openssl({"pkeyutl", "-verify", "-pubin", "-inkey", (dir.path() / "pub.pem").string(),
               "-rawin", "-in", feed.string(), "-sigfile", (dir.path() / "sig.bin").string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;

  // Openssl's, checked by us.
  const fs::path other = dir.path() / "other.yml";
  write_file(other, "version: 9\n");
  const auto made = openssl({"pkeyutl", "-sign", "-inkey", key.string(), "-rawin", "-in",
                             other.string(), "-out", (dir.path() / "other.bin").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  write_file(dir.path() / "other.yml.sig", encode_base64(read_file(dir.path() / "other.bin")));
  auto verified = verify_feed_file(public_key.value(), other);
  EXPECT_TRUE(verified) << verified.error();
}

TEST(FeedSigning, OnlyAnEd25519PrivateKeySigns) {
  TempDir dir;
  const fs::path feed = dir.path() / "latest-mac.yml";
  write_file(feed, "version: 1\n");
  const fs::path ec_key = dir.path() / "ec.pem";
  const auto made = openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                             "-out", ec_key.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const fs::path public_pem = dir.path() / "public.pem";
  const auto pub =
      openssl({"pkey", "-in", ec_key.string(), "-pubout", "-out", public_pem.string()});
  ASSERT_EQ(pub.exit_code, 0) << pub.err;
  struct Case {
    fs::path key;
    std::string error_start;
  };
  const Case cases[] = {
      {ec_key, ec_key.string() + ": not an Ed25519 private key"},
      {public_pem, public_pem.string() + ": not a PEM private key: "},
      {dir.path() / "missing.pem",
       "failed to open " + (dir.path() / "missing.pem").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto signed_feed = sign_feed_file(c.key, feed);
    ASSERT_FALSE(signed_feed);
    EXPECT_EQ(signed_feed.error().find(c.error_start), 0u) << signed_feed.error();
    EXPECT_FALSE(fs::exists(dir.path() / "latest-mac.yml.sig"));
  }
}

// The tool as a vendor runs it: keygen, sign, verify, and a feed changed after signing.
TEST(FeedSigning, ToolKeygenSignVerify) {
  TempDir dir;
  const std::string tool = FETCHWELL_SIGN_TOOL;
  const fs::path keys = dir.path() / "keys";
  const fs::path feed = dir.path() / "latest-mac.yml";
  write_file(feed, "version: 2.4.0\n");

  const auto keygen = run(tool, {"keygen", keys.string()});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  EXPECT_EQ(keygen.err, "private key written to " + (keys / kSigningKeyFile).string() +
                            "; keep it off the release host and out of every repository\n");
  ASSERT_TRUE(keygen.out.ends_with("\n"));
  const std::string public_key = keygen.out.substr(0, keygen.out.size() - 1);
  ASSERT_TRUE(is_feed_key(public_key)) << keygen.out;
  const std::string key = (keys / kSigningKeyFile).string();
  const auto other_key = generate_signing_key(dir.path() / "other");
  ASSERT_TRUE(other_key) << other_key.error();

  const auto signed_feed = run(tool, {"sign", key, feed.string()});
  ASSERT_EQ(signed_feed.exit_code, 0) << signed_feed.err;
  EXPECT_EQ(signed_feed.out, "wrote " + feed.string() + ".sig (public key " + public_key + ")\n");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"as signed",
       {"verify", public_key, feed.string()},
       0,
       feed.string() + ": the signature matches\n",
       ""},
      {"another key",
       {"verify", other_key.value(), feed.string()},
       1,
       "",
       "fetchwell-sign: the signature of " + feed.string() +
           " does not match the installer's key\n"},
      {"not a public key",
       {"verify", "abc", feed.string()},
       1,
       "",
       "fetchwell-sign: the public key is not Base64 of 32 bytes\n"},
      {"keygen over a key",
       {"keygen", keys.string()},
       1,
       "",
       "fetchwell-sign: " + key + " exists already; keygen never replaces a key\n"},
      {"no command", {}, 2, "", ""},
      {"unknown command", {"make", key, feed.string()}, 2, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto output = run(tool, c.args);
    EXPECT_EQ(output.exit_code, c.exit_code) << output.err;
    EXPECT_EQ(output.out, c.out);
    if (c.exit_code == 2) {
      EXPECT_TRUE(output.err.starts_with("usage: fetchwell-sign keygen DIR\n")) << output.err;
    } else {
      EXPECT_EQ(output.err, c.err);
    }
  }

  write_file(feed, "version: 2.4.1\n");
  const auto changed = run(tool, {"verify", public_key, feed.string()});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_EQ(changed.err, "fetchwell-sign: the signature of " + feed.string() +
                             " does not match the installer's key\n");
}

}  // namespace
}  // namespace fetchwell
