// Number formatting in the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace kav {

// `value` with one decimal (the pattern "0.0", halves rounded away from zero) and the decimal
// separator of `locale_name` (a POSIX locale name such as "de_DE.UTF-8"; "C"/"POSIX"/"" give
// "."), so 12.34 in a German locale is "12,3".
std::string FormatOneDecimal(double value, std::string_view locale_name);

// The name of the process's LC_NUMERIC locale as the environment selects it.
std::string NumericLocaleName();

}  // namespace kav
