// The Jet reader on damaged files: the input is a whole Jet file (seeds: real Jet 3 and Jet 4
// files), read and imported into an in-memory SQLite database in this process. Whatever the
// bytes, the import ends (libFuzzer's -timeout catches a loop), within memory (-rss_limit_mb),
// and fails only with the reader's own error. Run with -max_len large enough for the seeds,
// e.g. fuzz/run jet_reader 600 -max_len=300000.
#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/jet_file.h"
#include "jet/jet_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    std::unique_ptr<kav::jet::JetFile> file =
        kav::jet::JetFile::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
    kav::jet::ImportJet(*file, ":memory:");
  } catch (const kav::jet::JetError&) {
    // A damaged file: the one outcome besides a clean read.
  }
  return 0;
}
