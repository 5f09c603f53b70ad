#include "install/extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/log.h"
#include "core/system_error.h"
#include "core/unique_fd.h"
#include "platform/executable.h"

namespace fetchwell {

namespace {

constexpr std::array<unsigned char, 4> kSevenZipSignature = {0x37, 0x7A, 0xBC, 0xAF};
constexpr std::array<unsigned char, 4> kZipSignature = {0x50, 0x4B, 0x03, 0x04};

// Reads exactly the first four bytes; a shorter file is a read error.
Result<std::array<unsigned char, 4>> read_signature(int fd, const std::filesystem::path& archive) {
  std::array<unsigned char, 4> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error("failed to read", archive);
    if (n == 0) return fail("failed to fill whole buffer", FailureKind::bad_archive);
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

// What a failed run of the archiver means. It tells why only in its own words: a full disk in
// the system's ("No space left on device") or its own, an archive it cannot read by its exit
// code (1: warnings such as a bad checksum, 2: a fatal error). A run ended by a signal, short of
// memory or given wrong arguments is ours to explain.
FailureKind extraction_failure(const ProcessOutput& output) {
  for (const std::string& said : {output.out, output.err}) {
    for (const std::string& words :
         {errno_text(ENOSPC), errno_text(EDQUOT), std::string("There is not enough space")}) {
      if (said.find(words) != std::string::npos) return FailureKind::no_space;
    }
  }
  if (output.exit_code == 1 || output.exit_code == 2) return FailureKind::bad_archive;
  return FailureKind::internal;
}

}  // namespace

std::optional<std::filesystem::path> bundled_7z() {
  auto exe = own_executable();
  if (!exe) return std::nullopt;
  auto tool = exe->parent_path() / "7z";
  if (::access(tool.c_str(), X_OK) != 0) return std::nullopt;
  return tool;
}

std::vector<std::string> seven_zip_args(const std::filesystem::path& archive,
                                        const std::string& destination) {
  return {"x", archive.string(), "-y", "-snld20", "-o" + destination};
}

Result<ProcessOutput> run_7z(const std::optional<std::filesystem::path>& tool,
                             const std::vector<std::string>& args, std::string_view log_target) {
  auto logger = log::get(log_target);
  if (!tool) {
    logger->error("failed to create `7z` binary command");
    return fail("exec 7z error");
  }
  auto output = run_process(tool->string(), args);
  if (!output) {
    logger->info("{}", log::escaped(output.error()));
    return fail("exec 7z error");
  }
  return output;
}

Result<void> extract_with_progress(const std::optional<std::filesystem::path>& tool,
                                   const std::filesystem::path& archive,
                                   const std::string& destination, const ExtractProgress&) {
  // The archive stays open until the extraction has returned.
  const UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return file_error("failed to open", archive);
  auto signature = read_signature(file.get(), archive);
  if (!signature) return signature.failure();
  if (signature.value() != kSevenZipSignature && signature.value() != kZipSignature) {
    return fail("Unknown file format.", FailureKind::bad_archive);
  }
  return extract_7z_with_progress(tool, archive, destination);
}

Result<void> run_extraction(const std::optional<std::filesystem::path>& tool,
                            const std::vector<std::string>& args, std::string_view log_target) {
  auto output = run_7z(tool, args, log_target);
  if (!output) return output.failure();
  const auto logger = log::get(log_target);
  const auto code = output->exit_code;
  logger->info("command exit status {}", exit_code_text(code));
  // A tool ended by a signal has not finished unpacking either.
  if (code == 0) return {};
  logger->info("7z output: {}", log::escaped(output->out));
  logger->info("7z errors: {}", log::escaped(output->err));
  return fail("exec 7z error, error code " + exit_code_text(code),
              extraction_failure(output.value()));
}

Result<void> extract_7z_with_progress(const std::optional<std::filesystem::path>& tool,
                                      const std::filesystem::path& archive,
                                      const std::string& destination) {
  return run_extraction(tool, seven_zip_args(archive, destination), log::kUtil);
}

}  // namespace fetchwell
