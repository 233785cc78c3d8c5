// Opening and revealing against what a desktop offers: a default application
// registered the XDG way (desktop file + mimeapps.list) that records its
// arguments, and a private session bus where a recording file manager may own
// org.freedesktop.FileManager1. GIO reads the XDG folders and the bus address
// once per process, so one environment serves every test of this program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.hpp"
#include "tests/support/temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

pid_t spawn(std::vector<std::string> args, int stdout_fd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

class Desktop : public ::testing::Environment {
 public:
  static inline std::optional<velmor::test_support::TempFolder> temp;
  static inline fs::path root;
  static inline fs::path handler_log;
  static inline fs::path file_manager_log;

  void SetUp() override {
    root = temp.emplace().path();
    for (const char* sub : {"home", "config", "data/applications", "runtime", "bus"})
      fs::create_directories(root / sub);
    handler_log = root / "handler.log";
    file_manager_log = root / "file-manager.log";
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");

    fs::path recorder = root / "recorder.sh";
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << handler_log.string()
                            << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    const char* types[] = {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                           "x-scheme-handler/tel", "inode/directory"};
    std::ofstream desktop(root / "data/applications/velmor-test-recorder.desktop");
    desktop << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" << recorder.string()
            << " %u\nMimeType=";
    std::ofstream mimeapps(root / "config/mimeapps.list");
    mimeapps << "[Default Applications]\n";
    for (const char* type : types) {
      desktop << type << ';';
      mimeapps << type << "=velmor-test-recorder.desktop\n";
    }
    desktop << '\n';

    fs::path socket = root / "bus/socket";
    std::ofstream(root / "bus/session.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    bus_ = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (root / "bus/session.conf").string()});
    ASSERT_GT(bus_, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); })) << "dbus-daemon did not listen";
  }

  void TearDown() override {
    stop_file_manager();
    stop(bus_);
    temp.reset();
  }

  static void start_file_manager(bool fail) {
    stop_file_manager();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::vector<std::string> args = {VELMOR_FAKE_FILE_MANAGER, "--log", file_manager_log.string()};
    if (fail) args.emplace_back("--fail");
    file_manager_ = spawn(args, pipe_fds[1]);
    ::close(pipe_fds[1]);
    char ready[6] = {};
    auto got = ::read(pipe_fds[0], ready, 5);
    ::close(pipe_fds[0]);
    ASSERT_EQ(std::string(ready, got > 0 ? static_cast<std::size_t>(got) : 0), "ready");
  }

  static void stop_file_manager() { stop(file_manager_); }

 private:
  pid_t bus_ = -1;
  static inline pid_t file_manager_ = -1;
};

const auto* const desktop_environment = ::testing::AddGlobalTestEnvironment(new Desktop);

class DesktopOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(Desktop::handler_log);
    fs::remove(Desktop::file_manager_log);
  }
  void TearDown() override { Desktop::stop_file_manager(); }

  static std::vector<std::string> handler_calls() { return lines_of(Desktop::handler_log); }
  static std::vector<nlohmann::json> file_manager_calls() {
    std::vector<nlohmann::json> calls;
    for (const auto& line : lines_of(Desktop::file_manager_log)) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }
  static std::vector<std::string> wait_handler(std::size_t count) {
    eventually([&] { return handler_calls().size() >= count; });
    return handler_calls();
  }
};

TEST_F(DesktopOpen, EachKindOfAddressReachesTheDefaultHandlerUnchanged) {
  const std::vector<std::string> addresses = {"https://other.test/a/b?c=1&d=%20#frag", "http://x.test/",
                                              "mailto:someone@example.com?subject=Hi%20there", "tel:+1-555-0100"};
  for (const auto& address : addresses) {
    auto opened = velmor::platform::open_with_default_handler(address);
    ASSERT_TRUE(opened.has_value()) << address << ": " << opened.error().text;
    // Launches may finish in any order, so wait for each before the next.
    auto calls = wait_handler(static_cast<std::size_t>(&address - addresses.data()) + 1);
    EXPECT_EQ(calls.back(), address);
  }
}

TEST_F(DesktopOpen, FolderAddressOpensTheFolder) {
  fs::path folder = Desktop::root / "home" / "a folder";
  fs::create_directories(folder);
  auto opened = velmor::platform::open_with_default_handler("file://" + (Desktop::root / "home").string() +
                                                            "/a%20folder");
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(wait_handler(1), std::vector<std::string>{folder.string()});
}

TEST_F(DesktopOpen, FailuresCarryATextAndLaunchNothing) {
  struct Case {
    std::string address;
    std::string text;  // empty: any non-empty text
  };
  const Case cases[] = {{"velmor-no-such-scheme:thing", ""},
                        {std::string("https://x.test/\0tail", 20), "the address contains a NUL character"}};
  for (const auto& c : cases) {
    auto opened = velmor::platform::open_with_default_handler(c.address);
    ASSERT_FALSE(opened.has_value()) << c.address;
    if (c.text.empty())
      EXPECT_FALSE(opened.error().text.empty());
    else
      EXPECT_EQ(opened.error().text, c.text);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(handler_calls().empty());
}

TEST_F(DesktopOpen, RevealAsksTheFileManagerForTheFile) {
  Desktop::start_file_manager(false);
  fs::path file = Desktop::root / "home" / "a b é%.txt";
  std::ofstream(file) << "x";
  auto revealed = velmor::platform::reveal_in_folder(file);
  ASSERT_TRUE(revealed.has_value()) << revealed.error().text;
  auto calls = file_manager_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "ShowItems");
  EXPECT_EQ(calls[0]["uris"],
            nlohmann::json::array({"file://" + (Desktop::root / "home").string() + "/a%20b%20%C3%A9%25.txt"}));
  EXPECT_EQ(calls[0]["startup_id"], "");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(handler_calls().empty()) << "no fallback when the file manager answered";
}

TEST_F(DesktopOpen, RevealOfARelativePathUsesTheCurrentFolder) {
  Desktop::start_file_manager(false);
  auto before = fs::current_path();
  fs::current_path(Desktop::root / "home");
  auto revealed = velmor::platform::reveal_in_folder("sub/file.txt");
  fs::current_path(before);
  ASSERT_TRUE(revealed.has_value()) << revealed.error().text;
  auto calls = file_manager_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["uris"], nlohmann::json::array({"file://" + (Desktop::root / "home").string() + "/sub/file.txt"}));
}

TEST_F(DesktopOpen, RevealFallsBackToOpeningTheFolder) {
  fs::path folder = Desktop::root / "home" / "fallback";
  fs::create_directories(folder);
  std::ofstream(folder / "f.bin") << "x";
  for (const char* mode : {"no file manager", "file manager fails"}) {
    SCOPED_TRACE(mode);
    fs::remove(Desktop::handler_log);
    fs::remove(Desktop::file_manager_log);
    if (std::string(mode) == "file manager fails") Desktop::start_file_manager(true);
    auto revealed = velmor::platform::reveal_in_folder(folder / "f.bin");
    ASSERT_TRUE(revealed.has_value()) << revealed.error().text;
    EXPECT_EQ(wait_handler(1), std::vector<std::string>{folder.string()});
    EXPECT_EQ(file_manager_calls().size(), std::string(mode) == "file manager fails" ? 1u : 0u);
  }
}

}  // namespace
