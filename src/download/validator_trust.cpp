/*
 * Counts validator flips per host under one mutex; a host at the threshold stays unreliable.
 */
#include "download/validator_trust.h"

namespace fetchwell {

namespace {

constexpr int kFlipsToDistrust = 2;

}  // namespace

bool ValidatorTrust::flipped(const std::string& host) {
  std::lock_guard lock(mutex_);
  // Equality makes this true for the second flip alone; a third returns false, though unreliable()
  // stays true.
  return ++flips_[host] == kFlipsToDistrust;
}

void ValidatorTrust::distrust(const std::string& host) {
  std::lock_guard lock(mutex_);
  flips_[host] = kFlipsToDistrust;
}

bool ValidatorTrust::unreliable(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto found = flips_.find(host);
  return found != flips_.end() && found->second >= kFlipsToDistrust;
}

}  // namespace fetchwell
