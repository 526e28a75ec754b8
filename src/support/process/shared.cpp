/*
 * Defines the object the handlers share, initialized at compile time.
 */
#include "support/process/shared.hpp"

namespace support::detail {

constinit SharedWithHandlers g_shared;

}  // namespace support::detail
