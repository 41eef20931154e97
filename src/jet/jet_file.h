// The page level of a Jet 3 or Jet 4 database file (the studio's legacy project databases):
// the header page, pages by number (RC4-decoded where the file encodes them), and the little-endian
// reads every structure above uses. Every read is checked against the page it lies in, so a
// damaged file raises JetError, never reads out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kav::jet {

// A file that cannot be read as a Jet database, or one damaged in a way the reader meets. The
// message names the table and page where they are known.
class JetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Version { kJet3, kJet4 };

// True when the first bytes of a file are a Jet 3 or Jet 4 header page (told by the header, not
// by a file name). Needs the first 0x18 bytes; fewer are no Jet header.
bool IsJetHeader(std::string_view first_bytes);

// A page's bytes, shared so that a row may keep its page while another page is read.
using PageBytes = std::shared_ptr<const std::string>;

class JetFile {
 public:
  // Reads through a read-only descriptor of `host_path` (no lock, no lock file, nothing written).
  static std::unique_ptr<JetFile> Open(const std::string& host_path);
  // Reads from bytes held in memory (the fuzz target, tests).
  static std::unique_ptr<JetFile> FromBytes(std::string bytes);
  ~JetFile();
  JetFile(const JetFile&) = delete;
  JetFile& operator=(const JetFile&) = delete;

  Version version() const { return version_; }
  bool jet4() const { return version_ == Version::kJet4; }
  size_t page_size() const { return page_size_; }
  uint32_t page_count() const { return page_count_; }
  // The code page of Jet 3 text (the header's; Jet 4 text is UTF-16).
  int code_page() const { return code_page_; }
  // Non-zero when the pages after the header are RC4-encoded with a key made from it.
  uint32_t page_key() const { return page_key_; }
  // True when a database password is set (it is not needed to read the data).
  bool has_password() const { return has_password_; }

  // Page `number`, decoded; raises JetError when it lies beyond the file. `what` names the
  // reader's object for the message ("table Orders").
  PageBytes Page(uint32_t number, std::string_view what);

 private:
  JetFile() = default;
  void ReadHeader();
  std::string ReadRaw(uint32_t number);

  int fd_ = -1;
  std::string memory_;
  bool in_memory_ = false;
  uint64_t size_ = 0;
  Version version_ = Version::kJet4;
  size_t page_size_ = 4096;
  uint32_t page_count_ = 0;
  int code_page_ = 1252;
  uint32_t page_key_ = 0;
  bool has_password_ = false;
  // A few recent pages: rows and their long values come mostly from the pages just read.
  std::map<uint32_t, PageBytes> cache_;
};

// RC4 over `data` in place with `key` (the cipher Jet uses for its header and encoded pages).
void Rc4(std::string_view key, char* data, size_t size);

// Little-endian reads from a span of bytes, each checked; `what` names the object for the error.
class Bytes {
 public:
  Bytes(std::string_view data, std::string what) : data_(data), what_(std::move(what)) {}
  size_t size() const { return data_.size(); }
  std::string_view data() const { return data_; }
  const std::string& what() const { return what_; }
  uint8_t U8(size_t at) const;
  uint16_t U16(size_t at) const;
  uint32_t U24(size_t at) const;
  uint32_t U32(size_t at) const;
  std::string_view Slice(size_t at, size_t length) const;
  [[noreturn]] void Fail(const std::string& why) const;

 private:
  std::string_view data_;
  std::string what_;
};

}  // namespace kav::jet
