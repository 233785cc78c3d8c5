#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::updater::fixture {

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The first bytes by which an installer's format is told.
inline const std::string nsis_bytes = std::string("MZ\x90\x00", 4) + "installer";
inline const std::string msi_bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package";

}  // namespace velmor::updater::fixture
