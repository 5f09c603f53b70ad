# Writes OUT, the built page's IN (index.html) with pin-language.js run before its own script, so
# a test page can show the real page in a frame with a preferred language of its choosing.
# Run with: cmake -DIN=<index.html> -DOUT=<file> -P frame_page.cmake
file(READ "${IN}" page)
string(FIND "${page}" "<head>" head)
if(head EQUAL -1)
  message(FATAL_ERROR "${IN} has no <head>")
endif()
string(REPLACE "<head>" "<head><script src=\"/pin-language.js\"></script>" page "${page}")
file(WRITE "${OUT}" "${page}")
