/*
 * Parses minisign public keys and signature files and checks a package against them with
 * libsodium. parse_public_key accepts a bare key line, a key file, or a key file in base64.
 * parse_signature splits a signature file into algorithm, key identifier, signature, trusted
 * comment and global signature. verify_package decodes the manifest's base64 signature text,
 * matches key identifiers, verifies the package signature (over a BLAKE2b hash when prehashed),
 * then the global signature, and only then compares the version the trusted comment names;
 * signature_version reads that same version with no check at all.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace mivon::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return fail("the signature library could not start");
  // Room for any input: every 4 characters give at most 3 bytes, plus slack, so 56 characters get
  // 45 bytes and the resize below trims to the decoded length.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No ignore set is passed, so no character is skipped; with the end check below, any trailing
  // newline or space makes the text invalid, which is why callers trim first.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64");
  }
  out.resize(length);
  return out;
}

// Splits at line feeds, dropping one carriage return before each.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only spaces and tabs; line ends are left to split_lines and would make decode_base64 fail.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Result<PublicKey> parse_key_line(std::string_view line) {
  const auto bytes = decode_base64(trim(line));
  if (!bytes) return fail("the public key is not valid base64");
  // 42 bytes are the two algorithm bytes "Ed", an 8-byte key identifier and a 32-byte Ed25519 key,
  // copied out below in that order.
  if (bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("the public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> parse_key_file(std::string_view text) {
  const auto lines = split_lines(text);
  // The key is on the second line; anything after it is ignored.
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
    return fail("the public key file has no key line");
  }
  return parse_key_line(lines[1]);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  // Tried in order: key file text, bare key line, then base64 of a key file; when all fail, the
  // error is the last attempt's.
  text = trim(text);
  if (text.starts_with("untrusted comment:")) return parse_key_file(text);
  if (auto key = parse_key_line(text)) return key;
  const auto decoded = decode_base64(text);
  if (!decoded) return fail("the public key is neither a key nor a key file");
  return parse_key_file(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
}

Result<Signature> parse_signature(std::string_view text) {
  // Four lines: untrusted comment, base64 signature line, trusted comment, base64 global
  // signature; further lines are ignored.
  const auto lines = split_lines(text);
  // The first line is matched against "untrusted comment:" without its space; the third needs the
  // full prefix, whose remainder is the trusted comment.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix.substr(0, 18)) ||
      !lines[2].starts_with(trusted_prefix)) {
    return fail("the signature is not in the minisign format");
  }
  const auto main = decode_base64(trim(lines[1]));
  // 74 bytes are two algorithm bytes, an 8-byte key identifier and a 64-byte signature.
  if (!main || main->size() != 74) return fail("the signature line is malformed");
  Signature signature;
  const std::uint8_t a = (*main)[0];
  const std::uint8_t b = (*main)[1];
  // "Ed" signs the bytes themselves, "ED" their hash; any other pair is refused rather than
  // guessed.
  if (a == 'E' && b == 'd') {
    signature.prehashed = false;
  } else if (a == 'E' && b == 'D') {
    signature.prehashed = true;
  } else {
    return fail("the signature algorithm is unknown");
  }
  std::copy_n(main->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(main->begin() + 10, 64, signature.signature.begin());
  // Kept untrimmed: the global signature is checked against exactly these bytes.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  const auto global = decode_base64(trim(lines[3]));
  if (!global || global->size() != 64) return fail("the global signature is malformed");
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

// The first tab-separated field starting with "version:" decides, even if later ones differ:
// "file:x\tversion:v1.2.0" gives 1.2.0. The prefix must open the field; " version:" is not
// recognised.
Result<std::optional<SemVer>> signed_version(std::string_view trusted_comment) {
  std::string_view rest = trusted_comment;
  while (true) {
    const std::size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.starts_with("version:")) {
      // 8 is the length of "version:".
      field.remove_prefix(8);
      while (field.starts_with('v')) field.remove_prefix(1);
      auto version = parse_semver(field);
      if (!version) return Error{version.error()};
      return std::optional<SemVer>(std::move(*version));
    }
    // Last field reached with no version field: none, not a failure.
    if (tab == std::string_view::npos) return std::optional<SemVer>();
    rest.remove_prefix(tab + 1);
  }
}

namespace {

// The manifest carries the whole signature file in base64, so it is decoded to text first and then
// read line by line.
Result<Signature> parse_signature_base64(std::string_view signature_base64) {
  const auto text = decode_base64(trim(signature_base64));
  if (!text) return fail("the signature is not valid base64");
  return parse_signature(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

}  // namespace

Result<void> verify_package(const PublicKey& key, std::string_view signature_base64,
                            std::string_view bytes, const SemVer& version) {
  const auto signature = parse_signature_base64(signature_base64);
  if (!signature) return Error{signature.error()};
  // Checked before any cryptography, so a key mismatch gets its own message.
  if (signature->key_id != key.key_id) return fail("the package was signed with another key");

  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int verified = -1;
  if (signature->prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    // Unkeyed hash of the largest size, which is what a prehashed signature covers.
    crypto_generichash(hash.data(), hash.size(), data, bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature->signature.data(), hash.data(), hash.size(),
                                           key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature->signature.data(), data, bytes.size(),
                                           key.key.data());
  }
  if (verified != 0) return fail("the signature does not match the package");

  // The trusted comment is only trusted once its own signature holds.
  std::string global(signature->signature.begin(), signature->signature.end());
  // The global signature covers the raw signature bytes followed by the comment, so a comment
  // moved onto another valid signature fails here.
  global += signature->trusted_comment;
  if (crypto_sign_verify_detached(signature->global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return fail("the signed comment does not match its signature");
  }

  // Read only now that the global signature has proved the comment.
  const auto named = signed_version(signature->trusted_comment);
  if (!named) return fail("the signed comment names no valid version");
  // A signature whose comment names no version passes on the signature checks alone. The test is
  // SemVer's field-wise ==, so "1.0.0+007" and "1.0.0+7" differ here though compare_with_build
  // ranks them equal.
  if (*named && !(**named == version)) {
    return fail("the package is signed for version " + to_string(**named));
  }
  return success();
}

// Parses without verifying: the version is only as good as a later verify_package.
Result<std::optional<SemVer>> signature_version(std::string_view signature_base64) {
  const auto signature = parse_signature_base64(signature_base64);
  if (!signature) return Error{signature.error()};
  return signed_version(signature->trusted_comment);
}

}  // namespace mivon::updater
