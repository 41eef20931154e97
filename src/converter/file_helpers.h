// File helpers of the builders and the project copier (module MGlobalFuntions): removing the
// write protection of a file, and rewriting a text file with text replaced in matching lines.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kav {

class LoadedConverter;

// Clears the read-only attribute of `FileName`, keeping hidden, system and archive. A missing
// file is left alone. Returns true, also for a missing file; a run-time error shows
// "<number>   <description>" titled "SchreibschutzAufheben" and gives false.
bool SchreibschutzAufheben(LoadedConverter& c, std::string_view FileName);

// One replacement pass over the lines of a text file. The texts are UTF-8; they are encoded to
// the ANSI code page before they are searched for or written.
struct LineReplacement {
  std::string_view LineKey;  // empty: replace every occurrence inside the line
  bool FirstOnly;            // stop after the first line replaced
  std::string_view SearchText;
  std::string_view ReplacementText;
};

// Rewrites the lines of a file's bytes (ANSI, all arguments ANSI too) for one pass: lines are
// scanned until one holding `Attribute VB_Name = "` (which ends a designer block and is kept as
// it is); before it, a line holding `search` (and `line_key`, when that is not empty) becomes
// `line_key=replacement`, or, with an empty key, the line with every `search` replaced. An empty
// `search` matches no line. Every line of the result ends with CR LF.
std::string ReplaceLines(std::string_view bytes, std::string_view line_key, bool first_only,
                         std::string_view search, std::string_view replacement);

// `bytes` after ReplaceLines with each pass in turn (the pass texts encoded to ANSI).
std::string ApplyReplacements(std::string_view bytes, std::span<const LineReplacement> passes);

// Rewrites `FileName` with ReplaceLines. Returns false, doing nothing, when the file does not
// exist. Its read-only attribute is cleared first (SchreibschutzAufheben). The new content
// replaces the file atomically (temporary file in its folder, then rename), so the file is
// either wholly old or wholly new; a file whose bytes would not change is not written. Errors
// are trapped with three blanks, titled "ReplaceInFile", and give false: error 70 while the
// file is read is silent, every other error and any error of the rewrite shows its message.
bool ReplaceInFile(LoadedConverter& c, std::string_view FileName, std::string_view LineKey,
                   bool FirstOnly, std::string_view SearchText, std::string_view ReplacementText);

// ReplaceInFile with several passes, applied one after the other to the content read once, and
// written at most once; the same results and messages as one ReplaceInFile call.
bool ReplaceInFile(LoadedConverter& c, std::string_view FileName,
                   std::span<const LineReplacement> passes);

}  // namespace kav
