// Project-file rewriting: SaveDesignerFile copies a project whose file is the input, with its
// members, on an in-memory machine. Whatever the lines say, the source stays as it was, nothing
// lands outside the target folder, the new project file has CR LF line ends only, and copying
// the copy again keeps its lines that name no member.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "vbproject/copy_designer_files.h"

namespace {

void PutMembers(kav::testing::MemoryFileSystem& fs) {
  fs.Put("C:\\Src\\Form1.frm",
         "VERSION 5.00\r\nBegin VB.Form Form1\r\n   ProjectName     =   \"P\"\r\n"
         "   Begin P.Gauge G1\r\n      Begin P.Gauge G2\r\n      End\r\n   End\r\nEnd\r\n"
         "Attribute VB_Name = \"Form1\"\r\n");
  fs.Put("C:\\Src\\Form1.frx", std::string("\0\r\n   Begin P.\xff", 16));
  fs.Put("C:\\Src\\Module1.bas", "Attribute VB_Name = \"Module1\"\r\n");
  fs.Put("C:\\Src\\Classes\\CData.cls", "VERSION 1.0 CLASS\r\n");
  fs.Put("C:\\Src\\Gauge.ctl", "Begin VB.UserControl Gauge\r\nEnd\r\n");
  fs.Put("C:\\Src\\Gauge.ctx", "binary");
  fs.Put("C:\\Other\\F2.frm", "Begin VB.Form F2\r\n   Begin P.Gauge G\r\n   End\r\nEnd\r\n");
  fs.Put("D:\\Abs\\M.bas", "Attribute VB_Name = \"M\"\r\n", kav::attr::kReadOnly);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string project(reinterpret_cast<const char*>(data), size);
  kav::fuzz::MemoryMachine machine;
  PutMembers(machine.fs);
  const int32_t kind = static_cast<int32_t>(size % 3) + 1;
  kav::DesignerCopyState extensions;
  kav::FillExtensionTable(extensions, kind);
  machine.fs.Put("C:\\Src\\P" + extensions.ProjectExt, project);
  const auto before = machine.fs.Files();

  const bool copied = kav::SaveDesignerFile(machine.converter, "C:\\Src", "P", "C:\\Dst", "New",
                                            kind, "\\\\srv\\remote", "", "1");

  const auto after = machine.fs.Files();
  const auto outside = kav::fuzz::ChangedOutside(before, after, "C:\\Dst\\");
  KAV_FUZZ_CHECK(outside.empty(), "changed outside the target folder: " + outside.front());
  const std::string target = "C:\\Dst\\New" + machine.converter.copy_state.ProjectExt;
  KAV_FUZZ_CHECK(!copied || machine.fs.FileExists(target), "copied without a project file");
  if (!machine.fs.FileExists(target)) return 0;
  const std::string written = machine.fs.ReadFile(target);
  KAV_FUZZ_CHECK(kav::fuzz::OnlyCrLfLineEnds(written),
                 "a line of the new project file ends without CR LF");

  // The rewriting is a fixed point: the copy copied again under the same name keeps every line
  // that names no member. (Member lines may change once more: a member of the first copy's own
  // folder could not be copied onto itself there and kept its line as read.)
  machine.fs.PutFolder("C:\\Again");
  KAV_FUZZ_CHECK(kav::SaveDesignerFile(machine.converter, "C:\\Dst", "New", "C:\\Again", "New",
                                       kind, "\\\\srv\\remote", "", "1"),
                 "the copy cannot be copied");
  const auto first = kav::SplitLines(written);
  const std::string copied_again = machine.fs.ReadFile("C:\\Again\\New" + extensions.ProjectExt);
  const auto second = kav::SplitLines(copied_again);
  KAV_FUZZ_CHECK(first.size() == second.size(), "copying the copy changes its line count");
  for (size_t i = 0; i < first.size(); ++i) {
    if (kav::IsMemberLine(first[i])) continue;
    KAV_FUZZ_CHECK(first[i] == second[i], "copying the copy changes line " + std::to_string(i + 1) +
                                              ": \"" + std::string(first[i]) + "\" then \"" +
                                              std::string(second[i]) + "\"");
  }
  return 0;
}
