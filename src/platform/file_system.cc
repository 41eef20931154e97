/*
 * Splits a buffer at LF or CRLF into views of it, so the buffer must outlive the result;
 * "a\r\n\nb" gives "a", "" and "b".
 */
#include "platform/file_system.h"

namespace kav {

std::vector<std::string_view> SplitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && bytes[end - 1] == '\r') --end;
    lines.push_back(bytes.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace kav
