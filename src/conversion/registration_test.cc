#include "conversion/registration.h"

#include <gtest/gtest.h>

#include "fixtures/fake_central_view.h"
#include "fixtures/ui_test_machine.h"
#include "runtime/error.h"

namespace kav {
namespace {

using testing::FakeCentralView;
using testing::MapRegistry;
using testing::UiTestMachine;

// A registry that refuses its Nth write, as HKLM without the rights would.
struct RefusingRegistry : MapRegistry {
  void Write(Hive hive, std::string_view key, std::string_view name,
             std::string_view value) override {
    if (++writes == refuse_at)
      Raise(err::kPermissionDenied, "Permission denied: " + std::string(name));
    MapRegistry::Write(hive, key, name, value);
  }
  int writes = 0;
  int refuse_at = 0;
};

TEST(Registration, WritesTheFourValuesAndKeepsTheOthers) {
  UiTestMachine m;
  const std::string key = "Software\\Brelmark\\Kavorin\\4.0\\Projects\\S1";
  m.registry.Write(Hive::kLocalMachine, key, "Path", "C:\\old");
  m.registry.Write(Hive::kLocalMachine, key, "Owner", "kept");
  FakeCentralView view;
  view.server_name = "S1";
  view.server_path = "C:\\Out\\Server\\";
  view.client_name = "C1";
  view.client_path = "C:\\Out\\Client";

  EXPECT_TRUE(WriteServerRegistry(m.converter(), view.Request()));
  EXPECT_TRUE(WriteClientRegistry(m.converter(), view.Request()));

  EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, key, "Path"), "C:\\Out\\Server\\");
  EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, key, "ProjectType"), "Server");
  EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, key, "KavorinVersion"), "4.0");
  EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, key, "Owner"), "kept");
  auto stamp = m.registry.Read(Hive::kLocalMachine, key, "LastTimeChange");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size(), 19u) << *stamp;  // YYYY-MM-DD HH:MM:SS
  EXPECT_EQ(m.registry.Read(Hive::kLocalMachine, "Software\\Brelmark\\Kavorin\\4.0\\Projects\\C1",
                            "ProjectType"),
            "Client");
  EXPECT_TRUE(m.ui.boxes.empty());
}

TEST(Registration, ARefusedThirdWriteStopsThereWithItsMessage) {
  UiTestMachine m;
  RefusingRegistry registry;
  registry.refuse_at = 3;
  LoadedConverter c(
      Ports{m.fs(), registry, m.ui, m.converter().clock(), m.converter().DatabaseEngine()});
  FakeCentralView view;
  view.client_name = "C1";
  view.client_path = "C:\\C";

  EXPECT_FALSE(WriteClientRegistry(c, view.Request()));

  const std::string key = "Software\\Brelmark\\Kavorin\\4.0\\Projects\\C1";
  EXPECT_TRUE(registry.Read(Hive::kLocalMachine, key, "LastTimeChange"));
  EXPECT_EQ(registry.Read(Hive::kLocalMachine, key, "Path"), "C:\\C");
  EXPECT_FALSE(registry.Read(Hive::kLocalMachine, key, "ProjectType"));
  EXPECT_FALSE(registry.Read(Hive::kLocalMachine, key, "KavorinVersion"));
  ASSERT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_EQ(m.ui.boxes[0].text, "70   Permission denied: ProjectType");
  EXPECT_EQ(m.ui.boxes[0].title, "WriteClientRegistry");
}

}  // namespace
}  // namespace kav
