#pragma once

// The start page's files, stored brotli-compressed in the program and served decompressed by the
// shell's local origin.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mivon::config {

struct Asset {
  std::span<const unsigned char> compressed;  // brotli
  std::size_t size = 0;                       // bytes after decompression
};

struct AssetTable {
  std::map<std::string, Asset, std::less<>> files;  // by exact path, with a leading "/"
  // Hash sources ("'sha256-...'") of the table's script files; they complete the policy of
  // every HTML file of the table.
  std::vector<std::string> script_hashes;
  // Hash sources of the inline scripts of each HTML file.
  std::map<std::string, std::vector<std::string>, std::less<>> inline_script_hashes;
};

// The table built into the program (generated from start_page/ at build time).
AssetTable embedded_asset_table();

// The decompressed bytes of the file at `path`, or nothing when the table has no such path.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view path);

bool is_html_path(std::string_view path);

// The security policy to send with the file at `path`: for an HTML file of the table, `policy`
// with the table's hash sources added to its script sources; for anything else, nothing.
std::optional<std::string> policy_for_asset(const AssetTable& table, std::string_view policy,
                                            std::string_view path);

}  // namespace mivon::config
