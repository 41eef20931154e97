// GetResourceText with any text and values: the lookup never fails, a text without "@" or "\"
// comes back as it is, and the values are put in as they are, never read as placeholders or
// escapes themselves (the text resolved with markers for values, the markers then replaced by
// the values, gives the same result).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "texts/text_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The text, then the values, separated by NUL bytes.
  const auto parts = kav::fuzz::SplitInput(input, std::string_view("\0", 1), 8);
  const std::string text(parts[0]);
  std::vector<std::string> values(parts.begin() + 1, parts.end());

  kav::TextTable table;
  table.AddResourceText(7, {text, text});
  table.set_language_id(1031);
  const std::string resolved = table.GetResourceText(7, values);
  KAV_FUZZ_CHECK(resolved == (text.empty() ? "@7" : kav::ResolveText(text, values)),
                 "the lookup differs from resolving its text");
  if (text.find_first_of("@\\") == std::string::npos) {
    KAV_FUZZ_CHECK(resolved == text || text.empty(), "a plain text changed");
  }
  if (text.find('\x01') != std::string::npos) return 0;
  std::vector<std::string> markers;
  for (size_t i = 0; i < values.size(); ++i) markers.push_back("\x01" + std::to_string(i) + "\x01");
  std::string marked = kav::ResolveText(text, markers);
  std::string filled;
  for (size_t i = 0; i < marked.size(); ++i) {
    if (marked[i] != '\x01') {
      filled += marked[i];
      continue;
    }
    const size_t end = marked.find('\x01', i + 1);
    filled += values[std::stoul(marked.substr(i + 1, end - i - 1))];
    i = end;
  }
  KAV_FUZZ_CHECK(filled == kav::ResolveText(text, values), "a value was read as text to resolve");
  return 0;
}
