/*
 * Seven listed codes are transient; every other status, 0 and 404 included, falls to the default.
 */
#include "support/http_status.h"

namespace support {

bool is_transient_http_status(int status) {
  switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

}  // namespace support
