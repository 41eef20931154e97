// The extended attribute in which Wine keeps the Windows attributes that have no POSIX
// counterpart (hidden, system): user.DOSATTRIB, whose value is "0x<hex>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kav {

inline constexpr char kDosAttribName[] = "user.DOSATTRIB";

// The attribute bits of a user.DOSATTRIB value: only its leading "0x<hex>" counts (at most eight
// digits, either case; what follows them is ignored); a value of any other form holds none.
uint32_t ParseDosAttrib(std::string_view value);

// The value that records `bits` ("0x<hex>", lower case, without leading zeros).
std::string FormatDosAttrib(uint32_t bits);

// The raw user.DOSATTRIB of a host path, if it has one (file systems without extended
// attributes have none).
std::optional<std::string> ReadDosAttrib(const std::string& host);
// The same, of the file open as `fd` (which the caller has already opened by its path).
std::optional<std::string> ReadDosAttribOf(int fd);

}  // namespace kav
