#pragma once
// The tool holds its texts as UTF-8; the server sees them as Big5 (code page 950) bytes.
#include <string>
#include <string_view>

#include "db/value.h"

namespace kestrane::db {

std::string utf8ToCp950(std::string_view utf8);   // throws Error on a character CP950 lacks
std::string cp950ToUtf8(std::string_view bytes);  // throws Error on bytes that are no CP950
// A value read back: its text when it is CP950 text, else its bytes unchanged (binary blobs
// such as a trigger's BLR arrive with the catalog's SELECT *).
std::string valueFromServer(std::string_view bytes);
// A value on its way to the server: a text converted to CP950, Bytes as they are, the rest
// unchanged.
Value valueToServer(const Value& value);

// The server's bytes as a text to show (UTF-8): each character that converts to UTF-8 and
// back to the very same bytes is shown as itself; every other byte (a user-defined character,
// the second code of a character CP950 holds twice, bytes that are no CP950, a control byte)
// as \xHH. Nothing is converted into something it is not.
std::string shownBytes(std::string_view serverBytes);

// A text for a terminal or a message: valid UTF-8 stays as it is, but control characters
// (C0, DEL, C1) and bytes that are no UTF-8 become \xHH, so nothing read from a file or a
// database can move the cursor, clear the screen or garble the line around it.
std::string displayText(std::string_view text);

}  // namespace kestrane::db
