/*
 * Formats a double with one decimal through ICU, using the symbols of the locale that a POSIX name
 * reduces to, and falls back to snprintf when ICU reports an error. NumericLocaleName supplies the
 * process's own locale name in the form FormatOneDecimal takes.
 */
#include "locale/number_format.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <clocale>
#include <cstdio>
#include <memory>

namespace kav {

std::string FormatOneDecimal(double value, std::string_view locale_name) {
  std::string name(locale_name);
  // "de_DE.UTF-8@euro" -> "de_DE"
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US_POSIX";

  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale(name.c_str());
  auto symbols = std::make_unique<icu::DecimalFormatSymbols>(locale, status);
  if (U_SUCCESS(status)) {
    // The format adopts the symbols, so release() gives up ownership here.
    icu::DecimalFormat format(icu::UnicodeString(u"0.0"), symbols.release(), status);
    if (U_SUCCESS(status)) {
      // ICU's default rounds halves to even, which would turn 0.25 into 0.2 instead of 0.3.
      format.setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
      icu::UnicodeString out;
      format.format(value, out);
      std::string text;
      out.toUTF8String(text);
      return text;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string NumericLocaleName() {
  // The program selects the environment's locale at start (setlocale(LC_ALL, "")); ask for it.
  const char* name = std::setlocale(LC_NUMERIC, nullptr);
  return name ? name : "C";
}

}  // namespace kav
