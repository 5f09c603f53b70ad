/*
 * Most helpers here tie a change to an object's lifetime: a folder is removed, a variable restored
 * or a server thread joined when the object goes. TempDir is the base for several others, which
 * declare it first so that it outlives the members using it. The file helpers report little:
 * reading or listing something that does not exist gives an empty result, so tests can poll for
 * files not yet written.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/log.h"

namespace fetchwell::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fetchwell-test-XXXXXX").string();
  // mkdtemp() replaces the X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write permission behind; give them back before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory() follows links, and so does permissions(): without the symlink test, a link's
    // target outside the folder would be changed. The rights are added before the iterator steps
    // into the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The error code overload keeps the destructor from throwing when something cannot be removed.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, as setenv() may invalidate the pointer. A variable that was unset
  // leaves `saved_` empty, which differs from one set to an empty string, and the destructor
  // restores each as it was.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// `dir_` is made before `home_` needs its path. Destruction runs in reverse, so HOME is restored
// before the folder is removed.
TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      data_home_("XDG_DATA_HOME", std::nullopt),
      state_home_("XDG_STATE_HOME", std::nullopt) {}

// `file_` and the name given to setup() must agree, as the readers below open `file_`.
LogCapture::LogCapture(bool debug) : file_(dir_.path() / "capture.log") {
  auto result = log::setup(log::Setup{debug, dir_.path(), "capture.log", false});
  if (!result) throw std::runtime_error(result.error());
}

std::string LogCapture::text() const { return read_file(file_); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool LogCapture::has_message(const std::string& message) const {
  for (const auto& line : lines()) {
    // The first "] " ends the prefix, so "[a] [b] ready" has the message "[b] ready" and not
    // "ready".
    const auto start = line.find("] ");
    if (start != std::string::npos && line.substr(start + 2) == message) return true;
  }
  return false;
}

bool LogCapture::contains(const std::string& fragment) const {
  return text().find(fragment) != std::string::npos;
}

std::vector<std::string> work_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".fetchwell-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void make_socket_name(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte must remain for the closing zero: with Linux's 108-byte `sun_path`, 107 characters
  // fit and 108 are refused.
  if (path.string().size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path.string());
  }
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  // bind() creates the name and fails if the path already exists; closing the socket does not
  // remove it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound =
      fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("cannot bind a socket at " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string, not an error.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Binding here and not in start() makes port() and url() usable before the server runs.
TestHost::TestHost() { port_ = server_.bind_to_any_port("127.0.0.1"); }

TestHost::~TestHost() { stop(); }

void TestHost::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waits up to 500 times 2 ms, about a second, for the thread to begin serving.
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TestHost::stop() {
  // Stopping comes first, since the thread ends only when the server does. The joinable() test
  // lets a test call stop() itself before the destructor does, or never call start().
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestHost::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int closed_port() {
  // Bind a socket to learn a free port, then close it without listening.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  // Nothing reserves the port after the close, so another process may take it before the caller
  // uses it.
  return ntohs(address.sin_port);
}

std::vector<std::string> cache_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> kept_files(const std::filesystem::path& cache) {
  return cache_entries(cache / "kept");
}

}  // namespace fetchwell::testing
