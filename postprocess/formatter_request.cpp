/*
 * Produces the JSON texts of one formatter request: the strict response schema, the user message
 * that carries the request id and the raw dictation, and the streamed chat-completions body. That
 * body holds the system prompt and the user payload as two messages in that order.
 */
#include "postprocess/formatter_request.h"

namespace zunt {

// Built once as a function-local static. Strict mode together with additionalProperties false
// allows no member besides "cleaned".
const nlohmann::json& formatter_response_schema() {
  static const nlohmann::json schema = {
      {"type", "json_schema"},
      {"json_schema",
       {{"name", "transcript_cleaning_v2"},
        {"strict", true},
        {"schema",
         {{"type", "object"},
          {"properties",
           {{"cleaned",
             {{"type", "string"},
              {"description",
               "Mechanically cleaned transcript with minimal edits: remove disfluencies, immediate duplicates, "
               "false starts, apply explicit self-corrections, and add punctuation/casing WITHOUT paraphrasing "
               "or condensing."}}}}},
          {"required", nlohmann::json::array({"cleaned"})},
          {"additionalProperties", false}}}}}};
  return schema;
}

std::string build_formatter_user_payload(const std::string& request_id, const std::string& user_text) {
  // Written out by hand only for the order of its two members (request_id
  // first, a blank after the comma); each value goes through the serializer.
  std::string payload = "{\"request_id\":";
  // Each dump() yields a quoted, escaped JSON string, so a quote or line break in the user's text
  // cannot end the "raw" member early.
  payload += nlohmann::json(request_id).dump();
  payload += ", \"raw\":";
  payload += nlohmann::json(user_text).dump();
  payload += '}';
  return payload;
}

std::string build_formatter_request_body(const std::string& system_prompt, const std::string& user_text,
                                         const std::string& request_id, bool with_schema) {
  nlohmann::json body = {
      {"model", "gpt-oss-120b"},
      {"temperature", 0},
      {"top_p", 1},
      {"max_completion_tokens", 5837},
      {"stream", true},
      {"messages",
       nlohmann::json::array({{{"role", "system"}, {"content", system_prompt}},
                              {{"role", "user"}, {"content", build_formatter_user_payload(request_id, user_text)}}})},
  };
  // With with_schema false, the body has no response_format key at all rather than a null one.
  if (with_schema) body["response_format"] = formatter_response_schema();
  // nlohmann::json objects keep their keys sorted, so dump() writes them in byte order whatever
  // the order of the initializer.
  return body.dump();
}

}  // namespace zunt
