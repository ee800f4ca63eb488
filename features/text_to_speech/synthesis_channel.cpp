#include "features/text_to_speech/synthesis_channel.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace zunt::mac::tts_detail {

std::string synthesis_target() {
  const char* target = std::getenv("ONDRIX_TTS_GRPC_TARGET");
  return target != nullptr && *target != '\0' ? std::string(target) : std::string(kDefaultSynthesisTarget);
}

std::shared_ptr<grpc::Channel> shared_synthesis_channel() {
  // Kept until exit and never destroyed: a channel torn down among the
  // static destructors could outlive the gRPC library state it needs.
  // Keyed by target so that a changed target (another deployment, a
  // stand-in) gets a channel of its own; in the program there is one.
  static std::mutex& mutex = *new std::mutex;
  static auto& channels = *new std::map<std::string, std::shared_ptr<grpc::Channel>>;
  static std::shared_ptr<grpc::ChannelCredentials>& credentials = *new std::shared_ptr<grpc::ChannelCredentials>;

  const std::string target = synthesis_target();
  std::lock_guard<std::mutex> guard(mutex);
  if (!credentials) credentials = grpc::SslCredentials(grpc::SslCredentialsOptions());
  auto& channel = channels[target];
  if (!channel) channel = grpc::CreateChannel(target, credentials);
  return channel;
}

}  // namespace zunt::mac::tts_detail
