#include "install/bundle.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "install/appdata.h"
#include "install/extract.h"
#include "install/link_check.h"
#include "platform/elevate.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

// ["x", "…", "-y", "-snld20", "-o…"]
std::string render_args(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += log::quoted(args[i]);
  }
  return text + "]";
}

// Names the top-level entries other than the bundle: a Finder zip's "__MACOSX", or folders meant
// for other applications, which must not land in the applications folder.
void log_left_out(const fs::path& staging, const fs::path& bundle) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    if (entry.path() != bundle) names.push_back(log::quoted(entry.path().filename().string()));
  }
  std::sort(names.begin(), names.end());
  std::string left_out;
  for (const auto& name : names) left_out += (left_out.empty() ? "" : ", ") + name;
  if (!left_out.empty()) {
    log::get(log::kMain)->info("left out of the applications folder: {}", left_out);
  }
}

Result<void> remove_old_bundle(const fs::path& old, Platform platform) {
  if (remove_entry(old)) return {};
  auto elevated = execute_command_with_gui_sudo(platform, "rm", {"-rf", old.string()});
  if (!elevated) return elevated.failure();
  return {};
}

}  // namespace

Result<StagedBundle> stage_bundle(const fs::path& archive, const fs::path& bundle,
                                  const std::optional<fs::path>& seven_zip) {
  auto folder = make_dir_exist(bundle.parent_path());
  if (!folder) return folder.failure();
  // Other products' installers work in the applications folder too.
  auto staging = StagingFolder::create(bundle.parent_path(), FolderSharing::shared);
  if (!staging) return staging.failure();

  auto logger = log::get(log::kMain);
  const auto args = seven_zip_args(archive, staging->path().string());
  logger->info("run installer: {}", render_args(args));
  auto extracted = run_extraction(seven_zip, args, log::kMain);
  if (!extracted) {
    logger->error("Failed to run installer");
    return extracted.failure();
  }
  const auto staged = staging->path() / bundle.filename();
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(staged, ec))) {
    return fail("the application archive holds no " + bundle.filename().string(),
                FailureKind::bad_archive);
  }
  log_left_out(staging->path(), staged);
  auto links = check_links(staged);
  if (!links) return links.failure();
  return StagedBundle{std::move(staging.value()), staged};
}

Result<void> move_bundle_into_place(const StagedBundle& staged, const fs::path& bundle,
                                    Platform platform, SwapMethod method) {
  return move_into_place(
      staged.bundle, bundle,
      [platform](const fs::path& old) { return remove_old_bundle(old, platform); }, method);
}

}  // namespace fetchwell
