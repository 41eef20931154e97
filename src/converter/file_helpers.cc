/*
 * Replaces text in files: the content is read whole, run through one or more passes in memory and
 * written back only when it differs. Each pass maps bytes to bytes, so the output of one is the
 * input of the next. Reading and writing run in separate traps, because a denied access is treated
 * differently in each.
 */
#include "converter/file_helpers.h"

#include "converter/converter.h"
#include "locale/code_page.h"
#include "runtime/error.h"
#include "runtime/trap.h"

namespace kav {
namespace {

constexpr std::string_view kSchreibschutzAufheben = "SchreibschutzAufheben";
constexpr std::string_view kReplaceInFile = "ReplaceInFile";
// The attribute line that closes the designer block of form-like files.
constexpr std::string_view kVbNameAttribute = "Attribute VB_Name = \"";

// `search` must not be empty: find would return the same position again and again and the loop
// would never end; ReplaceLines rules that out. The scan goes on behind the matched text, so "aaa"
// with "aa" replaced by "b" gives "ba".
void AppendReplacingAll(std::string& out, std::string_view line, std::string_view search,
                        std::string_view replacement) {
  size_t from = 0;
  for (size_t at = line.find(search); at != std::string_view::npos; at = line.find(search, from)) {
    out.append(line.substr(from, at - from));
    out.append(replacement);
    from = at + search.size();
  }
  out.append(line.substr(from));
}

}  // namespace

bool SchreibschutzAufheben(LoadedConverter& c, std::string_view FileName) {
  return Trap(c.ui(), kSchreibschutzAufheben, kThreeBlanks, [&] {
    FileSystem& fs = c.fs();
    if (!fs.FileExists(FileName)) return true;
    uint32_t attributes = fs.GetAttributes(FileName);
    // The bit is known to be set here, so the subtraction clears it alone; without the test it
    // would borrow from higher bits.
    if (attributes & attr::kReadOnly) fs.SetAttributes(FileName, attributes - attr::kReadOnly);
    return true;
  });
}

std::string ReplaceLines(std::string_view bytes, std::string_view line_key, bool first_only,
                         std::string_view search, std::string_view replacement) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16 + 2);
  bool stop = false;
  for (std::string_view line : SplitLines(bytes)) {
    // Tested before the match, so the attribute line itself is copied unchanged. After `stop` the
    // loop still runs on to copy the remaining lines.
    if (!stop && line.find(kVbNameAttribute) != std::string_view::npos) stop = true;
    bool replace = !stop && !search.empty() && line.find(search) != std::string_view::npos &&
                   (line_key.empty() || line.find(line_key) != std::string_view::npos);
    if (!replace) {
      out.append(line);
    } else if (!line_key.empty()) {
      out.append(line_key).append("=").append(replacement);
    } else {
      AppendReplacingAll(out, line, search, replacement);
    }
    out.append("\r\n");
    if (replace && first_only) stop = true;
  }
  return out;
}

std::string ApplyReplacements(std::string_view bytes, std::span<const LineReplacement> passes) {
  std::string out(bytes);
  for (const LineReplacement& pass : passes) {
    out = ReplaceLines(out, ToAnsi(pass.LineKey), pass.FirstOnly, ToAnsi(pass.SearchText),
                       ToAnsi(pass.ReplacementText));
  }
  return out;
}

bool ReplaceInFile(LoadedConverter& c, std::string_view FileName, std::string_view LineKey,
                   bool FirstOnly, std::string_view SearchText, std::string_view ReplacementText) {
  const LineReplacement pass{LineKey, FirstOnly, SearchText, ReplacementText};
  return ReplaceInFile(c, FileName, std::span<const LineReplacement>(&pass, 1));
}

bool ReplaceInFile(LoadedConverter& c, std::string_view FileName,
                   std::span<const LineReplacement> passes) {
  // Declared outside both traps, as the second compares with what the first has read.
  std::string old_bytes;
  // Until the file has been read, a denied access (a locked file) gives false quietly.
  bool read = Trap(
      c.ui(), kReplaceInFile, kThreeBlanks,
      [&] {
        if (!c.fs().FileExists(FileName)) return false;
        // The result is not used: a failure has shown its own message, and the read is tried all
        // the same.
        SchreibschutzAufheben(c, FileName);
        old_bytes = c.fs().ReadFile(FileName);
        return true;
      },
      err::kPermissionDenied);
  if (!read) return false;
  return Trap(c.ui(), kReplaceInFile, kThreeBlanks, [&] {
    std::string bytes = ApplyReplacements(old_bytes, passes);
    // Unchanged bytes need no rewrite; the file then stays exactly as it was.
    if (bytes != old_bytes) {
      c.fs().WriteFile(FileName, bytes);
      // Reached only after WriteFile has returned without an error, so a failed write leaves no
      // note. When Noting gives null, nothing is recorded.
      if (RoleAccount* account = Noting(c)) {
        account->NoteFile(FileName, FileHow::kRewritten, CountChangedLines(old_bytes, bytes));
      }
    }
    return true;
  });
}

}  // namespace kav
