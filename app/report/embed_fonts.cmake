# Writes the report fonts into a C++ source as byte arrays, at build time:
#   cmake -DOUT=... -DSANS=... -DMONO=... -P embed_fonts.cmake
function(byte_array var file out_text)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Line breaks every 32 bytes keep the generated file readable by compilers and people.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  set(${out_text} "const unsigned char ${var}[${size}] = {\n${bytes}\n};\n" PARENT_SCOPE)
endfunction()

byte_array(kGeist "${SANS}" sans)
byte_array(kGeistMono "${MONO}" mono)
file(WRITE "${OUT}.tmp" "// Generated from the npm package geist at build time; do not edit.
#include \"app/report/report_fonts.h\"

namespace offload_app::report {
namespace {
${sans}
${mono}
}  // namespace

std::string_view geist_font() { return {reinterpret_cast<const char*>(kGeist), sizeof kGeist}; }
std::string_view geist_mono_font() { return {reinterpret_cast<const char*>(kGeistMono), sizeof kGeistMono}; }

}  // namespace offload_app::report
")
file(RENAME "${OUT}.tmp" "${OUT}")
