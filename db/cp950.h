#pragma once
// The tool holds its texts as UTF-8; the server sees them as Big5 (code page 950) bytes.
#include <string>
#include <string_view>

namespace kestrane::db {

std::string utf8ToCp950(std::string_view utf8);   // throws Error on a character CP950 lacks
std::string cp950ToUtf8(std::string_view bytes);  // throws Error on bytes that are no CP950
// A value read back: its text when it is CP950 text, else its bytes unchanged (binary blobs
// such as a trigger's BLR arrive with the catalog's SELECT *).
std::string valueFromServer(std::string_view bytes);

}  // namespace kestrane::db
