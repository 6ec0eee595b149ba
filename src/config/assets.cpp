/*
 * Decompresses start-page files from the embedded table. Builds each HTML file's security policy
 * by adding the table's script hashes and that file's inline-script hashes to its script-src
 * directive.
 */
#include "config/assets.h"

#include <brotli/decode.h>

namespace mivon::config {

std::optional<std::string> read_asset(const AssetTable& table, std::string_view path) {
  const auto it = table.files.find(path);
  if (it == table.files.end()) return std::nullopt;
  const Asset& asset = it->second;
  // `decoded` carries the buffer's capacity in and the decompressed length out. Output that
  // differs from the recorded size is refused.
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  const auto status =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  // The table is generated at build time, so a mismatch means the program itself is damaged.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

bool is_html_path(std::string_view path) { return path.ends_with(".html"); }

std::optional<std::string> policy_for_asset(const AssetTable& table, std::string_view policy,
                                            std::string_view path) {
  if (!is_html_path(path) || !table.files.contains(path)) return std::nullopt;

  // The shared script hashes come first, then this file's inline ones; with neither, the policy is
  // returned unchanged.
  std::vector<std::string> hashes = table.script_hashes;
  if (const auto inline_hashes = table.inline_script_hashes.find(path);
      inline_hashes != table.inline_script_hashes.end()) {
    hashes.insert(hashes.end(), inline_hashes->second.begin(), inline_hashes->second.end());
  }
  std::string sources;
  for (const std::string& hash : hashes) sources += " " + hash;
  if (sources.empty()) return std::string(policy);

  // Append to the script-src directive, keeping every other directive as written.
  std::string out;
  bool completed = false;
  std::size_t start = 0;
  // Splits on ';' and copies each piece back with its separator, so spacing and empty directives
  // survive. Only the first script-src directive gets the sources: "default-src 'self'; script-src
  // 'self'" becomes "default-src 'self'; script-src 'self' 'sha256-...'".
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = policy.substr(start, end - start);
    const std::size_t name_start = directive.find_first_not_of(' ');
    const bool is_script_src = name_start != std::string_view::npos &&
                               (directive.substr(name_start) == "script-src" ||
                                directive.substr(name_start).starts_with("script-src "));
    out += directive;
    if (is_script_src && !completed) {
      out += sources;
      completed = true;
    }
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  // With no script-src directive, one is added at the end: "default-src 'self'" becomes
  // "default-src 'self'; script-src" followed by the hashes.
  if (!completed) out += (out.empty() ? "script-src" : "; script-src") + sources;
  return out;
}

}  // namespace mivon::config
