/*
 * Finds embedded page files by request path, decompresses them and works out the content type and
 * script policy to send with them. A lookup yields a pointer into the shared table, which unpack
 * and content_security_policy then take. Nothing is cached, so each unpack decompresses again.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

namespace velk::shell {

const PageAsset* find_page_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : page_assets())
    if (a.key == path) return &a;
  return nullptr;
}

velk::Result<std::string> unpack(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the room available and comes back as the bytes written: a stream longer than
  // asset.size fails in the decoder, a shorter one fails the size comparison.
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                    &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size)
    return velk::Error::other("the page file " + std::string(asset.key) + " could not be unpacked");
  return out;
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::string content_security_policy(const PageAsset& asset) {
  std::string scripts = "script-src 'self'";
  // A null list adds nothing and leaves script-src 'self'; otherwise the walk stops only at the
  // empty entry, so a list must end with one.
  for (const std::string_view* h = asset.inline_script_hashes; h && !h->empty(); ++h) {
    scripts += ' ';
    scripts += *h;
  }
  return "default-src 'self'; " + scripts +
         "; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
         "base-uri 'self'; frame-src 'none'";
}

}  // namespace velk::shell
