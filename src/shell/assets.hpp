#pragma once
// The front-end files compiled into the program. Each file is stored as one Brotli stream and
// expanded for every request; nothing is kept expanded. The build tool (embed_assets) places
// the files in a slot array of a power-of-two size with a seed it chose so that no two paths
// share a slot: a lookup costs one hash of the key and one comparison of the stored path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvelin::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js"; empty for a free slot
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

struct AssetTable {
  std::span<const EmbeddedAsset> slots;  // empty, or a power-of-two count
  std::uint64_t seed = 0;
};

struct Asset {
  std::string path;
  std::string mime_type;
  std::string bytes;
};

// The slot hash the build tool and the lookup share (FNV-1a 64 over the seed and the path).
std::uint64_t asset_slot_hash(std::uint64_t seed, std::string_view path);

// `text` with each %XX escape replaced by its byte; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);

// The exact-match lookup of one table key; no fallback.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// Serves a requested path: a trailing "/" dropped, percent-decoded, "" meaning "index.html",
// one leading "/" dropped; then the key "/" + path, else path + ".html", else
// path + "/index.html", else "/index.html". Nothing when none is stored or a stored stream
// does not expand.
std::optional<Asset> lookup_asset(const AssetTable& table, std::string_view requested_path);

// The content type served for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

// The table compiled into the program by the build (the front end, or a placeholder page when
// it has not been built).
AssetTable embedded_assets();

}  // namespace quorvelin::shell
