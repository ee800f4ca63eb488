#include "features/text_to_speech/synthesis_stream_client.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <grpcpp/grpcpp.h>

#include "features/text_to_speech/synthesis_audio.h"
#include "features/text_to_speech/synthesis_channel.h"
#include "google/cloud/texttospeech/v1/cloud_tts.grpc.pb.h"
#include "os/system_log.h"
#include "support/text_utils.h"

namespace zunt::mac::tts_detail {

namespace tts = google::cloud::texttospeech::v1;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
// The channel cannot be woken by a cancel, so the wait for it to connect is
// taken in short slices that look at the cancel flag in between.
constexpr auto kConnectSlice = std::chrono::milliseconds(50);

struct Outcome {
  bool success = false;
  std::string message;
};

}  // namespace

struct GoogleTtsGrpcClient::Impl {
  explicit Impl(std::string token) : access_token(std::move(token)) {}

  void start(std::shared_ptr<Impl> self, GoogleTtsConfig config, AudioCallback on_audio,
             CompletionCallback on_complete);
  void cancel();
  // Cancels and waits for the stream thread; from the stream thread itself
  // (a callback that dropped the client) the thread is let go instead and
  // keeps this object alive by its own reference until it ends.
  void shut_down();

  // On the stream thread.
  void run(const GoogleTtsConfig& config);
  Outcome stream(const GoogleTtsConfig& config);
  bool wait_until_connected(grpc::Channel& channel);

  const std::string access_token;
  std::atomic<bool> streaming{false};
  std::atomic<bool> cancel_requested{false};
  // Taken only for a moment, never while calling out: a start claims the
  // client (streaming set, cancel flag cleared) and a cancel marks it, so
  // that a cancel can neither be lost to nor leak into a start.
  std::mutex claim_mutex;
  // Guards `worker`; held while joining, so never taken by the stream thread.
  std::mutex worker_mutex;
  std::thread worker;
  std::atomic<std::thread::id> worker_id{};

  std::mutex context_mutex;
  std::unique_ptr<grpc::ClientContext> context;  // guarded by context_mutex

  std::mutex callback_mutex;  // guards the callbacks and every call of them
  AudioCallback on_audio;
  CompletionCallback on_complete;
};

void GoogleTtsGrpcClient::Impl::start(std::shared_ptr<Impl> self, GoogleTtsConfig config, AudioCallback audio,
                                      CompletionCallback complete) {
  // A callback of this client runs on the stream thread under the callback
  // lock, and its thread cannot join itself: such a start is refused too.
  bool claimed = false;
  if (worker_id.load() != std::this_thread::get_id()) {
    std::lock_guard<std::mutex> guard(claim_mutex);
    if (!streaming) {
      streaming = true;
      cancel_requested = false;
      claimed = true;
    }
  }
  if (!claimed) {
    if (complete) complete(false, "Already streaming");
    return;
  }
  std::unique_lock<std::mutex> worker_guard(worker_mutex);
  if (worker.get_id() == std::this_thread::get_id()) {
    // The same refusal, for a callback that ran before `worker_id` was set.
    streaming = false;
    worker_guard.unlock();
    if (complete) complete(false, "Already streaming");
    return;
  }
  // The previous stream has cleared its flag: it is done or about to be.
  if (worker.joinable()) worker.join();
  {
    std::lock_guard<std::mutex> guard(callback_mutex);
    on_audio = std::move(audio);
    on_complete = std::move(complete);
  }
  try {
    worker = std::thread([self = std::move(self), config = std::move(config)] { self->run(config); });
    worker_id = worker.get_id();
  } catch (const std::system_error& e) {
    streaming = false;
    os::system_log("[TTS] Synthesis stream not started: no thread for it (", e.what(), ")");
    std::lock_guard<std::mutex> guard(callback_mutex);
    if (on_complete) on_complete(false, "Failed to create streaming RPC");
  }
}

void GoogleTtsGrpcClient::Impl::cancel() {
  {
    std::lock_guard<std::mutex> guard(claim_mutex);
    if (!streaming) return;
    cancel_requested = true;
  }
  std::lock_guard<std::mutex> guard(context_mutex);
  if (context) context->TryCancel();
}

void GoogleTtsGrpcClient::Impl::shut_down() {
  cancel();
  if (worker_id.load() == std::this_thread::get_id()) {
    // Only the stream thread's own callbacks get here; the thread ends by
    // itself right after, holding this object alive until then.
    std::lock_guard<std::mutex> guard(worker_mutex);
    worker.detach();
    return;
  }
  std::lock_guard<std::mutex> guard(worker_mutex);
  if (worker.joinable()) worker.join();
}

void GoogleTtsGrpcClient::Impl::run(const GoogleTtsConfig& config) {
  Outcome outcome;
  try {
    outcome = stream(config);
  } catch (const std::exception& e) {
    outcome = {false, e.what()};
  }
  streaming = false;
  {
    std::lock_guard<std::mutex> guard(context_mutex);
    context.reset();
  }
  std::lock_guard<std::mutex> guard(callback_mutex);
  if (on_complete) on_complete(outcome.success, outcome.message);
}

bool GoogleTtsGrpcClient::Impl::wait_until_connected(grpc::Channel& channel) {
  const auto deadline = std::chrono::system_clock::now() + kConnectTimeout;
  for (;;) {
    const grpc_connectivity_state state = channel.GetState(/*try_to_connect=*/true);
    if (state == GRPC_CHANNEL_READY) return true;
    if (cancel_requested) return false;
    const auto now = std::chrono::system_clock::now();
    if (now >= deadline) return false;
    channel.WaitForStateChange(state, std::min(deadline, now + kConnectSlice));
  }
}

Outcome GoogleTtsGrpcClient::Impl::stream(const GoogleTtsConfig& config) {
  const std::shared_ptr<grpc::Channel> channel = shared_synthesis_channel();
  if (!channel || !wait_until_connected(*channel)) {
    if (cancel_requested) return {false, "Cancelled"};
    return {false, "Failed to connect to Google TTS endpoint"};
  }
  const auto stub = tts::TextToSpeech::NewStub(channel);
  const float rate = synthesis_speaking_rate(config.speaking_rate);
  grpc::ClientContext* call_context = nullptr;
  {
    std::lock_guard<std::mutex> guard(context_mutex);
    context = std::make_unique<grpc::ClientContext>();
    context->AddMetadata("authorization", "Bearer " + access_token);
    context->set_deadline(std::chrono::system_clock::now() +
                          std::chrono::seconds(synthesis_deadline_seconds(config.text, rate, config.deadline_seconds)));
    call_context = context.get();
  }

  tts::StreamingSynthesizeRequest setup;
  auto* streaming_config = setup.mutable_streaming_config();
  streaming_config->mutable_voice()->set_language_code(config.language_code);
  streaming_config->mutable_voice()->set_name(config.voice_name);
  auto* audio_config = streaming_config->mutable_streaming_audio_config();
  audio_config->set_audio_encoding(tts::PCM);
  audio_config->set_sample_rate_hertz(kSynthesisSampleRate);
  audio_config->set_speaking_rate(static_cast<double>(rate));

  // `call_context` stays valid: only this thread resets `context`, after the call.
  auto call = stub->StreamingSynthesize(call_context);
  if (!call) return {false, "Failed to create streaming RPC"};
  if (!call->Write(setup)) {
    call->Finish();
    return {false, cancel_requested ? "Cancelled" : "Failed to send streaming config"};
  }
  tts::StreamingSynthesizeRequest input;
  // The service takes only valid UTF-8; a selection may hold anything.
  input.mutable_input()->set_text(support::sanitize_utf8(config.text));
  if (!call->Write(input)) {
    call->Finish();
    return {false, cancel_requested ? "Cancelled" : "Failed to send text input"};
  }
  call->WritesDone();

  SynthesisAudioAssembler assembler;
  tts::StreamingSynthesizeResponse response;
  while (!cancel_requested && call->Read(&response)) {
    const std::span<const int16_t> samples = assembler.take(response.audio_content());
    if (samples.empty()) continue;
    std::lock_guard<std::mutex> guard(callback_mutex);
    if (on_audio && !cancel_requested) on_audio(samples.data(), samples.size());
  }
  if (cancel_requested) {
    // Ends the call at the server too, instead of draining what it still sends.
    std::lock_guard<std::mutex> guard(context_mutex);
    context->TryCancel();
  }
  const grpc::Status status = call->Finish();
  if (cancel_requested) return {false, "Cancelled"};
  if (status.ok()) return {true, ""};
  return {false, "gRPC error: " + status.error_message()};
}

GoogleTtsGrpcClient::GoogleTtsGrpcClient(const std::string& access_token)
    : impl_(std::make_shared<Impl>(access_token)) {}

GoogleTtsGrpcClient::~GoogleTtsGrpcClient() {
  if (impl_) impl_->shut_down();
}

GoogleTtsGrpcClient::GoogleTtsGrpcClient(GoogleTtsGrpcClient&&) noexcept = default;

GoogleTtsGrpcClient& GoogleTtsGrpcClient::operator=(GoogleTtsGrpcClient&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->shut_down();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

void GoogleTtsGrpcClient::start_stream(const std::string& text, const std::string& voice_name, float speaking_rate,
                                       AudioCallback on_audio, CompletionCallback on_complete, int deadline_seconds) {
  start_stream(GoogleTtsConfig{text, voice_name, language_code_for_voice(voice_name), speaking_rate, deadline_seconds},
               std::move(on_audio), std::move(on_complete));
}

void GoogleTtsGrpcClient::start_stream(const GoogleTtsConfig& config, AudioCallback on_audio,
                                       CompletionCallback on_complete) {
  if (!impl_) {
    if (on_complete) on_complete(false, "Failed to create streaming RPC");
    return;
  }
  impl_->start(impl_, config, std::move(on_audio), std::move(on_complete));
}

void GoogleTtsGrpcClient::cancel() {
  if (impl_) impl_->cancel();
}

bool GoogleTtsGrpcClient::is_streaming() const { return impl_ && impl_->streaming.load(); }

}  // namespace zunt::mac::tts_detail
