#pragma once

// A test CA, a server certificate for 127.0.0.1 and a local update server
// (update_server.py) started on a free port and stopped with the object.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/lib/minisign/minisign_tool.hpp"

extern char** environ;

namespace velmor::testing_tools {

class TestPki {
 public:
  TestPki() {
    const auto d = dir_.path().string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=VelmorTestCA "
        "-keyout '" +
        d + "/ca.key' -out '" + d + "/ca.pem'");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout '" + d +
        "/server.key' -out '" + d + "/server.csr'");
    write_bytes(dir_.path() / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run("openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
        "/ca.key' -CAcreateserial -extfile '" + d + "/ext.cnf' -out '" + d + "/server.pem'");
  }
  std::filesystem::path ca() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path cert() const { return dir_.path() / "server.pem"; }
  std::filesystem::path key() const { return dir_.path() / "server.key"; }

 private:
  TempDir dir_;
};

struct ServerOptions {
  bool plain = false;
  std::string proxy_file;  // answer every request with this file (a stand-in proxy)
};

class UpdateServer {
 public:
  UpdateServer(const TestPki& pki, const std::filesystem::path& root, ServerOptions options = {})
      : root_(root), log_(root / ("requests-" + std::to_string(counter()++) + ".log")) {
    const char* source = std::getenv("VELMOR_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/tests/components/updater/update_server.py";
    std::vector<std::string> args = {"python3", script,        "--root",     root.string(),
                                     "--log",   log_.string(), "--lifetime", "120"};
    if (options.plain) {
      args.emplace_back("--plain");
    } else {
      args.insert(args.end(), {"--cert", pki.cert().string(), "--key", pki.key().string()});
    }
    if (!options.proxy_file.empty()) args.insert(args.end(), {"--proxy-file", options.proxy_file});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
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
    port_ = std::stoi(line);
    base_ = std::string(options.plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
  }
  ~UpdateServer() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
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
  std::filesystem::path root_;
  std::filesystem::path log_;
  pid_t pid_ = 0;
  int port_ = 0;
  std::string base_;
};

}  // namespace velmor::testing_tools
