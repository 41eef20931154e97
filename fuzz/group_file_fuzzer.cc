// Group-file reading: CreateClientDesignerProject gives a client the members of a project group
// whose file is the input, on an in-memory machine. Whatever the lines name, the single project
// and everything else outside the client folder stay as they were, and the client's group file
// holds only its header and member lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "conversion/client_group_file.h"
#include "converter/request.h"
#include "files/file_system.h"
#include "fuzz_support.h"

namespace {

void PutSingleProject(kav::testing::MemoryFileSystem& fs) {
  const std::string form =
      "Begin VB.Form F\r\n   ProjectName     =   \"S\"\r\n   Begin S.Gauge G\r\n   End\r\nEnd\r\n";
  fs.Put("C:\\P\\S\\S.vbp", "Type=Exe\r\nForm=F.frm\r\nName=\"S\"\r\n");
  fs.Put("C:\\P\\S\\F.frm", form);
  fs.Put("C:\\P\\S\\S Formula.vbp", "Type=OleDll\r\nClass=CFormulas; CFormulas.cls\r\n");
  fs.Put("C:\\P\\S\\Lib\\Lib.vbp", "Type=OleDll\r\nModule=M; M.bas\r\nName=\"Lib\"\r\n");
  fs.Put("C:\\P\\S\\Lib\\M.bas", "Attribute VB_Name = \"M\"\r\n");
  fs.Put("C:\\P\\Shared\\Tools.vbp", "Type=OleDll\r\nForm=..\\S\\F.frm\r\nName=\"Tools\"\r\n");
  fs.Put("D:\\Far\\Away.vbp", "Type=Exe\r\nName=\"Away\"\r\n");
}

bool IsGroupLine(std::string_view line) {
  return line.starts_with("StartupProject=") || line.starts_with("Project=");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kav::fuzz::MemoryMachine machine;
  PutSingleProject(machine.fs);
  machine.fs.Put("C:\\P\\S\\S.vbg", std::string(reinterpret_cast<const char*>(data), size));
  machine.fs.PutFolder("C:\\Client");
  const auto before = machine.fs.Files();
  kav::ConversionRequest request;
  request.single = {"S", "C:\\P\\S"};
  request.client = {"K", "C:\\Client"};
  kav::ClientHandOff hand_off;

  kav::CreateClientDesignerProject(machine.converter, request, "S.vbg", hand_off);

  const auto after = machine.fs.Files();
  const auto outside = kav::fuzz::ChangedOutside(before, after, "C:\\Client\\");
  KAV_FUZZ_CHECK(outside.empty(), "changed outside the client folder: " + outside.front());
  if (machine.fs.FileExists("C:\\Client\\K.vbg")) {
    const std::string group = machine.fs.ReadFile("C:\\Client\\K.vbg");
    KAV_FUZZ_CHECK(group.starts_with("VBGROUP 5.0\r\n"), "group file without its header");
    KAV_FUZZ_CHECK(kav::fuzz::OnlyCrLfLineEnds(group), "group line without CR LF");
    const auto lines = kav::SplitLines(group);
    for (size_t i = 1; i < lines.size(); ++i) {
      KAV_FUZZ_CHECK(IsGroupLine(lines[i]), "not a member line: " + std::string(lines[i]));
    }
  }
  return 0;
}
