#pragma once

// Signatures in the minisign format: the public key, the signature file, and the check of a
// package against both, including the version that the signed comment names.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updater/semver.h"

namespace mivon::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Takes the key line ("RW..."), the text of a public key file, or that text in base64 (the form
// the compiled-in settings hold).
Result<PublicKey> parse_public_key(std::string_view text);

struct Signature {
  bool prehashed = false;  // Ed25519 over the BLAKE2b-512 hash of the bytes, not the bytes
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the text of a signature file.
Result<Signature> parse_signature(std::string_view text);

// The version that the trusted comment names in its first tab-separated field beginning with
// "version:", leading "v" characters dropped; none when no field names one. A field whose text
// is no version is a failure: it can match no release.
Result<std::optional<SemVer>> signed_version(std::string_view trusted_comment);

// The whole check of a package: `signature_base64` is the signature file's text in standard
// base64, as a release manifest carries it. The key identifier must be the key's, the signature
// must hold for `bytes`, the global signature for the signature and the trusted comment, and a
// signed version must equal `version` in every part, build metadata included.
Result<void> verify_package(const PublicKey& key, std::string_view signature_base64,
                            std::string_view bytes, const SemVer& version);

// The version that the trusted comment of a signature in that form names (see signed_version):
// believable only once verify_package has held for it.
Result<std::optional<SemVer>> signature_version(std::string_view signature_base64);

}  // namespace mivon::updater
