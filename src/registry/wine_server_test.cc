#include "registry/wine_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fixtures/lock_holder.h"
#include "fixtures/temp_prefix.h"

namespace kav {
namespace {

namespace fs = std::filesystem;
using testing::LockHolder;
using testing::ServerFolderName;
using testing::TempDir;

// A socket that listens, as a wineserver's does, until it goes.
class Listener {
 public:
  explicit Listener(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool listening() const { return listening_; }

 private:
  int fd_;
  bool listening_ = false;
};

enum class Where { kUpstream, kDebian };
enum class Server {
  kNone,         // no server folder at all
  kLockHeld,     // a running server: its lock is held
  kStaleLock,    // a server that ended: lock file left, nobody holds it
  kSocketOnly,   // the lock cannot be opened, the socket answers
  kDeadSocket,   // the lock cannot be opened, the socket file is left without a listener
  kOtherPrefix,  // a running server of another prefix folder
};

struct Case {
  const char* what;
  Where where;
  Server server;
  const char* debian_name;  // what <prefix>/wineserver holds (kDebian)
  bool running;
};

TEST(WineServer, FindsTheServerOfThePrefixByItsLockOrSocket) {
  const Case cases[] = {
      {"no server", Where::kUpstream, Server::kNone, "", false},
      {"upstream, held", Where::kUpstream, Server::kLockHeld, "", true},
      {"upstream, stale", Where::kUpstream, Server::kStaleLock, "", false},
      {"upstream, socket only", Where::kUpstream, Server::kSocketOnly, "", true},
      {"upstream, dead socket", Where::kUpstream, Server::kDeadSocket, "", false},
      {"upstream, other prefix", Where::kUpstream, Server::kOtherPrefix, "", false},
      {"debian, held", Where::kDebian, Server::kLockHeld, "wine-Ab12Cd\n", true},
      {"debian, stale", Where::kDebian, Server::kStaleLock, "wine-Ab12Cd", false},
      {"debian, other prefix", Where::kDebian, Server::kOtherPrefix, "wine-Ab12Cd", false},
      {"debian, name that climbs", Where::kDebian, Server::kLockHeld, "../escape", false},
      {"debian, name with a folder", Where::kDebian, Server::kLockHeld, "x/wine-Ab12Cd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string prefix = tmp.path() + "/prefix";
    const std::string other = tmp.path() + "/other";
    const std::string temp = tmp.path() + "/tmp";
    fs::create_directories(prefix);
    fs::create_directories(other);
    fs::create_directories(temp);
    const WineServerPlaces places{{temp}, 1234};

    std::string base = temp + "/.wine-1234";
    if (c.where == Where::kDebian) {
      std::ofstream(prefix + "/wineserver") << c.debian_name;
      // The folder a name would reach, whether or not the name is taken.
      std::string name = c.debian_name;
      if (!name.empty() && name.back() == '\n') name.pop_back();
      base = temp + "/" + name;
    }
    const std::string folder =
        base + "/" + ServerFolderName(c.server == Server::kOtherPrefix ? other : prefix);

    std::unique_ptr<LockHolder> holder;
    std::unique_ptr<Listener> listener;
    if (c.server != Server::kNone) fs::create_directories(folder);
    switch (c.server) {
      case Server::kNone:
        break;
      case Server::kLockHeld:
      case Server::kOtherPrefix:
        holder = std::make_unique<LockHolder>(folder + "/lock");
        ASSERT_TRUE(holder->holding());
        break;
      case Server::kStaleLock:
        std::ofstream(folder + "/lock").flush();
        break;
      case Server::kSocketOnly:
      case Server::kDeadSocket:
        // A lock that cannot be opened: a link that leads to itself.
        fs::create_symlink(folder + "/lock", folder + "/lock");
        listener = std::make_unique<Listener>(folder + "/socket");
        ASSERT_TRUE(listener->listening());
        if (c.server == Server::kDeadSocket) listener.reset();
        break;
    }

    std::optional<RunningWineServer> found = FindRunningWineServer(prefix, places);
    ASSERT_EQ(found.has_value(), c.running);
    if (!found) continue;
    EXPECT_EQ(found->folder, folder);
    EXPECT_EQ(found->pid, holder ? holder->pid() : 0);
  }
}

TEST(WineServer, AMissingPrefixHasNoServerAndNothingIsMade) {
  TempDir tmp;
  const WineServerPlaces places{{tmp.path()}, 1234};
  EXPECT_FALSE(FindRunningWineServer(tmp.path() + "/missing", places));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace kav
