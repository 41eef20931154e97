/*
 * Drives registration through a test machine and reads the results back from the registry, the
 * message boxes and the conversion account. Two registries derived from MapRegistry raise errors
 * on demand, one at a chosen single value, the other for a whole batch. Between them the tests
 * show the four values written beside existing ones, a batch that breaks off half way, and a batch
 * refused before anything is stored.
 */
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
  // The count goes up before the comparison, so refuse_at = 3 lets two values through and raises
  // on the third before it is stored. Only that one call is refused, since the comparison is for
  // equality. It takes effect on a batch because MapRegistry hands a batch on value by value
  // through Write.
  void Write(Hive hive, std::string_view key, std::string_view name,
             std::string_view value) override {
    if (++writes == refuse_at)
      Raise(err::kPermissionDenied, "Permission denied: " + std::string(name));
    MapRegistry::Write(hive, key, name, value);
  }
  int writes = 0;
  // Zero refuses nothing, as the first write already counts as 1.
  int refuse_at = 0;
};

TEST(Registration, WritesTheFourValuesAndKeepsTheOthers) {
  UiTestMachine m;
  const std::string key = "Software\\Brelmark\\Kavorin\\4.0\\Projects\\S1";
  // The old Path must be replaced, while Owner, which registration does not write, must survive.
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
  // Values go out in the order LastTimeChange, Path, ProjectType, KavorinVersion, so the refused
  // third one is ProjectType.
  registry.refuse_at = 3;
  LoadedConverter c(
      Ports{m.fs(), registry, m.ui, m.converter().clock(), m.converter().DatabaseEngine()});
  FakeCentralView view;
  view.client_name = "C1";
  view.client_path = "C:\\C";

  EXPECT_FALSE(WriteClientRegistry(c, view.Request()));

  const std::string key = "Software\\Brelmark\\Kavorin\\4.0\\Projects\\C1";
  // A store that writes value by value keeps what came before the error; nothing is taken back,
  // though the result is false.
  EXPECT_TRUE(registry.Read(Hive::kLocalMachine, key, "LastTimeChange"));
  EXPECT_EQ(registry.Read(Hive::kLocalMachine, key, "Path"), "C:\\C");
  EXPECT_FALSE(registry.Read(Hive::kLocalMachine, key, "ProjectType"));
  EXPECT_FALSE(registry.Read(Hive::kLocalMachine, key, "KavorinVersion"));
  ASSERT_EQ(m.ui.boxes.size(), 1u);
  EXPECT_EQ(m.ui.boxes[0].text, "70   Permission denied: ProjectType");
  EXPECT_EQ(m.ui.boxes[0].title, "WriteClientRegistry");
}

// A registry that counts its batches of keys and refuses them when told to.
struct BatchRegistry : MapRegistry {
  void WriteKeyValues(Hive hive, std::span<const RegistryKeyValues> keys) override {
    std::vector<std::string> names;
    for (const RegistryKeyValues& k : keys) names.emplace_back(k.key);
    // Noted before the refusal, so a refused batch is counted as well and the test can see that it
    // was tried just once.
    batches.push_back(names);
    if (refuse) Raise(err::kPermissionDenied, "Permission denied: system.reg");
    MapRegistry::WriteKeyValues(hive, keys);
  }
  std::vector<std::vector<std::string>> batches;
  bool refuse = false;
};

// Both projects go to the store in one batch, the client's key first; a batch the store refuses
// registers neither, and each role shows the error under its own title, in its own part of the
// account, which then says the role was not built. Other roles' accounts are left alone.
TEST(Registration, RegistersBothProjectsInOneBatchOrNeither) {
  const std::string projects = "Software\\Brelmark\\Kavorin\\4.0\\Projects\\";
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "written");
    UiTestMachine m;
    BatchRegistry registry;
    registry.refuse = refuse;
    LoadedConverter c(
        Ports{m.fs(), registry, m.ui, m.converter().clock(), m.converter().DatabaseEngine()});
    ConversionAccount account;
    // Both start as built because registration only ever clears the flag; a flag still true after
    // the write shows that it was left alone.
    account.client.built = account.server.built = true;
    c.account = &account;
    FakeCentralView view;
    view.client_name = "C1";
    view.client_path = "C:\\C";
    view.server_name = "S1";
    view.server_path = "C:\\S";
    const Role* const roles[] = {&kClientRole, &kServerRole};

    EXPECT_EQ(RegisterProjects(c, view.Request(), roles), std::vector<bool>(2, !refuse));

    EXPECT_EQ(registry.batches,
              (std::vector<std::vector<std::string>>{{projects + "C1", projects + "S1"}}));
    EXPECT_EQ(account.current, nullptr);
    EXPECT_EQ(account.client.built, !refuse);
    EXPECT_EQ(account.server.built, !refuse);
    if (!refuse) {
      EXPECT_EQ(registry.Read(Hive::kLocalMachine, projects + "C1", "ProjectType"), "Client");
      EXPECT_EQ(registry.Read(Hive::kLocalMachine, projects + "S1", "Path"), "C:\\S");
      ASSERT_EQ(account.client.registry.size(), 4u);
      // Account entries keep the order of writing: index 1 is Path, index 2 is ProjectType.
      EXPECT_EQ(account.client.registry[1].value, "C:\\C");
      ASSERT_EQ(account.server.registry.size(), 4u);
      EXPECT_EQ(account.server.registry[2].value, "Server");
      EXPECT_TRUE(m.ui.boxes.empty());
      continue;
    }
    EXPECT_EQ(registry.Read(Hive::kLocalMachine, projects + "C1", "Path"), std::nullopt);
    EXPECT_EQ(registry.Read(Hive::kLocalMachine, projects + "S1", "Path"), std::nullopt);
    EXPECT_TRUE(account.client.registry.empty());
    EXPECT_TRUE(account.server.registry.empty());
    // One refused call still gives two boxes, one per role, in the order of `roles`.
    ASSERT_EQ(m.ui.boxes.size(), 2u);
    EXPECT_EQ(m.ui.boxes[0].title, "WriteClientRegistry");
    EXPECT_EQ(m.ui.boxes[1].title, "WriteServerRegistry");
    for (const auto& box : m.ui.boxes) EXPECT_EQ(box.text, "70   Permission denied: system.reg");
    ASSERT_EQ(account.client.messages.size(), 1u);
    EXPECT_EQ(account.client.messages[0].title, "WriteClientRegistry");
    ASSERT_EQ(account.server.messages.size(), 1u);
    EXPECT_EQ(account.server.messages[0].title, "WriteServerRegistry");
    // Nothing lands in the account's own list, since each message was raised while a role's part
    // was current.
    EXPECT_TRUE(account.messages.empty());
  }
}

}  // namespace
}  // namespace kav
