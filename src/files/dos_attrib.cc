#include "files/dos_attrib.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

namespace kav {

uint32_t ParseDosAttrib(std::string_view value) {
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
  uint32_t bits = 0;
  for (size_t i = 2; i < value.size() && i < 10; ++i) {
    char c = value[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    bits = bits * 16 + digit;
  }
  return bits;
}

namespace {

// The value that `get(buffer, size)` (getxattr or fgetxattr of user.DOSATTRIB) gives, grown to
// fit when the first buffer is too small.
template <typename Get>
std::optional<std::string> ReadWith(Get get) {
  std::string value(64, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n = get(value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
    ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    value.assign(static_cast<size_t>(size) + 1, '\0');
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadDosAttrib(const std::string& host) {
  return ReadWith([&](char* buffer, size_t size) {
    return ::getxattr(host.c_str(), kDosAttribName, buffer, size);
  });
}

std::optional<std::string> ReadDosAttribOf(int fd) {
  return ReadWith(
      [&](char* buffer, size_t size) { return ::fgetxattr(fd, kDosAttribName, buffer, size); });
}

std::string FormatDosAttrib(uint32_t bits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", bits);
  return buf;
}

}  // namespace kav
