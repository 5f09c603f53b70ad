# Makes a vendor's key pair for the tests' signed program, the way a vendor makes theirs
# (`fetchwell-sign keygen`), and writes the source that links its public key into a program.
#   cmake -DSIGN_TOOL=... -DKEY_DIR=... -DTEMPLATE=src/feed/feed_key.cpp.in -DOUT=... -P this file
file(REMOVE_RECURSE "${KEY_DIR}")
execute_process(COMMAND "${SIGN_TOOL}" keygen "${KEY_DIR}"
  OUTPUT_VARIABLE FEED_KEY ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "fetchwell-sign keygen failed: ${errors}")
endif()
string(STRIP "${FEED_KEY}" FEED_KEY)
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
