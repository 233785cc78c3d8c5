/*
 * Classifies an update payload by its leading bytes as a zip archive, an Nsis executable or an Msi
 * package.
 */
#include "components/updater/installer_format.hpp"

#include <algorithm>
#include <initializer_list>

namespace velmor::updater {

namespace {

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  // Input shorter than the prefix never matches, so an empty buffer falls through to the failure.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

Result<BinaryFormat> detect_format(std::span<const std::uint8_t> bytes) {
  // Zip signatures are tried first, then the two-byte Nsis prefix, then the Msi one.
  if (starts_with_bytes(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return BinaryFormat::Zip;
  }
  if (starts_with_bytes(bytes, {0x4D, 0x5A})) return BinaryFormat::Nsis;
  if (starts_with_bytes(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return BinaryFormat::Msi;
  return fail("invalid updater binary format");
}

}  // namespace velmor::updater
