#pragma once

// Real keys and signatures from the minisign command-line tool, in a temporary
// folder that goes with the object.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::testing_tools {

inline std::string read_text(const std::filesystem::path& path) { return test_support::read_file(path); }

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  test_support::write_file(path, bytes);
}

inline std::string b64(const std::string& text) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

using TempDir = test_support::TempFolder;

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

class MinisignKey {
 public:
  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    run("minisign -G -W -p '" + pub_.string() + "' -s '" + sec_.string() + "'");
  }

  std::string public_file() const { return read_text(pub_); }
  // The settings' form: Base64 of the public-key file.
  std::string pubkey_text() const { return b64(public_file()); }

  // The signature file's text for `file`; prehashed ("ED") unless `legacy`.
  std::string sign(const std::filesystem::path& file, bool legacy, const std::string& trusted = "release") const {
    const std::filesystem::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec_.string() + "' -m '" + file.string() +
        "' -x '" + sig.string() + "' -t '" + trusted + "'");
    return read_text(sig);
  }

 private:
  std::filesystem::path pub_;
  std::filesystem::path sec_;
};

}  // namespace velmor::testing_tools
