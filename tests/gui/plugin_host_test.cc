// The loadable component in a host that runs a Qt application of its own (this test program):
// registered into a prefix, found through that registration, loaded with dlopen and called as
// the studio calls it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdlib>
#include <memory>
#include <string>

#include "component/component_registry.h"
#include "component/kav_connect.h"
#include "fixtures/wine_servers.h"
#include "gui/component_entries.h"
#include "gui/component_suite.h"
#include "gui/scripted_user.h"
#include "registry/product_tools.h"

namespace kav::testing {
namespace {

// With a null buffer realpath allocates the result, so it is freed here; free accepts the null of
// a failed call. A path that cannot be resolved comes back as it was given.
std::string RealPath(const char* path) {
  char* real = realpath(path, nullptr);
  std::string out = real != nullptr ? real : path;
  std::free(real);
  return out;
}

// The component's entry points, from one dlopen.
struct Component : ComponentEntries {
  // A constructor cannot use the ASSERT macros, so a failed load is recorded as a test failure and
  // leaves the handle null with no entry points looked up. RTLD_NOW makes an unresolved symbol
  // fail here and not in the middle of a conversion.
  explicit Component(const std::string& path)
      : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    LookUp(handle);
  }
  // Gives back this object's reference to the library. Objects made through the entry points have
  // to be released before this runs.
  ~Component() {
    if (handle != nullptr) dlclose(handle);
  }

  // Null when dlopen failed; the tests assert on it before they call an entry point.
  void* handle;
};

class PluginHostTest : public ComponentSuite {
 protected:
  // Registers the component built here and loads it the way a host finds it.
  static std::unique_ptr<Component> LoadRegistered() {
    // This load lasts until the function returns, and the returned Component is built before it
    // ends. Both paths lead to the same library file, so dlopen counts a second reference and the
    // library is not unloaded in between.
    Component built(KAV_PLUGIN_PATH);
    EXPECT_EQ(built.register_server(prefix().c_str()), KAV_OK) << built.last_error();
    ComponentLookup found = FindRegisteredComponent(prefix());
    EXPECT_TRUE(found.library.has_value()) << found.error;
    return std::make_unique<Component>(found.library.value_or(""));
  }
};

TEST_F(PluginHostTest, RegistersItselfWhereAHostLooks) {
  Component built(KAV_PLUGIN_PATH);
  ASSERT_NE(built.handle, nullptr);
  // Unregistering first gives a known start: the lookup below has to fail whatever the prefix held
  // before.
  ASSERT_EQ(built.unregister_server(prefix().c_str()), KAV_OK);
  EXPECT_EQ(FindRegisteredComponent(prefix()).error,
            "KavSingleToClientServer.Connect is not registered in " + prefix() +
                "; run `kavconvert register` first");

  ASSERT_EQ(built.register_server(prefix().c_str()), KAV_OK) << built.last_error();
  // The registration is compared with the resolved path, so a build folder reached through a
  // symbolic link does not make the test fail.
  const std::string library = RealPath(KAV_PLUGIN_PATH);
  EXPECT_EQ(FindRegisteredComponent(prefix()).library, library);
  const std::string classes = "Software\\Classes\\";
  EXPECT_EQ(
      machine->registry.Read(Hive::kLocalMachine, classes + KAV_CONNECT_PROGID + "\\CLSID", ""),
      KAV_CONNECT_CLSID);
  const std::string cls = classes + "CLSID\\" + KAV_CONNECT_CLSID;
  // The registry holds the library's Windows path where the prefix can express one, and the host
  // path itself otherwise.
  EXPECT_EQ(machine->registry.Read(Hive::kLocalMachine, cls + "\\InprocServer32", ""),
            machine->fs.ToWindowsPath(library).value_or(library));
  EXPECT_EQ(machine->registry.Read(Hive::kLocalMachine, cls + "\\ProgID", ""), KAV_CONNECT_PROGID);

  ASSERT_EQ(built.unregister_server(prefix().c_str()), KAV_OK);
  EXPECT_FALSE(FindRegisteredComponent(prefix()).library.has_value());
  // The value has to be gone, not merely empty: an empty one would read as a string and not as
  // nullopt.
  EXPECT_EQ(machine->registry.Read(Hive::kLocalMachine, cls + "\\InprocServer32", ""),
            std::nullopt);
}

TEST_F(PluginHostTest, ConvertsInTheHostsApplication) {
  std::unique_ptr<Component> component = LoadRegistered();
  ASSERT_NE(component->handle, nullptr);
  // Kept to compare at the end: the component has to use the application it finds, neither
  // replacing it nor ending it.
  QCoreApplication* app = QCoreApplication::instance();
  ScriptedUser user;
  // The steps are queued before the conversion starts, because Convert returns only after its
  // windows have been answered from inside their own event loops.
  user.Then(TypeAndStart({"HostS", "C:\\Host\\Server", "HostC", "C:\\Host\\Client"}));
  user.Ok();

  KavConnect* connect = nullptr;
  ASSERT_EQ(component->create(prefix().c_str(), &connect), KAV_OK) << component->last_error();
  // The inputs name the server first, but the result names the client first: HostS and HostC come
  // back as HostC:HostS.
  EXPECT_EQ(component->Convert(connect, "Single1"), "HostC:HostS");
  // A name that is not registered: its message, and nothing.
  user.Ok();
  // Only one step is queued for this call and it expects a message box, so a central dialog
  // opening here would fail the test.
  EXPECT_EQ(component->Convert(connect, "Nope"), "");
  component->release(connect);

  EXPECT_EQ(QCoreApplication::instance(), app);
  // One box from each call: the elapsed-time message of the conversion, then the refusal of the
  // unknown name.
  ASSERT_EQ(user.boxes.size(), 2u);
  EXPECT_EQ(user.boxes[0].title, "Info");
  EXPECT_EQ(user.boxes[1].text, "Die angegebene Single Projekt ist nicht vorhanden.");
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
  EXPECT_TRUE(NoWindowOpen());
  EXPECT_TRUE(machine->files.Exists("C:\\Host\\Server\\HostS.kav"));
  EXPECT_TRUE(machine->files.Exists("C:\\Host\\Client\\HostC.kav"));
  // The component's conversion saves its account in both new folders.
  const std::string account = machine->files.Read("C:\\Host\\Client\\ConversionAccount.json");
  EXPECT_EQ(machine->files.Read("C:\\Host\\Server\\ConversionAccount.json"), account);
  EXPECT_NE(account.find("\"name\": \"HostC\""), std::string::npos) << account;
  EXPECT_NE(account.find("\"name\": \"HostS\""), std::string::npos) << account;
}

// `kavconvert NAME` loads the component for its window: the entry point shows the dialog, prints
// the result and returns the program's exit code.
TEST_F(PluginHostTest, RunsTheProgramsWindowCommand) {
  std::unique_ptr<Component> component = LoadRegistered();
  ASSERT_NE(component->handle, nullptr);
  auto run = Entry<KavConvertRunWindowFn>(component->handle, "KavConvert_RunWindow");
  ASSERT_NE(run, nullptr);
  ScriptedUser user;
  user.Then(TypeAndStart({"WinS", "C:\\Win\\Server", "WinC", "C:\\Win\\Client"}));
  user.Ok();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run(prefix().c_str(), "Single1"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "WinC:WinS\n");
  EXPECT_TRUE(machine->files.Exists("C:\\Win\\Server\\WinS.kav"));
  EXPECT_TRUE(machine->files.Exists("C:\\Win\\Client\\WinC.kav"));

  user.Ok();  // the single project is not registered
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run(prefix().c_str(), "Nope"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(user.boxes.size(), 2u);
  EXPECT_EQ(user.boxes[1].text, "Die angegebene Single Projekt ist nicht vorhanden.");
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
  EXPECT_TRUE(NoWindowOpen());
}

// Wine started for the prefix after the host loaded the component: the conversion's first
// rewrite of the hive files is refused with the message of a running Wine, and once Wine has
// ended and saved its registry, no registration of the conversion is in it.
TEST_F(PluginHostTest, AWineStartedAfterLoadingRefusesTheRegistrations) {
  if (WineServerTool().empty()) GTEST_SKIP() << "Wine's server is not installed";
  std::unique_ptr<Component> component = LoadRegistered();
  ASSERT_NE(component->handle, nullptr);
  KavConnect* connect = nullptr;
  ASSERT_EQ(component->create(prefix().c_str(), &connect), KAV_OK) << component->last_error();
  {
    WineServers wine(prefix());
    ASSERT_EQ(wine.StartPersistent(""), 0);
    ScriptedUser user;
    user.Then([](QDialog& central) {
      TypeInputs(central, {"WineS", "C:\\Wine\\Server", "WineC", "C:\\Wine\\Client"});
      Click(&central, "cmdConvert");
      // Back in the dialog after the refusal: nothing converted.
      EXPECT_TRUE(central.isVisible());
      Click(&central, "cmdCancel");
    });
    user.Ok().Ok().Ok();
    EXPECT_EQ(component->Convert(connect, "Single1"), "");
    ASSERT_EQ(user.boxes.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(user.boxes[i].title, i == 0 ? "WriteClientRegistry" : "WriteServerRegistry");
      EXPECT_EQ(user.boxes[i].text.rfind("75 ", 0), 0u) << user.boxes[i].text;
      EXPECT_NE(user.boxes[i].text.find("Wine läuft für das Präfix"), std::string::npos)
          << user.boxes[i].text;
    }
    EXPECT_EQ(user.boxes[2].title, "Info");
    EXPECT_TRUE(user.done());
    EXPECT_TRUE(user.unexpected.empty());
  }
  component->release(connect);
  for (const char* name : {"WineS", "WineC"}) {
    EXPECT_EQ(machine->registry.Read(Hive::kLocalMachine, std::string(kProjectsKey) + "\\" + name,
                                     "Path"),
              std::nullopt)
        << name;
  }
}

TEST_F(PluginHostTest, ObjectsOfOneLoadShareTheChooserAndItsChoice) {
  std::unique_ptr<Component> component = LoadRegistered();
  ASSERT_NE(component->handle, nullptr);
  ScriptedUser user;
  // First object: the server directory is chosen in the chooser, then the dialog is cancelled.
  user.Then([](QDialog& central) {
    // This click opens the chooser and returns only once it is closed. The second step therefore
    // runs inside the first, and the checks that follow already see the chosen path. Steps are
    // queued in the order in which the windows open, not in the order in which they end.
    Click(&central, "cmdServerDirectory");
    EXPECT_EQ(Child<QLineEdit>(&central, "txtServerPath")->text().toStdString(),
              "C:\\Shared\\Pick");
    // The name is filled from the last folder of the path: C:\Shared\Pick gives Pick.
    EXPECT_EQ(Child<QLineEdit>(&central, "txtServerName")->text().toStdString(), "Pick");
    Click(&central, "cmdCancel");
  });
  user.Then([](QDialog& chooser) {
    Type(&chooser, "txtPfad", "C:\\Shared\\Pick");
    Click(&chooser, "cmdOK");
  });
  KavConnect* first = nullptr;
  ASSERT_EQ(component->create(prefix().c_str(), &first), KAV_OK) << component->last_error();
  EXPECT_EQ(component->Convert(first, "Single1"), "");
  // The first object is gone before the second is made, so a path that is still there later was
  // kept by the loaded library and not by the object.
  component->release(first);

  // Second object: the chooser opens as it was left.
  std::string seen;
  user.Then([](QDialog& central) {
    Click(&central, "cmdServerDirectory");
    Click(&central, "cmdCancel");
  });
  user.Then([&](QDialog& chooser) {
    // Read before the chooser is cancelled. The step holds a reference to the local string, which
    // is valid because the step runs during the Convert call below.
    seen = Child<QLineEdit>(&chooser, "txtPfad")->text().toStdString();
    Click(&chooser, "cmdAbbrechen");
  });
  KavConnect* second = nullptr;
  ASSERT_EQ(component->create(prefix().c_str(), &second), KAV_OK) << component->last_error();
  EXPECT_EQ(component->Convert(second, "Single1"), "");
  component->release(second);

  EXPECT_EQ(seen, "C:\\Shared\\Pick");
  EXPECT_TRUE(user.done());
  EXPECT_TRUE(user.unexpected.empty());
  // Cancelling either window brings up no message.
  EXPECT_TRUE(user.boxes.empty());
  EXPECT_TRUE(NoWindowOpen());
}

TEST_F(PluginHostTest, RefusesAnotherPrefixAndNullArguments) {
  std::unique_ptr<Component> component = LoadRegistered();
  ASSERT_NE(component->handle, nullptr);
  KavConnect* connect = nullptr;
  // This object binds the load to its prefix and stays alive while the other prefix is tried.
  ASSERT_EQ(component->create(prefix().c_str(), &connect), KAV_OK);
  TempDir other;
  KavConnect* elsewhere = nullptr;
  EXPECT_EQ(component->create(other.path().c_str(), &elsewhere), KAV_E_PREFIX);
  // A refused create leaves the caller's pointer null, so there is nothing to release.
  EXPECT_EQ(elsewhere, nullptr);
  EXPECT_EQ(std::string(component->last_error()),
            "The component is loaded for the prefix " + prefix() + ", not for " + other.path());
  char* result = nullptr;
  // Null arguments come back as an error code, whichever one is missing: the name, the object or
  // the place for the new object.
  EXPECT_EQ(component->convert(connect, nullptr, &result), KAV_E_INVALIDARG);
  EXPECT_EQ(component->convert(nullptr, "Single1", &result), KAV_E_INVALIDARG);
  EXPECT_EQ(component->create(prefix().c_str(), nullptr), KAV_E_INVALIDARG);
  component->release(connect);
  // Releasing null is allowed, as with free.
  component->release(nullptr);
}

}  // namespace
}  // namespace kav::testing
