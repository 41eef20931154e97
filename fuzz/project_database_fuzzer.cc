// The database work of both roles on a damaged project database: the input is the single
// project's database file, which the client and then the server builder copy, open and convert
// (tables, index texts, system entries, formula values, closing) on the real file system and
// engine. Whatever the bytes, each builder ends (libFuzzer's -timeout catches a loop), no
// exception escapes a step, every failure reaches the user as a message, and the single
// project's file keeps every byte.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "conversion/client_project.h"
#include "conversion/server_project.h"
#include "database/sqlite_engine.h"
#include "files/linux_file_system.h"
#include "files/prefix.h"
#include "fuzz_support.h"
#include "runtime/headless_user_interface.h"

namespace {

std::string prefix_dir;
std::FILE* sink = nullptr;  // where the message boxes go: nothing reads them

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteHost(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void RemoveBeside(const std::string& host) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((host + suffix).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In shared memory where there is some: every run writes three databases.
  char templ[] = "/dev/shm/kav-fuzz-XXXXXX";
  char fallback[] = "/tmp/kav-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(templ);
  if (dir == nullptr) dir = ::mkdtemp(fallback);
  if (dir == nullptr) std::abort();
  prefix_dir = dir;
  sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  kav::EnsurePrefix(prefix_dir);
  for (const char* folder :
       {"/drive_c/Single1", "/drive_c/Out", "/drive_c/Out/Server", "/drive_c/Out/Client"}) {
    ::mkdir((prefix_dir + folder).c_str(), 0755);
  }
  std::atexit([] {
    const std::string command = "rm -rf '" + prefix_dir + "'";
    if (std::system(command.c_str()) != 0) return;
  });
  // A corrupt file is an answer, not news: SQLite's log of it would drown the fuzzer's.
  sqlite3_config(SQLITE_CONFIG_LOG, nullptr, nullptr);
  // Fewer allocations through the sanitizer's allocator, which costs most of a run's time.
  static uint64_t page_cache[(4096 + 512) * 1024 / 8];
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, page_cache, 4096 + 512, 1024);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 1200, 500);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string single = prefix_dir + "/drive_c/Single1/Single1.kav";
  const std::string server = prefix_dir + "/drive_c/Out/Server/S1.kav";
  const std::string client = prefix_dir + "/drive_c/Out/Client/C1.kav";
  RemoveBeside(single);
  RemoveBeside(server);
  RemoveBeside(client);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteHost(single, bytes);

  kav::LinuxFileSystem fs(prefix_dir);
  kav::SqliteEngine engine(fs);
  kav::testing::MapRegistry registry;
  kav::HeadlessUserInterface ui{sink, nullptr, false};
  kav::testing::ManualClock clock;
  kav::LoadedConverter converter(kav::Ports{fs, registry, ui, clock, engine});
  converter.vars().ServerTemplatePath = "C:\\Studio\\Templates\\Projects\\Server2";
  kav::ConversionRequest request;
  request.single = {"Single1", "C:\\Single1"};
  request.server = {"S1", "C:\\Out\\Server"};
  request.client = {"C1", "C:\\Out\\Client"};

  bool client_built = false, server_built = false;
  try {
    kav::ClientHandOff hand_off;
    client_built = kav::CreateClientProject(converter, request, hand_off);
    server_built = kav::CreateServerProject(converter, request, hand_off);
  } catch (const std::exception& e) {
    KAV_FUZZ_CHECK(false, std::string("an exception escaped the builders: ") + e.what());
  }
  KAV_FUZZ_CHECK(ReadHost(single) == bytes, "the single project's file changed");
  KAV_FUZZ_CHECK(::access((single + "-journal").c_str(), F_OK) != 0,
                 "a journal appeared beside the single project");
  // A builder that failed said so.
  KAV_FUZZ_CHECK((client_built && server_built) || converter.ui().boxes() > 0,
                 "a builder failed without a message");
  return 0;
}
