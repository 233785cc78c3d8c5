#pragma once

// A test CA, a server certificate for 127.0.0.1 and a local update server
// (update_server.py) started on a free port and stopped with the object.
// Under wine the server is the host's python3, started outside wine.

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/lib/minisign/minisign_tool.hpp"
#include "tests/support/windows.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace velmor::test_support {

class TestPki {
 public:
#ifdef _WIN32
  // Wine's chain check now and then finds a sound ECDSA certificate
  // signature invalid (CERT_TRUST_IS_NOT_SIGNATURE_VALID, about one test run
  // in twenty); it checks RSA signatures reliably.
  static constexpr const char* key_kind = "rsa:2048";
#else
  static constexpr const char* key_kind = "ec -pkeyopt ec_paramgen_curve:prime256v1";
#endif
  // `crl_address`, when given, goes into the server certificate as the place
  // of its revocation list; `names` are the names the certificate is for.
  explicit TestPki(const std::string& crl_address = {}, const std::string& names = "IP:127.0.0.1,DNS:localhost") {
    const auto file = [this](const char* name) { return quoted(dir_.path() / name); };
    run("openssl req -x509 -newkey " + std::string(key_kind) + " -nodes -days 2 -subj /CN=VelmorTestCA -keyout " +
        file("ca.key") + " -out " + file("ca.pem"));
    run("openssl req -newkey " + std::string(key_kind) + " -nodes -subj /CN=127.0.0.1 -keyout " + file("server.key") +
        " -out " + file("server.csr"));
    std::string extensions = "subjectAltName=" + names + "\n";
    if (!crl_address.empty()) extensions += "crlDistributionPoints=URI:" + crl_address + "\n";
    write_file(dir_.path() / "ext.cnf", extensions);
    run("openssl x509 -req -days 2 -in " + file("server.csr") + " -CA " + file("ca.pem") + " -CAkey " + file("ca.key") +
        " -CAcreateserial -extfile " + file("ext.cnf") + " -out " + file("server.pem"));
  }
  std::filesystem::path ca() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path cert() const { return dir_.path() / "server.pem"; }
  std::filesystem::path key() const { return dir_.path() / "server.key"; }

 private:
  TempFolder dir_;
};

// Wine's Schannel checks no server certificate by itself, so without a CA file
// any certificate passes there; Windows checks it against the system store.
inline bool system_store_is_checked() { return !test_support::running_under_wine(); }

struct ServerOptions {
  bool plain = false;
  std::string proxy_file;  // answer every request with this file (a stand-in proxy)
};

class UpdateServer {
 public:
#ifdef _WIN32
  // curl's Schannel check against a CA file matches the host with the
  // certificate's DNS names only, never with an IP address.
  static constexpr const char* host = "localhost";
#else
  static constexpr const char* host = "127.0.0.1";
#endif

  UpdateServer(const TestPki& pki, const std::filesystem::path& root, ServerOptions options = {})
      : root_(root), log_(root / ("requests-" + std::to_string(counter()++) + ".log")) {
    const char* source = std::getenv("VELMOR_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/tests/components/updater/update_server.py";
    std::vector<std::string> args = {"python3", script,          "--root",     host_path(root),
                                     "--log",   host_path(log_), "--lifetime", "120"};
    if (options.plain) {
      args.emplace_back("--plain");
    } else {
      args.insert(args.end(), {"--cert", host_path(pki.cert()), "--key", host_path(pki.key())});
    }
    if (!options.proxy_file.empty()) args.insert(args.end(), {"--proxy-file", options.proxy_file});
    port_ = start(args);
    base_ = std::string(options.plain ? "http" : "https") + "://" + host + ":" + std::to_string(port_);
  }
  ~UpdateServer() { stop(); }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(const std::string& path) const { return base_ + path; }
  int port() const { return port_; }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
#ifdef _WIN32
  // The host's shell starts the server in the background and writes its
  // process id and, once it listens, its port into files of the root.
  int start(const std::vector<std::string>& args) {
    if (!running_under_wine()) throw std::runtime_error("the update server is the host's python3: run under wine");
    const std::filesystem::path port_file = log_.string() + ".port";
    const std::filesystem::path pid_file = log_.string() + ".pid";
    std::string command;
    for (const auto& a : args) command += "\"" + a + "\" ";
    run(command + ">" + quoted(port_file) + " & echo $! >" + quoted(pid_file));
    pid_ = std::stoi(read_file(pid_file));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::string port = read_file(port_file);
      if (port.find('\n') != std::string::npos) return std::stoi(port);
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("update server gave no port");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void stop() noexcept {
    if (pid_ <= 0) return;
    const std::string pid = std::to_string(pid_);
    try {
      run("kill " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.05; done");
    } catch (const std::exception&) {
      // Its lifetime ends it all the same.
    }
  }
  int pid_ = 0;
#else
  int start(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start the update server");
    FILE* out = fdopen(fds[0], "r");
    char line[64] = {};
    if (!out || !std::fgets(line, sizeof line, out)) throw std::runtime_error("update server gave no port");
    std::fclose(out);
    return std::stoi(line);
  }
  void stop() noexcept {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_t pid_ = 0;
#endif
  std::filesystem::path root_;
  std::filesystem::path log_;
  int port_ = 0;
  std::string base_;
};

}  // namespace velmor::test_support
