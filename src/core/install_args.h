// The arguments of one installation, as the page's `install` command carries them.
#pragma once

#include <string>

namespace fetchwell {

struct InstallArgs {
  std::string name;      // the application's name, also its bundle's ("{name}.app")
  std::string app_id;    // the application identifier, the component folder's name
  std::string feed_url;  // the feed location the page proposes
  std::string business;  // business, product and brand: the mirror feed location's path words
  std::string product;
  std::string brand;
};

}  // namespace fetchwell
