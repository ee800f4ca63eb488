#pragma once
// What an HTTP status says about trying the same request again.

namespace support {

// A status after which the same request may well succeed a moment later:
// the server timed out, was not ready, asked the client to slow down, or
// failed or was unreachable behind a gateway. Callers add what their own
// service means by other answers (no response at all, an expired
// credential).
bool is_transient_http_status(int status);

}  // namespace support
