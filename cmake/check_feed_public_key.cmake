# Fails unless FETCHWELL_FEED_PUBLIC_KEY is empty or an Ed25519 public key in the form
# `fetchwell-sign keygen` prints it: Base64 of 32 bytes, that is 43 letters and one "=", where the
# last letter's two unused bits are zero. Included by CMakeLists.txt; runs alone as
#   cmake -DFETCHWELL_FEED_PUBLIC_KEY=... -P cmake/check_feed_public_key.cmake
string(LENGTH "${FETCHWELL_FEED_PUBLIC_KEY}" _fetchwell_key_length)
if(NOT FETCHWELL_FEED_PUBLIC_KEY STREQUAL "" AND
   (NOT _fetchwell_key_length EQUAL 44 OR
    NOT FETCHWELL_FEED_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$"))
  # The value stays out of the message: a private key given by mistake must not reach a build log.
  message(FATAL_ERROR "FETCHWELL_FEED_PUBLIC_KEY is not an Ed25519 public key: expected Base64 of "
                      "32 bytes (44 characters ending in '='), as `fetchwell-sign keygen` prints it")
endif()
