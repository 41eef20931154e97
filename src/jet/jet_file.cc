#include "jet/jet_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kav::jet {
namespace {

constexpr std::string_view kMagic = "Standard Jet DB";
constexpr size_t kVersionAt = 0x14;
// The part of the header page that is RC4-encoded with a fixed key, by version.
constexpr size_t kSealedAt = 0x18;
constexpr size_t kSealedJet3 = 126;
constexpr size_t kSealedJet4 = 128;
constexpr char kHeaderKey[] = {'\xc7', '\xda', '\x39', '\x6b'};
constexpr size_t kCodePageAt = 0x3c;
constexpr size_t kPageKeyAt = 0x3e;
constexpr size_t kPasswordAt = 0x42;
constexpr size_t kCachedPages = 64;

uint32_t Le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

}  // namespace

void Rc4(std::string_view key, char* data, size_t size) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  unsigned j = 0;
  for (int i = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[static_cast<size_t>(i) % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  unsigned a = 0;
  unsigned b = 0;
  for (size_t n = 0; n < size; ++n) {
    a = (a + 1) & 255;
    b = (b + s[a]) & 255;
    std::swap(s[a], s[b]);
    data[n] = static_cast<char>(static_cast<unsigned char>(data[n]) ^ s[(s[a] + s[b]) & 255]);
  }
}

bool IsJetHeader(std::string_view first) {
  if (first.size() < kSealedAt) return false;
  if (first[0] != 0 || first.substr(4, kMagic.size()) != kMagic) return false;
  const auto version = static_cast<unsigned char>(first[kVersionAt]);
  return version == 0 || version == 1;
}

std::unique_ptr<JetFile> JetFile::Open(const std::string& host_path) {
  std::unique_ptr<JetFile> file(new JetFile());
  file->fd_ = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (file->fd_ < 0) {
    throw JetError("cannot open " + host_path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(file->fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw JetError(host_path + " is not a regular file");
  }
  file->size_ = static_cast<uint64_t>(st.st_size);
  file->ReadHeader();
  return file;
}

std::unique_ptr<JetFile> JetFile::FromBytes(std::string bytes) {
  std::unique_ptr<JetFile> file(new JetFile());
  file->memory_ = std::move(bytes);
  file->in_memory_ = true;
  file->size_ = file->memory_.size();
  file->ReadHeader();
  return file;
}

JetFile::~JetFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string JetFile::ReadRaw(uint32_t number) {
  const uint64_t at = static_cast<uint64_t>(number) * page_size_;
  if (at + page_size_ > size_) {
    throw JetError("page " + std::to_string(number) + " lies beyond the end of the file");
  }
  if (in_memory_) return memory_.substr(at, page_size_);
  std::string page(page_size_, '\0');
  size_t done = 0;
  while (done < page_size_) {
    const ssize_t n =
        ::pread(fd_, page.data() + done, page_size_ - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw JetError("page " + std::to_string(number) + " could not be read" +
                     (n < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    }
    done += static_cast<size_t>(n);
  }
  return page;
}

void JetFile::ReadHeader() {
  std::string first(size_ < 4096 ? static_cast<size_t>(size_) : 4096, '\0');
  if (in_memory_) {
    first = memory_.substr(0, first.size());
  } else if (!first.empty() &&
             ::pread(fd_, first.data(), first.size(), 0) != static_cast<ssize_t>(first.size())) {
    throw JetError("the header page could not be read");
  }
  if (!IsJetHeader(first)) throw JetError("the first page is no Jet database header");
  version_ = first[kVersionAt] == 0 ? Version::kJet3 : Version::kJet4;
  page_size_ = jet4() ? 4096 : 2048;
  if (first.size() < page_size_) throw JetError("the file ends inside its header page");
  const size_t sealed = jet4() ? kSealedJet4 : kSealedJet3;
  Rc4(std::string_view(kHeaderKey, 4), first.data() + kSealedAt, sealed);
  code_page_ = static_cast<unsigned char>(first[kCodePageAt]) |
               (static_cast<unsigned char>(first[kCodePageAt + 1]) << 8);
  page_key_ = Le32(first.data() + kPageKeyAt);
  // Jet 3 keeps the password in clear (after the fixed key) and zeros without one; Jet 4 masks
  // every 4 bytes with the same pattern, which is all that an empty password leaves.
  if (jet4()) {
    for (size_t i = 4; i < 40 && !has_password_; ++i) {
      has_password_ = first[kPasswordAt + i] != first[kPasswordAt + i % 4];
    }
    has_password_ =
        has_password_ || Le32(first.data() + kPasswordAt) != Le32(first.data() + kPasswordAt + 36);
  } else {
    for (size_t i = 0; i < 20 && !has_password_; ++i) has_password_ = first[kPasswordAt + i] != 0;
  }
  const uint64_t pages = size_ / page_size_;
  page_count_ = pages > 0xffffffu ? 0xffffffu : static_cast<uint32_t>(pages);
}

PageBytes JetFile::Page(uint32_t number, std::string_view what) {
  auto found = cache_.find(number);
  if (found != cache_.end()) return found->second;
  std::string bytes;
  try {
    bytes = ReadRaw(number);
  } catch (const JetError& e) {
    throw JetError(std::string(what) + ": " + e.what());
  }
  if (page_key_ != 0 && number > 0) {
    const uint32_t k = page_key_ ^ number;
    const char key[4] = {static_cast<char>(k & 255), static_cast<char>((k >> 8) & 255),
                         static_cast<char>((k >> 16) & 255), static_cast<char>(k >> 24)};
    Rc4(std::string_view(key, 4), bytes.data(), bytes.size());
  }
  if (cache_.size() >= kCachedPages) cache_.erase(cache_.begin());
  auto page = std::make_shared<const std::string>(std::move(bytes));
  cache_.emplace(number, page);
  return page;
}

uint8_t Bytes::U8(size_t at) const {
  if (at >= data_.size()) Fail("a read at byte " + std::to_string(at) + " past its end");
  return static_cast<uint8_t>(data_[at]);
}

uint16_t Bytes::U16(size_t at) const {
  if (at + 2 > data_.size() || at + 2 < at) {
    Fail("a read at byte " + std::to_string(at) + " past its end");
  }
  return static_cast<uint16_t>(U8(at) | (U8(at + 1) << 8));
}

uint32_t Bytes::U24(size_t at) const {
  if (at + 3 > data_.size() || at + 3 < at) {
    Fail("a read at byte " + std::to_string(at) + " past its end");
  }
  return U8(at) | (U8(at + 1) << 8) | (static_cast<uint32_t>(U8(at + 2)) << 16);
}

uint32_t Bytes::U32(size_t at) const {
  if (at + 4 > data_.size() || at + 4 < at) {
    Fail("a read at byte " + std::to_string(at) + " past its end");
  }
  return U24(at) | (static_cast<uint32_t>(U8(at + 3)) << 24);
}

std::string_view Bytes::Slice(size_t at, size_t length) const {
  if (at > data_.size() || length > data_.size() - at) {
    Fail(std::to_string(length) + " bytes at byte " + std::to_string(at) + " past its end (" +
         std::to_string(data_.size()) + " bytes)");
  }
  return data_.substr(at, length);
}

void Bytes::Fail(const std::string& why) const { throw JetError(what_ + ": " + why); }

}  // namespace kav::jet
