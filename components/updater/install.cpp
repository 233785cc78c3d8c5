/*
 * Turns downloaded update bytes into a running installer and then ends the current process.
 * prepare_install is the main path: detect_format reads the leading bytes, create_update_folder
 * makes a fresh folder under the temp directory, and the payload is either unpacked there by
 * extract_zip and located with find_installer, or written there as a single installer file.
 * installer_arguments, quote_rule_a and quote_rule_b then build the command line, and
 * installer_program picks the program to run. install runs the plan through InstallEnvironment's
 * callbacks, which can be replaced for tests.
 */
#include "components/updater/install.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "lib/core/utf8.hpp"
#include "platform/exit.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"
#include "platform/random.hpp"
#include "platform/spawn.hpp"

namespace velmor::updater {

namespace {

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Same shape as other path failures in this file: message, numeric OS code, then the UTF-8 path in
// quotes.
std::string path_error(const std::error_code& ec, const std::filesystem::path& path) {
  return fmt::format("{} (os error {}) at path \"{}\"", ec.message(), ec.value(), platform::utf8_of_path(path));
}

// splitmix64: fast, small, and good enough for picking names.
struct SplitMix {
  std::uint64_t state;
  // Each call advances the state by a fixed odd step and then mixes the result, so a given seed
  // always yields the same sequence.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

constexpr std::string_view name_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

char next_name_char(SplitMix& rng) {
  while (true) {
    // Six bits give 64 values; dropping the two extra keeps the draw uniform.
    const auto v = static_cast<std::size_t>(rng.next() >> 58);
    if (v < name_alphabet.size()) return name_alphabet[v];
  }
}

}  // namespace

Result<BinaryFormat> detect_format(std::span<const std::uint8_t> bytes) {
  // Any one of the four prefixes counts as an archive. A span shorter than a prefix never matches
  // it, so empty input falls through to the failure.
  if (starts_with_bytes(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return BinaryFormat::Zip;
  }
  if (starts_with_bytes(bytes, {0x4D, 0x5A})) return BinaryFormat::Nsis;
  if (starts_with_bytes(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return BinaryFormat::Msi;
  return fail("invalid updater binary format");
}

std::string quote_rule_a(std::string_view raw) {
  const std::string arg = utf8::repair_maximal_subparts(raw);
  // Quoting happens only for empty text or text holding a space, tab or slash. A quote character
  // alone does not cause quoting because it is escaped in place.
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes directly before a quote are not doubled when seen. Instead the pending run is
      // doubled here and one more is added. Example: a\"b becomes a\\\"b.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string quote_rule_b(std::string_view raw) {
  const std::string arg = utf8::repair_maximal_subparts(raw);
  // Empty text becomes four quote characters. Text with neither a space nor a quote is returned
  // unchanged.
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string::npos) return arg;
  std::string escaped;
  for (const char c : arg) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  const std::size_t eq = escaped.find('=');
  // For an option of the form -key=value, only the value is wrapped. Example: -p=a b becomes
  // -p=""a b"", while a b alone becomes ""a b"".
  if (escaped.starts_with('-') && eq != std::string::npos) {
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

InstallMode install_mode_of(const UpdaterSettings& settings) {
  // Without Windows settings, the mode is Passive.
  return settings.windows ? settings.windows->install_mode : InstallMode::Passive;
}

std::vector<std::string> installer_arguments(InstallerType type, InstallMode mode, const std::filesystem::path& installer,
                                             std::span<const std::string> process_args,
                                             std::span<const std::string> extra_args) {
  // The first process argument is dropped, and only the rest are passed on to the relaunched
  // program.
  const auto passed_on = process_args.empty() ? process_args : process_args.subspan(1);
  std::vector<std::string> out;
  if (type == InstallerType::Nsis) {
    switch (mode) {
      // BasicUi adds no NSIS flags, so only /UPDATE, /ARGS and the passed-on arguments follow.
      case InstallMode::BasicUi: break;
      case InstallMode::Quiet: out = {"/S", "/R"}; break;
      case InstallMode::Passive: out = {"/P", "/R"}; break;
    }
    out.emplace_back("/UPDATE");
    out.emplace_back("/ARGS");
    // Passed-on arguments are quoted one by one, while extra_args are appended exactly as given,
    // without quoting.
    for (const auto& arg : passed_on) out.push_back(quote_rule_a(arg));
    out.insert(out.end(), extra_args.begin(), extra_args.end());
    return out;
  }
  out.emplace_back("/i");
  // For a package, the installer path is an argument to the runner, whereas for NSIS the path is
  // the program itself (see installer_program).
  out.push_back(quote_rule_a(platform::utf8_of_path(installer)));
  switch (mode) {
    case InstallMode::BasicUi: out.emplace_back("/qb+"); break;
    case InstallMode::Quiet: out.emplace_back("/quiet"); break;
    case InstallMode::Passive: out.emplace_back("/passive"); break;
  }
  out.emplace_back("/promptrestart");
  out.insert(out.end(), extra_args.begin(), extra_args.end());
  out.emplace_back("AUTOLAUNCHAPP=True");
  std::string launch = "LAUNCHAPPARGS=\"";
  // The passed-on arguments are joined with single spaces inside the one LAUNCHAPPARGS value. With
  // no arguments, the value is LAUNCHAPPARGS="".
  for (std::size_t i = 0; i < passed_on.size(); ++i) {
    if (i) launch += ' ';
    launch += quote_rule_b(passed_on[i]);
  }
  launch += '"';
  out.push_back(std::move(launch));
  return out;
}

// Plain space join; each argument must already carry its own quoting.
std::string join_parameters(std::span<const std::string> arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ' ';
    out += arguments[i];
  }
  return out;
}

std::string installer_program(InstallerType type, const std::filesystem::path& installer, const EnvLookup& env) {
  if (type == InstallerType::Nsis) return platform::utf8_of_path(installer);
  // SYSTEMROOT is used only when set and valid UTF-8; otherwise the bare runner name is left for
  // the OS to resolve.
  if (auto root = env("SYSTEMROOT"); root && utf8::valid(*root)) return *root + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

std::string update_folder_prefix(std::string_view product_name, std::string_view version) {
  return fmt::format("{}-{}-updater-", product_name, version);
}

std::string installer_file_name(std::string_view product_name, std::string_view version, InstallerType type) {
  return fmt::format("{}-{}-installer{}", product_name, version, type == InstallerType::Msi ? ".msi" : ".exe");
}

FolderNaming default_folder_naming() {
  FolderNaming naming;
  naming.thread_seed = [] {
    // thread_local: each thread seeds its own generator once from the OS source and then keeps
    // drawing from it.
    thread_local std::mt19937_64 generator{platform::random_u64()};
    return generator();
  };
  naming.os_seed = [] { return platform::random_u64(); };
  naming.make_directory = [](const std::filesystem::path& path) -> Result<bool> {
    std::error_code ec;
    const bool created = std::filesystem::create_directory(path, ec);
    // An existing name is not an error; it reports false so the caller tries another name.
    if (ec == std::errc::file_exists) return false;
    if (ec) return fail(path_error(ec, path));
    return created;
  };
  return naming;
}

Result<std::filesystem::path> create_update_folder(const std::filesystem::path& base, std::string_view prefix,
                                                   const FolderNaming& naming) {
  // Up to folder_attempts (65,536) names are tried. A hard error from make_directory ends the
  // search at once instead of trying the next name.
  SplitMix rng{naming.thread_seed()};
  for (std::uint32_t attempt = 0; attempt < folder_attempts; ++attempt) {
    // Three collisions in a row hint at a predictable seed: take a fresh one.
    if (attempt == 3) rng = SplitMix{naming.os_seed()};
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += next_name_char(rng);
    // Each candidate is the prefix plus six alphabet characters, for example
    // product-1.2-updater-aZ09xQ.
    const std::filesystem::path candidate = base / platform::path_from_utf8(name);
    auto made = naming.make_directory(candidate);
    if (!made) return std::unexpected(made.error());
    if (*made) return candidate;
  }
  return fail("too many temporary files exist");
}

namespace {

struct ZipDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's path below the folder, or an error for a name that could leave it.
Result<std::filesystem::path> safe_entry_path(std::string_view name) {
  // A non-empty name is relied on later, when extract_zip checks name.back() for a trailing
  // separator.
  if (name.empty()) return fail("zip entry with an empty name");
  // A colon anywhere is refused, so drive-qualified names such as C:x never reach the path join.
  if (name.front() == '/' || name.front() == '\\' || name.find(':') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fail(fmt::format("zip entry `{}` has an absolute path", name));
  }
  std::filesystem::path out;
  std::size_t start = 0;
  // The bound is <= so the final component is still handled. A trailing separator yields an empty
  // part, which is skipped.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // Any ".." component is refused, even one a later part would cancel.
    if (part == "..") return fail(fmt::format("zip entry `{}` leads outside the update folder", name));
    // Empty and "." parts are dropped. Example: a//./b\c gives a/b/c, with both separators
    // honoured.
    if (!part.empty() && part != ".") out /= platform::path_from_utf8(part);
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The buffer is not handed over (freep 0), so archive must stay alive while the zip handle is
  // open.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  std::unique_ptr<zip_t, ZipDeleter> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    // When opening fails, the source still belongs to this code and is freed here. On success the
    // zip handle owns it.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The raw name bytes are checked by safe_entry_path, with no re-encoding by the library first.
    const char* raw_name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
    if (!raw_name) return fail(zip_strerror(zip.get()));
    const std::string_view name(raw_name);

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      // For Unix-made entries, the file mode sits in the upper 16 bits of the external attributes.
      // Entries whose type bits mark a link are refused.
      const std::uint32_t type = (attributes >> 16) & 0170000u;
      if (type == 0120000u) return fail(fmt::format("zip entry `{}` is a link", name));
    }
    auto relative = safe_entry_path(name);
    if (!relative) return std::unexpected(relative.error());
    const std::filesystem::path target = folder / *relative;
    std::error_code ec;
    // A name ending in a separator is a directory entry and only creates folders.
    if (name.back() == '/' || name.back() == '\\') {
      std::filesystem::create_directories(target, ec);
      if (ec) return fail(path_error(ec, target));
      continue;
    }
    if (relative->has_parent_path()) {
      std::filesystem::create_directories(folder / relative->parent_path(), ec);
      if (ec) return fail(path_error(ec, folder / relative->parent_path()));
    }

    std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen_index(zip.get(), index, 0));
    if (!file) return fail(zip_strerror(zip.get()));
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[65536];
    while (true) {
      const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
      if (got < 0) return fail(zip_file_strerror(file.get()));
      if (got == 0) break;
      // The limit counts bytes across all entries together, not per entry. Each entry is held in
      // memory in full before it is written.
      total += static_cast<std::uint64_t>(got);
      if (total > max_extracted_bytes) return fail("zip archive expands beyond the size limit");
      data.insert(data.end(), chunk, chunk + got);
    }
    auto written = platform::create_new_file(target, data);
    if (!written) return std::unexpected(written.error());
    // create_new_file does not overwrite an existing file, so a second entry with the same path is
    // reported as a duplicate.
    if (*written == platform::CreateOutcome::AlreadyExists) {
      return fail(fmt::format("zip entry `{}` is listed twice", name));
    }
  }
  return {};
}

Result<std::pair<std::filesystem::path, InstallerType>> find_installer(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(path_error(ec, folder));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Only regular files are considered, and a ".exe" seen first wins over a ".msi". The extension
    // comparison is case-sensitive.
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = platform::utf8_of_path(it->path().extension());
    if (ext == ".exe") return std::pair{it->path(), InstallerType::Nsis};
    if (ext == ".msi") return std::pair{it->path(), InstallerType::Msi};
  }
  // An error raised by advancing the iterator ends the loop. It is reported here, not as "not
  // found".
  if (ec) return fail(path_error(ec, folder));
  return fail("binary for the current target not found in the archive");
}

InstallEnvironment default_install_environment() {
  InstallEnvironment environment;
  environment.temp_dir = [] { return platform::temp_dir(); };
  environment.start = [](const std::string& program, const std::string& parameters) {
    (void)platform::start_program(program, parameters);
  };
  environment.end_process = [](int code) { platform::end_process_now(code); };
  return environment;
}

Result<LaunchPlan> prepare_install(const AvailableUpdate& update, std::span<const std::uint8_t> bytes,
                                   const InstallEnvironment& environment) {
  auto format = detect_format(bytes);
  if (!format) return std::unexpected(format.error());

  std::filesystem::path base = environment.temp_dir();
  // A relative temp directory is anchored to the current directory, so the folder and installer
  // paths are absolute.
  if (base.is_relative()) {
    std::error_code ec;
    const auto current = std::filesystem::current_path(ec);
    if (ec) return fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
    base = current / base;
  }
  auto folder = create_update_folder(base, update_folder_prefix(update.product_name, update.version), environment.naming);
  if (!folder) return std::unexpected(folder.error());

  LaunchPlan plan;
  plan.folder = *folder;
  if (*format == BinaryFormat::Zip) {
    if (auto extracted = extract_zip(bytes, *folder); !extracted) return std::unexpected(extracted.error());
    auto found = find_installer(*folder);
    if (!found) return std::unexpected(found.error());
    plan.installer = found->first;
    plan.type = found->second;
  } else {
    plan.type = *format == BinaryFormat::Msi ? InstallerType::Msi : InstallerType::Nsis;
    plan.installer = *folder / platform::path_from_utf8(installer_file_name(update.product_name, update.version, plan.type));
    // A lone installer is written under a fixed name inside the new folder. Because the folder
    // name is fresh, AlreadyExists is not expected here.
    auto written = platform::create_new_file(plan.installer, bytes, platform::NewFileKind::Temporary);
    if (!written) return std::unexpected(written.error());
    if (*written == platform::CreateOutcome::AlreadyExists) {
      return fail(fmt::format("File exists (os error 17) at path \"{}\"", platform::utf8_of_path(plan.installer)));
    }
  }

  // Started by path rather than through a shell, so the file needs its owner's
  // execute right here (Windows has no such right to give).
  if (plan.type == InstallerType::Nsis) {
    std::error_code ec;
    std::filesystem::permissions(plan.installer, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
    if (ec) return fail(path_error(ec, plan.installer));
  }

  // The install mode comes from the update's settings, and both argument lists come from the
  // update itself.
  const auto arguments = installer_arguments(plan.type, install_mode_of(update.settings), plan.installer,
                                             update.process_args, update.installer_extra_args);
  plan.parameters = join_parameters(arguments);
  plan.program = installer_program(plan.type, plan.installer, environment.env);
  return plan;
}

Error install(const AvailableUpdate& update, std::span<const std::uint8_t> bytes, const InstallEnvironment& environment) {
  auto plan = prepare_install(update, bytes, environment);
  if (!plan) return plan.error();
  // The hook runs only after preparation has succeeded, so a failed preparation leaves the process
  // running and returns the error.
  if (update.pre_exit_hook) update.pre_exit_hook();
  environment.start(plan->program, plan->parameters);
  environment.end_process(0);
  // Backstop in case a replaced end_process returns anyway.
  platform::end_process_now(0);
}

Error download_and_install(const AvailableUpdate& update, const ChunkCallback& on_chunk, const DoneCallback& on_done,
                           const InstallEnvironment& environment) {
  // A failed download returns before any folder is created.
  auto bytes = download(update, on_chunk, on_done);
  if (!bytes) return bytes.error();
  return install(update, *bytes, environment);
}

}  // namespace velmor::updater
