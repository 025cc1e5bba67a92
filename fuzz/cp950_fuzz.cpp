// The CP950 boundary: no input crashes it, UTF-8 text survives a round trip unchanged, and
// CP950 bytes survive it but for the few characters the code page holds twice; what is shown
// of any bytes holds no control byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/cp950.h"
#include "db/error.h"
#include "fuzz/check.h"

using kestrane::fuzz::check;
namespace db = kestrane::db;

namespace {

template <typename F>
std::optional<std::string> attempt(F convert, std::string_view in) {
  try {
    return convert(in);
  } catch (const kestrane::Error&) {
    return std::nullopt;
  }
}

// Codes that decode to the same character as another code, and that other (canonical) code:
// encoding the character gives the canonical one.
struct Duplicate {
  unsigned short code;
  unsigned short canonical;
};
constexpr Duplicate kDuplicates[] = {
    {0xA2CC, 0xA451}, {0xA2CE, 0xA4CA}, {0xF9E9, 0xA2A5}, {0xF9EA, 0xA2A6}, {0xF9EB, 0xA2A7},
    {0xF9F9, 0xA2A4}, {0xF9FA, 0xA27E}, {0xF9FB, 0xA2A1}, {0xF9FC, 0xA2A2}, {0xF9FD, 0xA2A3},
};

// Valid CP950 bytes with every duplicate code replaced by its canonical one.
std::string canonical(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead <= 0x80 || i + 1 == bytes.size()) {
      out += bytes[i];
      continue;
    }
    unsigned short code =
        static_cast<unsigned short>(lead << 8 | static_cast<unsigned char>(bytes[i + 1]));
    for (const auto& d : kDuplicates)
      if (d.code == code) code = d.canonical;
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
    ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // As UTF-8 going out.
  if (const auto bytes = attempt(db::utf8ToCp950, input)) {
    const auto back = attempt(db::cp950ToUtf8, *bytes);
    check(back.has_value(), "what was encoded decodes");
    check(*back == input, "UTF-8 -> CP950 -> UTF-8 gives the same text", *back);
  }

  // As bytes coming back.
  const auto text = attempt(db::cp950ToUtf8, input);
  const std::string value = db::valueFromServer(input);
  check(value == (text ? *text : std::string(input)), "a value is its text, else its bytes");
  if (text) {
    const auto bytes = attempt(db::utf8ToCp950, *text);
    check(bytes.has_value(), "what was decoded encodes", *text);
    check(*bytes == canonical(input), "CP950 -> UTF-8 -> CP950 gives the same bytes", *bytes);
  }

  // Shown: escaped, never a control byte that could reach a terminal.
  for (const std::string& shown : {db::shownBytes(input), db::displayText(input)})
    for (unsigned char c : shown)
      check(c >= 0x20 && c != 0x7F, "nothing shown is a control byte", shown);
  return 0;
}
