// The loadable component in a host that runs no Qt application: the component makes one for
// each conversion's windows and takes it down with its last object. The scripted user comes in
// through Qt's start-up hook, since the application is made inside the component.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <deque>
#include <string>

#include "component/component_registry.h"
#include "component/kav_connect.h"
#include "gui/component_entries.h"
#include "gui/component_suite.h"
#include "gui/scripted_user.h"

namespace kav::testing {
namespace {

// The script for the next application the component makes, and the user playing it.
std::deque<ScriptedUser::Step> next_script;
ScriptedUser* user = nullptr;
bool joining = false;  // Qt keeps its start-up routines; this test ends its part in them

void JoinTheApplication() {
  if (!joining) return;
  user = new ScriptedUser;
  user->setParent(qApp);  // goes with the application
  while (!next_script.empty()) {
    user->Then(std::move(next_script.front()));
    next_script.pop_front();
  }
}

using HostWithoutQtTest = ComponentSuite;

TEST_F(HostWithoutQtTest, TheComponentMakesAndEndsItsOwnApplication) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  joining = true;
  qAddPreRoutine(&JoinTheApplication);

  ConversionMachine& m = *machine;
  const std::string prefix = m.drives.prefix();
  {
    void* built = dlopen(KAV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(built, nullptr) << dlerror();
    ASSERT_EQ(Entry<KavConnectRegisterFn>(built, "KavConnect_RegisterServer")(prefix.c_str()),
              KAV_OK);
    dlclose(built);
  }
  ComponentLookup found = FindRegisteredComponent(prefix);
  ASSERT_TRUE(found.library.has_value()) << found.error;
  void* handle = dlopen(found.library->c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto create = Entry<KavConnectCreateFn>(handle, "KavConnect_Create");
  auto release = Entry<KavConnectReleaseFn>(handle, "KavConnect_Release");
  auto convert = Entry<KavConnectConvertFn>(handle, "KavConnect_ConvertSingleToClientServer");
  auto free_string = Entry<KavConnectFreeStringFn>(handle, "KavConnect_FreeString");
  auto Convert = [&](KavConnect* connect) {
    char* result = nullptr;
    EXPECT_EQ(convert(connect, "Single1", &result), KAV_OK);
    std::string out = result != nullptr ? result : "<none>";
    free_string(result);
    return out;
  };

  // A conversion typed and started; the elapsed-time message answered.
  next_script.push_back(TypeAndStart());
  next_script.push_back(ClickOk());
  KavConnect* connect = nullptr;
  ASSERT_EQ(create(prefix.c_str(), &connect), KAV_OK);
  EXPECT_EQ(Convert(connect), "C1:S1");
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->done());
  EXPECT_TRUE(user->unexpected.empty());
  ASSERT_EQ(user->boxes.size(), 1u);
  EXPECT_EQ(user->boxes[0].title, "Info");
  release(connect);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);

  // A second object makes a new application; Cancel returns nothing.
  user = nullptr;
  next_script.push_back([](QDialog& central) { Click(&central, "cmdCancel"); });
  ASSERT_EQ(create(prefix.c_str(), &connect), KAV_OK);
  EXPECT_EQ(Convert(connect), "");
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->done());
  EXPECT_TRUE(user->unexpected.empty());
  release(connect);
  EXPECT_EQ(QCoreApplication::instance(), nullptr);

  joining = false;
  dlclose(handle);
  EXPECT_TRUE(m.files.Exists("C:\\Out\\Server\\S1.kav"));
}

TEST_F(HostWithoutQtTest, AnApplicationWithoutWindowsIsReported) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  int argc = 1;
  char name[] = "host";
  char* argv[] = {name, nullptr};
  QCoreApplication console(argc, argv);
  void* handle = dlopen(KAV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto create = Entry<KavConnectCreateFn>(handle, "KavConnect_Create");
  auto release = Entry<KavConnectReleaseFn>(handle, "KavConnect_Release");
  auto convert = Entry<KavConnectConvertFn>(handle, "KavConnect_ConvertSingleToClientServer");
  auto last_error = Entry<KavConnectLastErrorFn>(handle, "KavConnect_LastError");
  KavConnect* connect = nullptr;
  ASSERT_EQ(create(machine->drives.prefix().c_str(), &connect), KAV_OK) << last_error();
  char* result = nullptr;
  EXPECT_EQ(convert(connect, "Single1", &result), KAV_E_FAIL);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(std::string(last_error()),
            "The host runs a Qt application without windows; the conversion dialog needs a "
            "QApplication");
  release(connect);
  EXPECT_EQ(QCoreApplication::instance(), &console);
  dlclose(handle);
}

}  // namespace
}  // namespace kav::testing
