#include "system/windows/Paths.h"

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

namespace sendaro {

namespace {

std::wstring WideFrom(UINT codePage, std::string_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

bool StartsWith(const std::wstring& text, std::wstring_view start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

std::wstring WideFromAnsi(std::string_view text) {
  return WideFrom(CP_ACP, text);
}

std::string AnsiFromWide(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  // No best fit: a character without a form of its own must not become a look-alike (a
  // full-width backslash a path separator, an accented letter a plain one) and so name another
  // file.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const int length =
      WideCharToMultiByte(CP_ACP, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return {};
  }
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string AnsiFromUtf8(std::string_view utf8) {
  // Bytes that are not UTF-8 become U+FFFD, and then the default character.
  return AnsiFromWide(WideFrom(CP_UTF8, utf8));
}

std::wstring FullWidePath(const std::string& path) {
  const std::wstring wide = WideFromAnsi(path);
  if (wide.empty()) {
    return {};
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      return {};
    }
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size it needs, its terminating NUL included
  }
}

std::wstring SystemForm(const std::wstring& full) {
  if (full.size() < MAX_PATH || StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
    return full;
  }
  if (StartsWith(full, L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::wstring SystemPath(const std::string& path) {
  const std::wstring full = FullWidePath(path);
  return full.empty() ? full : SystemForm(full);
}

}  // namespace sendaro
