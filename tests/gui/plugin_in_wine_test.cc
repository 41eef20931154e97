// The loadable component as the Wine COM server drives it: created with KavConnect_CreateInWine
// over a host's registry (here the fake behind the same callbacks), its files in the prefix that
// WINEPREFIX names. Every test loads a fresh copy of the library, since one load keeps the kind of
// its first object.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "component/hosted_registry_store.h"
#include "component/kav_connect.h"
#include "fixtures/fake_host_registry.h"
#include "gui/component_entries.h"
#include "gui/component_suite.h"
#include "gui/scripted_user.h"
#include "registry/product_tools.h"

namespace kav::testing {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A copy of the library of its own, loaded, and WINEPREFIX set for it.
class WineLoad : public ComponentEntries {
 public:
  explicit WineLoad(const std::string& wineprefix) {
    const char* old = std::getenv("WINEPREFIX");
    if (old != nullptr) old_prefix_ = old;
    setenv("WINEPREFIX", wineprefix.c_str(), 1);
    copy_ = dir_.path() + "/libKavSingleToClientServer.so";
    fs::copy_file(KAV_PLUGIN_PATH, copy_);
    handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    if (handle_ == nullptr) return;
    LookUp(handle_);
  }
  ~WineLoad() {
    // The library pins itself once it made Qt objects; it stays, its file may go.
    if (handle_ != nullptr) dlclose(handle_);
    if (old_prefix_) {
      setenv("WINEPREFIX", old_prefix_->c_str(), 1);
    } else {
      unsetenv("WINEPREFIX");
    }
  }
  bool loaded() const { return handle_ != nullptr; }

 private:
  TempDir dir_;
  std::string copy_;
  void* handle_ = nullptr;
  std::optional<std::string> old_prefix_;
};

class PluginInWineTest : public ComponentSuite {
 protected:
  // The host's registry holds the studio and the single project; the prefix's hive files hold
  // them too, so a conversion that read or wrote them instead would still run, and be seen.
  void SetUp() override {
    HostedRegistryStore registry(host.Callbacks());
    registry.Write(Hive::kLocalMachine, kStudioKey, "Path", "C:\\Kavorin");
    const std::string single = std::string(kProjectsKey) + "\\Single1";
    registry.Write(Hive::kLocalMachine, single, "Path",
                   machine->registry.Read(Hive::kLocalMachine, single, "Path").value_or(""));
    system_reg = HostFile(prefix() + "/system.reg");
    user_reg = HostFile(prefix() + "/user.reg");
  }

  FakeHost host;
  std::optional<std::string> system_reg, user_reg;
};

TEST_F(PluginInWineTest, ConvertsWithTheHostsRegistryAndThePrefixsFiles) {
  WineLoad load(prefix());
  ASSERT_TRUE(load.loaded());
  ScriptedUser user;
  user.Then(TypeAndStart({"WineS", "C:\\Wine\\Server", "WineC", "C:\\Wine\\Client"}));
  user.Ok();
  user.Ok();  // the message for a name the host's registry does not hold

  const KavRegistryCallbacks callbacks = host.Callbacks();
  KavConnect* connect = nullptr;
  ASSERT_EQ(load.create_in_wine(&callbacks, &connect), KAV_OK) << load.last_error();
  EXPECT_EQ(load.Convert(connect, "Single1"), "WineC:WineS");
  EXPECT_EQ(load.Convert(connect, "Nope"), "");
  load.release(connect);

  ASSERT_EQ(user.boxes.size(), 2u);
  EXPECT_EQ(user.boxes[0].title, "Info");
  EXPECT_EQ(user.boxes[1].text, "Die angegebene Single Projekt ist nicht vorhanden.");
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
  HostedRegistryStore registry(host.Callbacks());
  for (const auto& [project, path] :
       {std::pair{"WineS", "C:\\Wine\\Server"}, std::pair{"WineC", "C:\\Wine\\Client"}}) {
    const std::string key = std::string(kProjectsKey) + "\\" + project;
    EXPECT_EQ(registry.Read(Hive::kLocalMachine, key, "Path"), path) << project;
    for (const char* name : {"LastTimeChange", "ProjectType", "KavorinVersion"}) {
      EXPECT_NE(registry.Read(Hive::kLocalMachine, key, name), std::nullopt) << project << name;
    }
    EXPECT_TRUE(machine->files.Exists(std::string(path) + "\\" + project + ".kav")) << project;
  }
  // Nothing went into the hive files.
  EXPECT_EQ(HostFile(prefix() + "/system.reg"), system_reg);
  EXPECT_EQ(HostFile(prefix() + "/user.reg"), user_reg);
  EXPECT_TRUE(host.open_handles.empty());
}

TEST_F(PluginInWineTest, RegistersTheComServerInTheHostsRegistry) {
  WineLoad load(prefix());
  ASSERT_TRUE(load.loaded());
  const KavRegistryCallbacks callbacks = host.Callbacks();
  const char* server = "Z:\\opt\\kav\\KavSingleToClientServer.dll.so";
  ASSERT_EQ(load.register_in_wine(&callbacks, server), KAV_OK) << load.last_error();
  HostedRegistryStore registry(host.Callbacks());
  const std::string cls = std::string("Software\\Classes\\CLSID\\") + KAV_CONNECT_CLSID;
  EXPECT_EQ(registry.Read(Hive::kLocalMachine, cls + "\\InprocServer32", ""), server);
  EXPECT_EQ(registry.Read(Hive::kLocalMachine, cls + "\\InprocServer32", "ThreadingModel"),
            "Apartment");
  EXPECT_EQ(registry.Read(Hive::kLocalMachine,
                          std::string("Software\\Classes\\") + KAV_CONNECT_PROGID + "\\CLSID", ""),
            KAV_CONNECT_CLSID);
  EXPECT_EQ(HostFile(prefix() + "/system.reg"), system_reg);

  ASSERT_EQ(load.unregister_in_wine(&callbacks), KAV_OK) << load.last_error();
  EXPECT_EQ(registry.Read(Hive::kLocalMachine, cls + "\\InprocServer32", ""), std::nullopt);
  // A host's refusal reaches the caller with its code.
  host.delete_fails = 5;
  EXPECT_EQ(load.unregister_in_wine(&callbacks), KAV_E_FAIL);
  EXPECT_EQ(std::string(load.last_error()),
            "Registry error: HKEY_LOCAL_MACHINE\\" + cls + " cannot be removed (Windows error 5)");
}

TEST_F(PluginInWineTest, RefusesAFolderThatIsNoWinePrefix) {
  TempDir empty;
  WineLoad load(empty.path());
  ASSERT_TRUE(load.loaded());
  const KavRegistryCallbacks callbacks = host.Callbacks();
  KavConnect* connect = nullptr;
  EXPECT_EQ(load.create_in_wine(&callbacks, &connect), KAV_E_PREFIX);
  EXPECT_EQ(connect, nullptr);
  EXPECT_EQ(std::string(load.last_error()),
            "The Wine prefix " + empty.path() + " has no dosdevices folder");
  EXPECT_FALSE(fs::exists(empty.path() + "/dosdevices"));  // Wine makes its prefixes, not we
}

TEST_F(PluginInWineTest, KeepsToTheKindOfItsFirstObject) {
  WineLoad load(prefix());
  ASSERT_TRUE(load.loaded());
  const KavRegistryCallbacks callbacks = host.Callbacks();
  KavConnect* in_wine = nullptr;
  ASSERT_EQ(load.create_in_wine(&callbacks, &in_wine), KAV_OK) << load.last_error();
  KavConnect* outside = nullptr;
  EXPECT_EQ(load.create(prefix().c_str(), &outside), KAV_E_PREFIX);
  EXPECT_EQ(outside, nullptr);
  EXPECT_EQ(std::string(load.last_error()),
            "The component is loaded for the prefix " + prefix() + " in Wine, not for " + prefix());
  KavRegistryCallbacks lacking = callbacks;
  lacking.set_value = nullptr;
  EXPECT_EQ(load.register_in_wine(&lacking, "Z:\\x.dll.so"), KAV_E_FAIL);
  EXPECT_EQ(load.create_in_wine(nullptr, &outside), KAV_E_INVALIDARG);
  EXPECT_EQ(load.register_in_wine(&callbacks, ""), KAV_E_INVALIDARG);
  load.release(in_wine);

  WineLoad other(prefix());
  ASSERT_TRUE(other.loaded());
  KavConnect* plain = nullptr;
  ASSERT_EQ(other.create(prefix().c_str(), &plain), KAV_OK) << other.last_error();
  EXPECT_EQ(other.create_in_wine(&callbacks, &outside), KAV_E_PREFIX);
  EXPECT_EQ(std::string(other.last_error()),
            "The component is loaded for the prefix " + prefix() + " outside Wine");
  other.release(plain);
}

}  // namespace
}  // namespace kav::testing
