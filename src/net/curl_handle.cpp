#include "net/curl_handle.h"

#include <array>
#include <mutex>

namespace fetchwell {

namespace {

// Transfers run on many threads at once: libcurl asks for one lock per kind of shared data.
struct SharedData {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CURLSH* share = nullptr;
};

void lock_data(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<SharedData*>(self)->locks[data].lock();
}

void unlock_data(CURL*, curl_lock_data data, void* self) {
  static_cast<SharedData*>(self)->locks[data].unlock();
}

// Made once and never freed: handles may be cleaned up as late as the process's exit, and each
// needs the share to outlive it.
CURLSH* shared_data() {
  static SharedData* const data = [] {
    auto* made = new SharedData;
    made->share = curl_share_init();
    if (made->share != nullptr) {
      curl_share_setopt(made->share, CURLSHOPT_LOCKFUNC, &lock_data);
      curl_share_setopt(made->share, CURLSHOPT_UNLOCKFUNC, &unlock_data);
      curl_share_setopt(made->share, CURLSHOPT_USERDATA, made);
      curl_share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return made;
  }();
  return data->share;
}

}  // namespace

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Attaching takes the share's size of session cache, which a reset leaves at the handle's own.
void use_shared_data(CURL* handle) {
  if (CURLSH* share = shared_data(); share != nullptr) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
  }
}

}  // namespace

CurlHandle new_curl_handle() {
  init_curl();
  CurlHandle handle(curl_easy_init());
  if (handle) use_shared_data(handle.get());
  return handle;
}

void reset_curl_handle(CURL* handle) {
  curl_easy_reset(handle);
  use_shared_data(handle);
}

std::string url_part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace fetchwell
