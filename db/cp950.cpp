#include "db/cp950.h"

#include <iconv.h>

#include <cerrno>

#include "db/error.h"

namespace kestrane::db {
namespace {

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string convert(const char* to, const char* from, std::string_view in, const char* what) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw Error(std::string("No converter for ") + to);
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        size_t used = dst - out.data();
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
        continue;
      }
      iconv_close(cd);
      throw Error(std::string(what) + ": the text has a character that cannot be converted");
    }
  }
  iconv_close(cd);
  out.resize(dst - out.data());
  return out;
}

}  // namespace

std::string utf8ToCp950(std::string_view utf8) {
  if (isAscii(utf8)) return std::string(utf8);
  return convert("CP950", "UTF-8", utf8, "CP950");
}

std::string cp950ToUtf8(std::string_view bytes) {
  if (isAscii(bytes)) return std::string(bytes);
  return convert("UTF-8", "CP950", bytes, "CP950");
}

std::string valueFromServer(std::string_view bytes) {
  try {
    return cp950ToUtf8(bytes);
  } catch (const Error&) {
    return std::string(bytes);
  }
}

}  // namespace kestrane::db
