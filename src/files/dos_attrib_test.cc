#include "files/dos_attrib.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "files/posix_io.h"
#include "fixtures/temp_prefix.h"

namespace kav {
namespace {

struct ParseCase {
  std::string value;
  uint32_t bits;
};

TEST(DosAttribTest, ParsesTheLeadingHexNumber) {
  const ParseCase cases[] = {
      {"0x2", 0x2},
      {"0x6", 0x6},
      {"0X4", 0x4},
      {"0x22", 0x22},
      {"0xff", 0xff},
      {"0xFF", 0xff},
      {"0xaBc", 0xabc},
      {"0x0", 0},
      {"0x00000002", 0x2},
      {"0xdeadbeef", 0xdeadbeef},
      {"0xffffffff", 0xffffffff},
      // At most eight digits count: the ninth would overflow.
      {"0x123456789", 0x12345678},
      // What follows the number is ignored (Samba appends a binary blob after a NUL).
      {std::string("0x2\0\x01\x02long blob", 15), 0x2},
      {"0x2g", 0x2},
      {"0x12 trailing", 0x12},
      // Anything else holds no attributes.
      {"0x", 0},
      {"0xg", 0},
      {"0", 0},
      {"2", 0},
      {"x2", 0},
      {" 0x2", 0},
      {"00x2", 0},
      {"junk", 0},
      {"", 0},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ParseDosAttrib(c.value), c.bits) << "\"" << c.value << "\"";
  }
}

TEST(DosAttribTest, FormatsBitsSoThatTheyParseBack) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0x0"}, {0x2, "0x2"}, {0x6, "0x6"}, {0x26, "0x26"}, {0xffffffff, "0xffffffff"},
  };
  for (const auto& [bits, value] : cases) {
    EXPECT_EQ(FormatDosAttrib(bits), value) << bits;
    EXPECT_EQ(ParseDosAttrib(FormatDosAttrib(bits)), bits) << bits;
  }
}

TEST(DosAttribTest, ReadsValuesOfAnyLengthByPathAndByDescriptor) {
  kav::testing::TempDir dir;
  const std::string file = dir.path() + "/a.txt";
  std::ofstream(file) << "a";
  Descriptor open_file(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(open_file.get(), 0);
  EXPECT_EQ(ReadDosAttrib(file), std::nullopt);
  EXPECT_EQ(ReadDosAttribOf(open_file.get()), std::nullopt);
  EXPECT_EQ(ReadDosAttribOf(-1), std::nullopt);
  EXPECT_EQ(ReadDosAttrib(dir.path() + "/none.txt"), std::nullopt);
  // Around the first guess of the size, and well beyond it.
  for (size_t size : {size_t{0}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{300}}) {
    std::string value = "0x2";
    value.resize(size, 'z');
    ASSERT_EQ(::setxattr(file.c_str(), kDosAttribName, value.data(), value.size(), 0), 0) << size;
    EXPECT_EQ(ReadDosAttrib(file), value) << size;
    EXPECT_EQ(ReadDosAttribOf(open_file.get()), value) << size;
  }
}

}  // namespace
}  // namespace kav
