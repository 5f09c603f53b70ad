#include "pipeline.h"

#include <exception>
#include <thread>
#include <vector>

#include "appdata.h"
#include "component_download.h"
#include "components.h"
#include "feed.h"
#include "feed_location.h"
#include "log.h"
#include "platform/elevate.h"
#include "progress_reporter.h"
#include "utf8.h"

namespace fetchwell {

namespace {

// Every role names an entry of the component folder, and the name and identifier name folders
// of their own: a feed or a page must not be able to point any of them elsewhere.
Result<void> check_names(const InstallArgs& args, const Config& config) {
  if (!is_plain_name(args.name)) return fail("invalid application name: " + log::quoted(args.name));
  if (!is_plain_name(args.app_id)) {
    return fail("invalid application id: " + log::quoted(args.app_id));
  }
  for (const auto& component : config.componments) {
    auto checked = check_role(component.role);
    if (!checked) return checked;
  }
  return {};
}

struct Folders {
  std::filesystem::path data;
  std::filesystem::path components;
  std::filesystem::path cache;
};

Result<Folders> make_folders(const InstallArgs& args) {
  auto data = get_appdata_dir(args.name);
  if (!data) return fail(data.error());
  Folders folders{data.value(), data.value() / args.app_id, data.value() / "installer-cache"};
  for (const auto& folder : {folders.data, folders.components, folders.cache}) {
    auto made = make_dir_exist(folder);
    if (!made) return fail(made.error());
  }
  return folders;
}

struct Downloads {
  std::vector<LocalComponent> results;
  std::optional<std::string> failure;  // the first task that ended abnormally
};

// One task per component, all at once; returns when every task has ended.
Downloads download_all(const Config& config, const Folders& folders, const std::string& mirror,
                       const Sender<ProgressMessage>& progress) {
  const auto& components = config.componments;
  Downloads downloads;
  downloads.results.resize(components.size());
  std::vector<std::optional<std::string>> failures(components.size());
  {
    std::vector<std::jthread> tasks;
    for (std::size_t i = 0; i < components.size(); ++i) {
      try {
        tasks.emplace_back([&, i, sender = progress]() mutable {
          try {
            downloads.results[i] =
                download_componment(components[i], folders.cache, mirror, std::move(sender));
          } catch (const std::exception& e) {
            failures[i] = e.what();
          } catch (...) {
            failures[i] = "unknown fault";
          }
        });
      } catch (const std::exception& e) {
        failures[i] = e.what();  // the task could not even start
        break;
      }
    }
  }  // the tasks are joined here
  for (auto& failure : failures) {
    if (failure) {
      downloads.failure = std::move(failure);
      break;
    }
  }
  return downloads;
}

// ["x", "…", "-y", "-o…"]
std::string render_args(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += log::quoted(args[i]);
  }
  return text + "]";
}

// Removes the old bundle as the user, or with administrator rights when that fails.
Result<void> remove_old_bundle(const std::filesystem::path& bundle, Platform platform) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(bundle, ec))) return {};
  if (remove_dir_all(bundle)) return {};
  auto elevated = execute_command_with_gui_sudo(platform, "rm", {"-rf", bundle.string()});
  if (!elevated) return fail(elevated.error());
  return {};
}

// Unpacks the application archive into the applications folder; only a clean exit counts.
Result<void> extract_application(const std::filesystem::path& archive,
                                 const PipelineSettings& settings) {
  auto logger = log::get(log::kMain);
  const auto args = seven_zip_args(archive, settings.applications_folder->string());
  logger->info("run installer: {}", render_args(args));
  auto output = run_7z(settings.seven_zip, args, log::kMain);
  if (!output) {
    logger->error("Failed to run installer");
    return fail(output.error());
  }
  const auto code = output->exit_code;
  logger->info("command exit status {}", exit_code_text(code));
  // A tool ended by a signal has not finished unpacking either.
  if (code != 0) {
    logger->info("7z output: {}", to_valid_utf8(output->out));
    logger->error("Failed to run installer");
    return fail("exec 7z error, error code " + exit_code_text(code));
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> bundle_path(const PipelineSettings& settings,
                                                 const std::string& name) {
  if (!settings.applications_folder) return std::nullopt;
  return *settings.applications_folder / (name + ".app");
}

Result<void> run_install(const InstallArgs& args, const EventSink& sink,
                         const PipelineSettings& settings) {
  auto logger = log::get(log::kMain);
  update_install_state(sink, InstallState::parsing);
  const std::string mirror =
      mirror_feed_url(settings.mirror_base_url, args.business, args.product, args.brand);

  auto client = create_http_client();
  if (!client) return fail(client.error());
  auto config = parse_yml(client.value(), args.feed_url, mirror);
  if (!config) {
    logger->error("Failed to parse yml: {}", config.error());
    return fail(config.error());
  }
  logger->info("get config finish, version: {}", config->version);
  auto names_ok = check_names(args, config.value());
  if (!names_ok) return names_ok;

  auto folders = make_folders(args);
  if (!folders) return fail(folders.error());

  const std::uint64_t total = calc_totol_download_size(config.value());
  logger->debug("total download size: {}", total);
  std::jthread reporter;
  Downloads downloads;
  {
    auto [sender, receiver] = make_channel<ProgressMessage>(kProgressCapacity);
    reporter = std::jthread(run_progress_reporter, std::move(receiver), total, sink);
    downloads = download_all(config.value(), folders.value(), mirror, sender);
  }  // our sender goes here, on every path, so the reporter can end
  // Every task has returned; once the reporter has sent what it still holds, no "Downloading"
  // event can follow the first "Installing" one.
  reporter.join();
  if (downloads.failure) {
    logger->error("Failed to download files: {}", *downloads.failure);
    return fail(*downloads.failure);
  }

  logger->info("Download finished");
  for (const auto& result : downloads.results) {
    if (!result.path) return fail("Download failed");
  }

  ComponentList extras;
  for (const auto& result : downloads.results) {
    if (result.role != kInstallerRole) extras.push_back(&result);
  }
  auto installed = install_components(extras, folders->components, sink);
  if (!installed) return installed;
  if (write_components_json(folders->data / "componments.json", folders->components, extras)) {
    logger->info("write components.json");
  }

  update_install_state(sink, InstallState::installing, std::string(kInstallerRole));
  const LocalComponent* application = nullptr;
  for (const auto& result : downloads.results) {
    if (result.role == kInstallerRole) {
      application = &result;
      break;
    }
  }
  if (application == nullptr) return fail("Failed to run installer");
  const auto bundle = bundle_path(settings, args.name);
  if (!bundle) return fail("Could not find the applications folder");

  auto removed = remove_old_bundle(*bundle, settings.platform);
  if (!removed) return removed;
  auto extracted = extract_application(*application->path, settings);
  if (!extracted) return extracted;

  logger->info("installer completed");
  std::error_code ec;
  if (std::filesystem::remove(*application->path, ec)) logger->debug("Removed installer file");
  return {};
}

}  // namespace fetchwell
