#pragma once

#include <string>
#include <string_view>

namespace sendaro {

// Paths and text between the program's bytes and the system's UTF-16. The program's arguments
// and the values of a settings file without a byte-order mark are in the ANSI code page, as the
// A functions take them; converting with that code page (never byte by byte, never as UTF-8)
// keeps double-byte names whose second byte is a backslash (0x5C in Shift_JIS) whole.

// `text` in UTF-16, from the ANSI code page. Empty for empty text or text it cannot convert.
std::wstring WideFromAnsi(std::string_view text);
// `text` in the ANSI code page; a character without a form there becomes the code page's
// default character ("?", which no file name holds), never a look-alike.
std::string AnsiFromWide(std::wstring_view text);
// UTF-8 text in the ANSI code page, as the A functions would have been handed it.
std::string AnsiFromUtf8(std::string_view utf8);

// The absolute form of `path` (ANSI code page), the current directory joined to a relative one,
// without the long-path prefix. Empty when it has none.
std::wstring FullWidePath(const std::string& path);
// The form of the absolute `full` that the W functions take at its length: as it is below
// MAX_PATH, with the \\?\ prefix (\\?\UNC\ for \\server\share) at or past it, and as it is when
// it is already in a device or long form.
std::wstring SystemForm(const std::wstring& full);
// SystemForm(FullWidePath(path)): what every file function of the platform is handed.
std::wstring SystemPath(const std::string& path);

}  // namespace sendaro
