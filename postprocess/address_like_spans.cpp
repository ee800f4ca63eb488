#include "postprocess/address_like_spans.h"


#include "support/text_utils.h"

namespace zunt::sanitize_detail {
namespace {

// Common top-level domains and file extensions. Short words that are also
// domains ("it", "no", "me", "so", "de", "es") are left out: a dictated
// sentence run together after "it." is likelier than such a host.
constexpr std::string_view kKnownSuffixes[] = {
    "com", "net", "org", "edu", "gov", "mil", "int", "io", "ai", "app", "dev", "co", "uk", "fr", "nl", "eu", "ca",
    "au", "jp", "cn", "ru", "br", "ch", "se", "pl", "info", "biz", "xyz", "online", "site", "tech", "cloud", "ly",
    "gg", "txt", "md", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "csv", "tsv", "json", "xml", "html", "htm",
    "css", "js", "ts", "jsx", "tsx", "py", "rb", "rs", "cpp", "hpp", "java", "kt", "swift", "sh", "yaml", "yml",
    "toml", "ini", "cfg", "log", "png", "jpg", "jpeg", "gif", "svg", "mp3", "mp4", "wav", "mov", "zip", "rtf",
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

bool is_scheme_byte(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

bool is_name_byte(char c) {
  return is_alnum(c) || c == '.' || c == '-' || c == '_' || c == '+' || c == '%' || c == '~' || c == '/' || c == '@';
}

// Punctuation that closes the sentence or a bracket around a URL.
bool is_trailing_closer(char c) { return std::string_view(".,;:!?)]}\"'").find(c) != std::string_view::npos; }

bool is_known_suffix(std::string_view label) {
  for (auto suffix : kKnownSuffixes) {
    if (label == suffix) return true;
  }
  return false;
}

bool is_email_address(std::string_view run) {
  const std::size_t at = run.find('@');
  if (at == 0 || at + 1 >= run.size() || !is_alnum(run[at + 1])) return false;
  const std::size_t dot = run.find('.', at + 1);
  return dot != std::string_view::npos && dot + 1 < run.size();
}

bool starts_with_www(std::string_view name) {
  if (name.size() < 5) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (name[i] != 'w' && name[i] != 'W') return false;
  }
  return name[3] == '.' && name.find('.', 4) != std::string_view::npos;
}

// How much of `run` is a host (with the path after it) or a file name: up to
// the end of its last known suffix, or through the path when a "/" follows
// that suffix. 0 when it is neither.
std::size_t host_or_file_name_length(std::string_view run) {
  const std::size_t slash = run.find('/');
  if (starts_with_www(run.substr(0, slash))) return run.size();
  std::size_t length = 0;
  for (std::size_t dot = run.find('.'); dot != std::string_view::npos; dot = run.find('.', dot + 1)) {
    if (dot == 0) continue;
    const char before = run[dot - 1];
    if (!is_alnum(before) && before != '_' && before != '-') continue;
    std::size_t label_end = dot + 1;
    while (label_end < run.size() && run[label_end] != '.' && run[label_end] != '/') ++label_end;
    if (!is_known_suffix(run.substr(dot + 1, label_end - dot - 1))) continue;
    length = (label_end < run.size() && run[label_end] == '/') ? run.size() : label_end;
  }
  return length;
}

// A URL from its scheme to the end of its token, without the punctuation
// that closes the sentence; empty when the token holds no "scheme://".
TextSpan url_in_token(std::string_view text, std::size_t begin, std::size_t end) {
  const std::size_t marker = text.substr(begin, end - begin).find("://");
  if (marker == std::string_view::npos) return {};
  std::size_t scheme = begin + marker;
  while (scheme > begin && is_scheme_byte(text[scheme - 1])) --scheme;
  while (scheme < begin + marker && !is_letter(text[scheme])) ++scheme;
  if (scheme == begin + marker) return {};
  std::size_t last = end;
  while (last > begin + marker + 3 && is_trailing_closer(text[last - 1])) --last;
  return {scheme, last};
}

void add_names_in_token(std::string_view text, std::size_t begin, std::size_t end, std::vector<TextSpan>& spans) {
  std::size_t i = begin;
  while (i < end) {
    while (i < end && !is_name_byte(text[i])) ++i;
    const std::size_t run_begin = i;
    while (i < end && is_name_byte(text[i])) ++i;
    std::size_t run_end = i;
    while (run_end > run_begin && text[run_end - 1] == '.') --run_end;
    const std::string_view run = text.substr(run_begin, run_end - run_begin);
    if (run.empty()) continue;
    std::size_t length = 0;
    if (run.find('@') != std::string_view::npos) {
      length = is_email_address(run) ? run.size() : 0;
    } else {
      length = host_or_file_name_length(run);
    }
    if (length == 0) continue;
    // A port after a host stays with it: "example.com:8080".
    if (length == run.size() && run_end == i && i + 1 < end && text[i] == ':' && is_digit(text[i + 1])) {
      run_end = i + 1;
      while (run_end < end && is_digit(text[run_end])) ++run_end;
      i = run_end;
    } else {
      run_end = run_begin + length;
    }
    spans.push_back({run_begin, run_end});
  }
}

}  // namespace

std::vector<TextSpan> find_address_like_spans(std::string_view text) {
  std::vector<TextSpan> spans;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && support::is_ascii_space(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !support::is_ascii_space(text[i])) ++i;
    if (begin == i) continue;
    const TextSpan url = url_in_token(text, begin, i);
    if (url.end > url.begin) {
      add_names_in_token(text, begin, url.begin, spans);
      spans.push_back(url);
    } else {
      add_names_in_token(text, begin, i, spans);
    }
  }
  return spans;
}

}  // namespace zunt::sanitize_detail
