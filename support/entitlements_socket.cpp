// The account event socket needs the platform WebSocket task, which is not
// in this tree yet; until then the socket stays stopped.
#include "support/entitlements_client.h"

namespace zunt::mac {

void EntitlementsClient::set_socket_timings(const SocketTimings& timings) { socket_timings = timings; }
void EntitlementsClient::start_realtime_websocket(RealtimeCallback) {}
void EntitlementsClient::stop_realtime_websocket() {}
bool EntitlementsClient::is_realtime_connected() const { return realtime_connected.load(); }

}  // namespace zunt::mac
