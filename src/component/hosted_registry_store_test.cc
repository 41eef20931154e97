/*
 * Drives the registry store against a fake host that keeps keys in memory, so each test can check
 * both the text that comes back and the calls and bytes the host received. A test seeds the host
 * or sets a failure code in it, builds a store from its callbacks, then goes through the store's
 * own methods. The store reaches the host through those callbacks, so a change made to the host
 * after construction shows in the next call. Many tests end by requiring that no key handle is
 * left open.
 */
#include "component/hosted_registry_store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "component/component_registry.h"
#include "fixtures/fake_host_registry.h"
#include "runtime/error.h"

namespace kav {
namespace {

using testing::FakeHost;
using testing::Utf16Bytes;

// The same key in two encodings: the UTF-16 form seeds the host directly, the UTF-8 form goes
// through the store. Both must change together, or reads miss what was seeded.
constexpr std::u16string_view kKey16 = u"Software\\Brelmark\\Kavorin\\4.0";
constexpr std::string_view kKey = "Software\\Brelmark\\Kavorin\\4.0";

// Numbers are stored little-endian: the bytes 07 04 00 00 are 0x0407, read as "1031", and a qword
// whose fifth byte is 1 is 2^32, read as "4294967296".
TEST(HostedRegistryStore, ReadsEachValueTypeAsText) {
  // 2000 UTF-16 units take 4000 bytes before the NUL, enough to make the store ask again with a
  // larger buffer.
  const std::u16string long_text(2000, u'x');
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> bytes;
    std::string expected;
  } cases[] = {
      {"string", 1, Utf16Bytes(u"C:\\Projekte\\Anlage"), "C:\\Projekte\\Anlage"},
      {"non-ASCII string", 1, Utf16Bytes(u"Übersicht \u2603 \U0001F600"),
       "Übersicht \u2603 \U0001F600"},
      {"string without its NUL", 1, Utf16Bytes(u"abc", false), "abc"},
      {"string cut at an inner NUL", 1, Utf16Bytes(std::u16string(u"a\0b", 3)), "a"},
      {"empty string", 1, {}, ""},
      {"expand string, not expanded", 2, Utf16Bytes(u"%SystemRoot%\\x"), "%SystemRoot%\\x"},
      {"dword", 4, {0x07, 0x04, 0, 0}, "1031"},
      {"qword", 11, {0, 0, 0, 0, 1, 0, 0, 0}, "4294967296"},
      {"string longer than the first buffer", 1, Utf16Bytes(long_text), std::string(2000, 'x')},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.Put(std::u16string(kKey16), u"Path", c.type, c.bytes);
    HostedRegistryStore store(host.Callbacks());
    // Key and value name are spelled in another case than the seeded ones, so each row also covers
    // lookup that ignores case.
    EXPECT_EQ(store.Read(Hive::kLocalMachine, "software\\BRELMARK\\Kavorin\\4.0", "path"),
              c.expected)
        << c.what;
    EXPECT_TRUE(host.open_handles.empty()) << c.what;
  }
}

// Covers three ways to find nothing: the key exists without the value, the key is absent, and the
// value exists only in the other hive. All give nullopt, while other host failures raise.
TEST(HostedRegistryStore, MissingKeyOrValueReadsAsNothing) {
  FakeHost host;
  host.Put(std::u16string(kKey16), u"LCID", 4, {0x07, 0x04, 0, 0});
  HostedRegistryStore store(host.Callbacks());
  EXPECT_EQ(store.Read(Hive::kLocalMachine, kKey, "Path"), std::nullopt);
  EXPECT_EQ(store.Read(Hive::kLocalMachine, "Software\\Nowhere", "LCID"), std::nullopt);
  EXPECT_EQ(store.Read(Hive::kCurrentUser, kKey, "LCID"), std::nullopt);
  EXPECT_TRUE(host.open_handles.empty());
}

// A dword needs its four bytes, so one with three is refused like a binary value, not padded to a
// number.
TEST(HostedRegistryStore, ValuesWithoutTextAreTypeMismatches) {
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> bytes;
  } cases[] = {{"binary", 3, {1, 2}}, {"short dword", 4, {1, 2, 3}}, {"multi-string", 7, {0, 0}}};
  for (const Case& c : cases) {
    FakeHost host;
    host.Put(std::u16string(kKey16), u"Data", c.type, c.bytes);
    HostedRegistryStore store(host.Callbacks());
    // Caught by hand because EXPECT_THROW would not let the test look at the error's number and
    // description.
    try {
      store.Read(Hive::kLocalMachine, kKey, "Data");
      ADD_FAILURE() << c.what << " was read as text";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), err::kTypeMismatch) << c.what;
      EXPECT_EQ(e.description(),
                "Type mismatch: registry value \"Data\" of Software\\Brelmark\\Kavorin\\4.0 holds "
                "no text")
          << c.what;
    }
    // The type is known only after the key was opened, so the handle has to be closed on the
    // raising path too.
    EXPECT_TRUE(host.open_handles.empty()) << c.what;
  }
}

TEST(HostedRegistryStore, WritesAStringValueIntoANewKey) {
  FakeHost host;
  HostedRegistryStore store(host.Callbacks());
  // The doubled and the trailing backslash must be gone from the key the host is asked to create.
  store.Write(Hive::kLocalMachine, "Software\\\\Brelmark\\Kavorin\\4.0\\Projects\\Zähler\\", "Path",
              "C:\\Projekte\\Zähler");
  EXPECT_EQ(host.created,
            std::set<std::u16string>{u"Software\\Brelmark\\Kavorin\\4.0\\Projects\\Zähler"});
  // The fake host files keys and names under upper-case forms that fold only ASCII letters, hence
  // the "ä" left small in "ZäHLER".
  const FakeHost::Value& value =
      host.keys.at({KAV_HIVE_LOCAL_MACHINE, u"SOFTWARE\\BRELMARK\\KAVORIN\\4.0\\PROJECTS\\ZäHLER"})
          .at(u"PATH");
  EXPECT_EQ(value.type, 1u);
  EXPECT_EQ(value.bytes, Utf16Bytes(u"C:\\Projekte\\Zähler"));
  EXPECT_EQ(
      store.Read(Hive::kLocalMachine, "Software\\Brelmark\\Kavorin\\4.0\\Projects\\Zähler", "Path"),
      "C:\\Projekte\\Zähler");
  EXPECT_TRUE(host.open_handles.empty());
}

TEST(HostedRegistryStore, WritesAProjectsValuesThroughOneKey) {
  FakeHost host;
  HostedRegistryStore store(host.Callbacks());
  const RegistryString values[] = {{"LastTimeChange", "2026-12-23 14:00:00"},
                                   {"Path", "C:\\Projekte\\S"},
                                   {"ProjectType", "Server"},
                                   {"KavorinVersion", "4.0"}};
  const std::string key = "Software\\Brelmark\\Kavorin\\4.0\\Projects\\S";
  store.WriteValues(Hive::kLocalMachine, key, values);
  EXPECT_EQ(host.creates, 1);
  for (const RegistryString& v : values) {
    EXPECT_EQ(store.Read(Hive::kLocalMachine, key, v.name), std::string(v.value)) << v.name;
  }
  EXPECT_TRUE(host.open_handles.empty());
}

// The byte 0xFF never occurs in UTF-8. The bad text comes second, so a store that converted and
// wrote value by value would already have created the key and set "Path".
TEST(HostedRegistryStore, ABatchWithTextThatIsNotUtf8WritesNothing) {
  FakeHost host;
  HostedRegistryStore store(host.Callbacks());
  const RegistryString values[] = {{"Path", "C:\\x"}, {"ProjectType", "\xff"}};
  EXPECT_THROW(store.WriteValues(Hive::kLocalMachine, kKey, values), RuntimeError);
  EXPECT_EQ(host.creates, 0);
  EXPECT_TRUE(host.keys.empty());
}

TEST(HostedRegistryStore, SeesTheThirtyTwoBitViewOfA64BitHost) {
  FakeHost host;
  HostedRegistryStore store(host.Callbacks());
  EXPECT_FALSE(store.HasThirtyTwoBitView());
  host.Put(u"Software\\Wow6432Node", u"", 1, Utf16Bytes(u""));
  EXPECT_TRUE(store.HasThirtyTwoBitView());
  EXPECT_TRUE(host.open_handles.empty());
  // A denied open must raise; answering false would pass off a 64-bit host as a 32-bit one.
  host.open_fails = 5;
  EXPECT_THROW(store.HasThirtyTwoBitView(), RuntimeError);
}

TEST(HostedRegistryStore, DeleteKeyRemovesTheTreeAndIgnoresAMissingKey) {
  FakeHost host;
  host.Put(u"Software\\Classes\\A", u"", 1, Utf16Bytes(u"a"));
  host.Put(u"Software\\Classes\\A\\B", u"", 1, Utf16Bytes(u"b"));
  // "AB" merely starts with the deleted key's name; it is a sibling, not a subkey, and has to
  // survive.
  host.Put(u"Software\\Classes\\AB", u"", 1, Utf16Bytes(u"kept"));
  HostedRegistryStore store(host.Callbacks());
  store.DeleteKey(Hive::kLocalMachine, "Software\\Classes\\a");
  EXPECT_EQ(store.Read(Hive::kLocalMachine, "Software\\Classes\\A\\B", ""), std::nullopt);
  EXPECT_EQ(store.Read(Hive::kLocalMachine, "Software\\Classes\\AB", ""), "kept");
  EXPECT_NO_THROW(store.DeleteKey(Hive::kLocalMachine, "Software\\Classes\\A"));
}

// Keys made only of separators shrink to nothing, and an empty key would mean the hive's root,
// where a delete would take the whole tree.
TEST(HostedRegistryStore, AKeyWithoutANameIsRefusedBeforeTheHostIsCalled) {
  FakeHost host;
  host.Put(u"Software", u"", 1, Utf16Bytes(u"root"));
  HostedRegistryStore store(host.Callbacks());
  for (const char* key : {"", "\\", "\\\\"}) {
    EXPECT_THROW(store.DeleteKey(Hive::kLocalMachine, key), RuntimeError) << key;
    EXPECT_THROW(store.Write(Hive::kLocalMachine, key, "x", "y"), RuntimeError) << key;
    EXPECT_THROW(store.Read(Hive::kLocalMachine, key, "x"), RuntimeError) << key;
  }
  EXPECT_EQ(host.deletes, 0);
  EXPECT_TRUE(host.created.empty());
}

TEST(HostedRegistryStore, FailingCallsRaiseWithTheWindowsCode) {
  struct Case {
    const char* what;
    // Points at the fake host's field that holds the failure code, so one table can make a
    // different callback fail in each row.
    int32_t FakeHost::*fails;
    int32_t code;
    int number;
    std::string description;
  } cases[] = {
      {"open denied", &FakeHost::open_fails, 5, err::kPermissionDenied,
       "Registry error: HKEY_LOCAL_MACHINE\\Software\\Brelmark\\Kavorin\\4.0 cannot be opened "
       "(Windows error 5)"},
      {"query fails", &FakeHost::query_fails, 1117, err::kPathFileAccess,
       "Registry error: the value \"Path\" of HKEY_LOCAL_MACHINE\\Software\\Brelmark\\Kavorin\\4.0 "
       "cannot be read (Windows error 1117)"},
      {"create denied", &FakeHost::create_fails, 5, err::kPermissionDenied,
       "Registry error: HKEY_LOCAL_MACHINE\\Software\\Brelmark\\Kavorin\\4.0 cannot be created "
       "(Windows error 5)"},
      {"set out of memory", &FakeHost::set_fails, 14, err::kOutOfMemory,
       "Registry error: the value \"Path\" of HKEY_LOCAL_MACHINE\\Software\\Brelmark\\Kavorin\\4.0 "
       "cannot be written (Windows error 14)"},
      {"delete denied", &FakeHost::delete_fails, 5, err::kPermissionDenied,
       "Registry error: HKEY_LOCAL_MACHINE\\Software\\Brelmark\\Kavorin\\4.0 cannot be removed "
       "(Windows error 5)"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.Put(std::u16string(kKey16), u"Path", 1, Utf16Bytes(u"C:\\x"));
    // Member access binds tighter than the pointer-to-member operator, so this reads as
    // host.*(c.fails).
    host.*c.fails = c.code;
    HostedRegistryStore store(host.Callbacks());
    try {
      // The operation has to reach the failing callback: open and query are used by Read, delete
      // by DeleteKey, create and set by Write.
      if (c.fails == &FakeHost::open_fails || c.fails == &FakeHost::query_fails) {
        store.Read(Hive::kLocalMachine, kKey, "Path");
      } else if (c.fails == &FakeHost::delete_fails) {
        store.DeleteKey(Hive::kLocalMachine, kKey);
      } else {
        store.Write(Hive::kLocalMachine, kKey, "Path", "C:\\y");
      }
      ADD_FAILURE() << c.what << ": no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), c.number) << c.what;
      EXPECT_EQ(e.description(), c.description) << c.what;
    }
    EXPECT_TRUE(host.open_handles.empty()) << c.what;
  }
}

// The host answers "more data" however large the buffer is, so the store must give up after a
// limited number of tries; an endless retry would hang here.
TEST(HostedRegistryStore, AHostThatAlwaysWantsMoreRoomEndsInAnError) {
  FakeHost host;
  host.Put(std::u16string(kKey16), u"Path", 1, Utf16Bytes(u"C:\\x"));
  host.always_more_data = true;
  HostedRegistryStore store(host.Callbacks());
  EXPECT_THROW(store.Read(Hive::kLocalMachine, kKey, "Path"), RuntimeError);
  EXPECT_TRUE(host.open_handles.empty());
}

TEST(HostedRegistryStore, TextThatIsNotUtf8IsRefused) {
  FakeHost host;
  HostedRegistryStore store(host.Callbacks());
  EXPECT_THROW(store.Write(Hive::kLocalMachine, kKey, "Path", "\xff"), RuntimeError);
  // The explicit length keeps the inner NUL. Host texts are NUL-ended, so such a key would
  // otherwise be cut to "a" and the value written there.
  EXPECT_THROW(store.Write(Hive::kLocalMachine, kKey, std::string("a\0b", 3), "x"), RuntimeError);
  EXPECT_TRUE(host.created.empty());
}

TEST(HostedRegistryStore, ARegistryWithoutAFunctionIsRefused) {
  FakeHost host;
  KavRegistryCallbacks callbacks = host.Callbacks();
  callbacks.delete_tree = nullptr;
  // The variable needs its name: without one, the statement would declare a new variable called
  // callbacks instead of passing the existing one.
  EXPECT_THROW(HostedRegistryStore store(callbacks), RuntimeError);
}

TEST(HostedRegistryStore, CarriesTheComponentRegistrationThere) {
  FakeHost host;
  // An unrelated class beside the component's keys, to show that unregistering removes just the
  // component's own trees.
  host.Put(u"Software\\Classes\\Other", u"", 1, Utf16Bytes(u"kept"));
  HostedRegistryStore store(host.Callbacks());
  const std::string server = "Z:\\opt\\kav\\KavSingleToClientServer.dll.so";
  RegisterComponent(store, server);
  const std::string cls = std::string("Software\\Classes\\CLSID\\") + KAV_CONNECT_CLSID;
  const std::string progid = std::string("Software\\Classes\\") + KAV_CONNECT_PROGID;
  EXPECT_EQ(store.Read(Hive::kLocalMachine, cls + "\\InprocServer32", ""), server);
  EXPECT_EQ(store.Read(Hive::kLocalMachine, cls + "\\InprocServer32", "ThreadingModel"),
            "Apartment");
  EXPECT_EQ(store.Read(Hive::kLocalMachine, cls + "\\ProgID", ""), KAV_CONNECT_PROGID);
  EXPECT_EQ(store.Read(Hive::kLocalMachine, progid + "\\CLSID", ""), KAV_CONNECT_CLSID);

  UnregisterComponent(store);
  EXPECT_EQ(store.Read(Hive::kLocalMachine, cls + "\\InprocServer32", ""), std::nullopt);
  EXPECT_EQ(store.Read(Hive::kLocalMachine, progid + "\\CLSID", ""), std::nullopt);
  EXPECT_EQ(store.Read(Hive::kLocalMachine, "Software\\Classes\\Other", ""), "kept");
  // Unregistering twice is allowed, because deleting a missing key is no error.
  EXPECT_NO_THROW(UnregisterComponent(store));
}

}  // namespace
}  // namespace kav
