// What the downloads of one installation share and keep to.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "download/host_connections.h"
#include "download/validator_trust.h"
#include "net/backoff.h"

namespace fetchwell {

// The speed below which a transfer counts as silence: 1 KiB/s.
inline constexpr std::uint64_t kSpeedFloor = 1024;

struct DownloadSettings {
  // A download ends once no byte of its archive has arrived for this long.
  std::chrono::milliseconds outage_limit{std::chrono::minutes(2)};
  BackoffPolicy backoff;
  // The hosts' connection limits and requested pauses.
  std::shared_ptr<HostConnections> hosts = std::make_shared<HostConnections>();
  // Bytes a second that count as the archive arriving: a transfer slower than this, averaged over
  // the outage limit, is as good as silent (0: any byte counts).
  std::uint64_t speed_floor = kSpeedFloor;
  // The hosts whose validators are not to be used (their backends name the same bytes apart).
  std::shared_ptr<ValidatorTrust> validators = std::make_shared<ValidatorTrust>();
  // Told of each pause a host asked for that is waited out.
  WaitNotice on_wait;
};

}  // namespace fetchwell
