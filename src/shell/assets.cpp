/*
 * Answers a requested path with an embedded, Brotli-compressed file and its MIME type.
 * lookup_asset decodes the path, tries a few keys in order through find_asset, and expands the
 * first one found. The table is a hash table laid out in advance, so asset_slot_hash must agree
 * with the way its slots were filled.
 */
#include "shell/assets.hpp"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace quorvelin::shell {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> expand(const EmbeddedAsset& asset) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  const std::uint8_t* next_in = asset.data;
  std::size_t available_in = asset.size;
  // This starting value only lets the loop begin. All input is supplied at once, so a request for
  // more input means truncated data and ends the loop as a failure.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 65536> chunk;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // available_out is what the decoder left unused; the difference is what it wrote this round.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2F" becomes 2 * 16 + 15 = 47, a slash. An incomplete or non-hex escape is copied as it
    // stands, and decoded text is not decoded again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::uint64_t asset_slot_hash(std::uint64_t seed, std::string_view path) {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ seed;
  // Unsigned, so that bytes from 0x80 up are not sign-extended before the XOR.
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  if (table.slots.empty()) return nullptr;
  // The mask works as a modulo only for a power-of-two slot count: 8 slots give mask 7. There is
  // no probing, so each path must sit in exactly the slot its hash selects.
  const auto& slot = table.slots[asset_slot_hash(table.seed, key) & (table.slots.size() - 1)];
  return slot.path == key && !slot.path.empty() ? &slot : nullptr;
}

std::optional<Asset> lookup_asset(const AssetTable& table, std::string_view requested_path) {
  if (requested_path.ends_with('/')) requested_path.remove_suffix(1);
  std::string path = percent_decode(requested_path);
  // This must precede front(), which is undefined on an empty string.
  if (path.empty()) path = "index.html";
  if (path.front() == '/') path.erase(0, 1);
  // A request for "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and last "/index.html",
  // so an unknown path gets the main page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    const EmbeddedAsset* found = find_asset(table, key);
    if (!found) continue;
    auto bytes = expand(*found);
    // An asset that does not expand ends the lookup; later candidates are not tried.
    if (!bytes) return std::nullopt;
    return Asset{key, std::string(mime_type_for(key)), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},          {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  };
  // Matching is case-sensitive, so ".PNG" falls through to the generic type.
  for (const auto& [extension, type] : types) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace quorvelin::shell
