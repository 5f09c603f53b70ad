#include "core/uuid.h"

#include <uuid/uuid.h>

namespace fetchwell {

std::string new_uuid_v4() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

}  // namespace fetchwell
