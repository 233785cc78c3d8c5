// The resources the Windows program would carry, read back through the Windows
// API from this test program, which links the same compiled resource script.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/app_settings.hpp"

namespace {

// The same id is used by FindResourceW in icon_group and by LoadImageW in LoadsAtEverySize. It
// must therefore match the id the resource script gives the single icon group.
constexpr WORD icon_group_id = 32512;

// Converts a NUL-terminated wide string to UTF-8 in two calls. The first call, with a null buffer,
// returns the size including the terminator, and the final resize drops that terminator. For
// example, L"ab" gives n = 3, the buffer holds "ab\0", and the result is "ab". A null or empty
// input returns an empty string without calling the API.
std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// Returns the path of the running test executable, whose resources come from the same compiled
// script as the program's. GetModuleFileNameW returns the number of characters copied without the
// terminator, so the resize trims the unused part of the MAX_PATH buffer.
std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

// SetUp copies the executable's version resource into block_ before each test. query and text then
// look values up inside that copy.
class VersionBlock : public testing::Test {
 protected:
  void SetUp() override {
    std::wstring path = own_path();
    DWORD ignored = 0;
    // Returns 0 when the file carries no version resource, which fails the test with the error
    // code. The second argument must be supplied, but its value is not used.
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version block, error " << GetLastError();
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
  }

  // VerQueryValueW hands back a pointer into block_, so the result is valid only while block_ is
  // alive and unresized. Returns nullptr when the key is absent. On success, length receives the
  // value's size.
  const void* query(const wchar_t* key, UINT* length) {
    void* value = nullptr;
    if (!VerQueryValueW(block_.data(), key, &value, length)) return nullptr;
    return value;
  }

  // Reads a string from the table keyed 000004b0, which is the same language and code page pair
  // that TranslationIsLanguageNeutralUnicode expects. An absent key yields "<missing>", so the
  // EXPECT_EQ mismatch stays readable.
  std::string text(const std::wstring& name) {
    UINT length = 0;
    auto value = static_cast<const wchar_t*>(query((L"\\StringFileInfo\\000004b0\\" + name).c_str(), &length));
    return value ? utf8(value) : "<missing>";
  }

  std::vector<std::uint8_t> block_;
};

TEST_F(VersionBlock, FixedPartCarriesTheProjectVersion) {
  UINT length = 0;
  // The root key "\\" yields the fixed-size part of the block, and its dwSignature must be
  // 0xFEEF04BD.
  auto fixed = static_cast<const VS_FIXEDFILEINFO*>(query(L"\\", &length));
  ASSERT_NE(fixed, nullptr);
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each version is two DWORDs holding four 16-bit parts, high word first.
  auto dotted = [](DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
           std::to_string(LOWORD(ls));
  };
  std::string expected = std::string(velmor::context::version_text) + ".0";
  EXPECT_EQ(dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS), expected);
  EXPECT_EQ(dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS), expected);
  // 0x3F is VS_FFI_FILEFLAGSMASK. Zero flags means none of the debug, prerelease, patched or
  // special-build bits is set.
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

TEST_F(VersionBlock, StringsNameTheProductAndVersion) {
  const std::string version(velmor::context::version_text);
  const std::string product(velmor::context::product_name);
  // Pins the project version, so changing version_text also requires changing this line.
  ASSERT_EQ(version, "1.1.2");
  struct Case {
    const wchar_t* name;
    std::string expected;
  };
  for (const Case& c : {Case{L"FileVersion", version}, Case{L"ProductVersion", version}, Case{L"ProductName", product},
                        Case{L"FileDescription", product}})
    EXPECT_EQ(text(c.name), c.expected) << utf8(c.name);
}

TEST_F(VersionBlock, TranslationIsLanguageNeutralUnicode) {
  UINT length = 0;
  // Translation is an array of WORD pairs (language, code page). Exactly one pair is expected.
  auto pairs = static_cast<const WORD*>(query(L"\\VarFileInfo\\Translation", &length));
  ASSERT_NE(pairs, nullptr);
  ASSERT_EQ(length, 2 * sizeof(WORD));
  EXPECT_EQ(pairs[0], 0x0000);
  EXPECT_EQ(pairs[1], 0x04B0);
}

// The on-disk layout of an icon group resource.
#pragma pack(push, 2)
struct GroupEntry {
  // A width or height of 0 means 256 pixels, as handled in the loop below.
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  // Byte size of the image resource, which must equal SizeofResource for the RT_ICON entry with
  // this id.
  DWORD bytes;
  // Id of the RT_ICON resource holding this image. With pack(2), the entry is 14 bytes, matching
  // the resource layout.
  WORD id;
};
// The count entries follow this 6-byte header directly.
struct GroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

// Returns an empty vector when the group is missing, so the size assertion fails instead of
// reading null data. memcpy avoids unaligned reads from the resource bytes.
std::vector<GroupEntry> icon_group() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(icon_group_id), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  if (!found) return {};
  auto data = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
  GroupHeader header;
  std::memcpy(&header, data, sizeof header);
  std::vector<GroupEntry> entries(header.count);
  std::memcpy(entries.data(), data + sizeof header, header.count * sizeof(GroupEntry));
  return entries;
}

// The LONG_PTR carries a pointer to the caller's counter. Returning TRUE keeps the enumeration
// going.
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

TEST(IconGroup, OneGroupOfSixImagesFromSixteenTo256Pixels) {
  int groups = 0;
  EnumResourceNamesW(nullptr, MAKEINTRESOURCEW(14), count_name, reinterpret_cast<LONG_PTR>(&groups));
  EXPECT_EQ(groups, 1);

  std::vector<GroupEntry> entries = icon_group();
  // Entries are expected in ascending size order, with ids 1 to 6 in the same order.
  ASSERT_EQ(entries.size(), 6u);
  const int sizes[] = {16, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const GroupEntry& e = entries[i];
    // A byte holds up to 255; 0 stands for 256.
    int width = e.width ? e.width : 256;
    int height = e.height ? e.height : 256;
    EXPECT_EQ(width, sizes[i]);
    EXPECT_EQ(height, sizes[i]);
    EXPECT_EQ(e.id, i + 1) << "image ids 1 to 6";
    EXPECT_EQ(e.bit_count, 32u);
    HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(e.id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image, nullptr) << "image " << e.id;
    // Ties the directory's recorded byte count to the actual image resource.
    EXPECT_EQ(SizeofResource(nullptr, image), e.bytes);
    // Each image is stored as a PNG file.
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, image)));
    // The PNG signature is the first 8 bytes of the file.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, "\x89PNG\r\n\x1a\n", 8), 0) << "image " << e.id;
  }
}

// LoadImageW picks the group image for each requested size. The color bitmap's width must equal
// that size, and the mask is used when there is no color bitmap.
TEST(IconGroup, LoadsAtEverySize) {
  for (int size : {16, 32, 48, 64, 128, 256}) {
    auto icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_group_id), IMAGE_ICON,
                                              size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << size << " px, error " << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    // GetIconInfo creates both bitmaps for the caller, so they are deleted along with the icon.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

// Every resource of every type is in one language, 1033 (English, United States).
BOOL CALLBACK add_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR into) {
  // Like add_name and add_type, this callback appends into the vector whose address came through
  // the LONG_PTR.
  reinterpret_cast<std::vector<WORD>*>(into)->push_back(language);
  return TRUE;
}

BOOL CALLBACK add_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR into) {
  // String-named resources are recorded as nullptr so the loop in AllAreInLanguage1033 fails on
  // them. Only integer ids are kept.
  reinterpret_cast<std::vector<LPCWSTR>*>(into)->push_back(IS_INTRESOURCE(name) ? name : nullptr);
  return TRUE;
}

BOOL CALLBACK add_type(HMODULE, LPWSTR type, LONG_PTR into) {
  reinterpret_cast<std::vector<LPCWSTR>*>(into)->push_back(IS_INTRESOURCE(type) ? type : nullptr);
  return TRUE;
}

TEST(Resources, AllAreInLanguage1033) {
  std::vector<LPCWSTR> types;
  EnumResourceTypesW(nullptr, add_type, reinterpret_cast<LONG_PTR>(&types));
  // Icons, the icon group, the version block and the manifest.
  std::vector<WORD> type_ids;
  // Integer type ids become WORDs and string-named types become 0, so any named type breaks the
  // list comparison.
  for (LPCWSTR type : types) type_ids.push_back(type ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(type)) : 0);
  EXPECT_EQ(type_ids, (std::vector<WORD>{3, 14, 16, 24}));
  int resources = 0;
  for (LPCWSTR type : types) {
    ASSERT_NE(type, nullptr) << "a named type";
    std::vector<LPCWSTR> names;
    EnumResourceNamesW(nullptr, type, add_name, reinterpret_cast<LONG_PTR>(&names));
    for (LPCWSTR name : names) {
      ASSERT_NE(name, nullptr) << "a named resource";
      std::vector<WORD> languages;
      EnumResourceLanguagesW(nullptr, type, name, add_language, reinterpret_cast<LONG_PTR>(&languages));
      EXPECT_EQ(languages, std::vector<WORD>{1033})
          << "type " << reinterpret_cast<ULONG_PTR>(type) << ", id " << reinterpret_cast<ULONG_PTR>(name);
      ++resources;
    }
  }
  // Counts each type and name pair once. Each pair must have exactly one language, so 9 also
  // equals the number of resources in the file.
  EXPECT_EQ(resources, 9) << "six images, their group, the version block, the manifest";
}

// The directory comes from VELMOR_SOURCE_DIR, or from the compile-time VELMOR_SOURCE_FALLBACK when
// the variable is unset. A missing file yields an empty string, which IsTheSourceManifest rejects.
std::string source_manifest() {
  const char* root = std::getenv("VELMOR_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(root ? root : VELMOR_SOURCE_FALLBACK) / "src/main/velmor-desktop.manifest",
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Manifest, IsTheSourceManifest) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  auto data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  // Resource data carries no terminator, so the length comes from SizeofResource. The comparison
  // is byte for byte against the file read in binary mode.
  std::string manifest(data, SizeofResource(nullptr, found));
  std::string source = source_manifest();
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(manifest, source);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
}

bool under_wine() {
  // Checks for an export that ntdll.dll has only under that runtime. GetModuleHandleW does not
  // load the module.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Lowercases only ASCII letters, enough to compare the side-by-side folder name regardless of
// case.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The loader reads the manifest at start, so the dependency is in force: the
// process's activation context sends comctl32.dll to the version 6 assembly.
TEST(Manifest, BindsCommonControlsSix) {
  // With a null context, FindActCtxSectionStringW searches the process's active activation
  // context. Success means the manifest's dependency redirects comctl32.dll.
  ACTCTX_SECTION_KEYED_DATA redirect{};
  redirect.cbSize = sizeof redirect;
  EXPECT_TRUE(
      FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll", &redirect))
      << "error " << GetLastError();

  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(comctl, path.data(), static_cast<DWORD>(path.size())));
  // The expected folder names the amd64 assembly, so this check assumes a 64-bit test build.
  EXPECT_NE(lower(utf8(path.c_str())).find("\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
            std::string::npos)
      << utf8(path.c_str());

  // Wine's version 6 library still reports 5.x; Windows' reports 6.
  if (!under_wine()) {
    // The cast goes through void* to convert the FARPROC to the DllGetVersion signature.
    auto get_version = reinterpret_cast<DLLGETVERSIONPROC>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "DllGetVersion")));
    ASSERT_NE(get_version, nullptr);
    DLLVERSIONINFO v{};
    v.cbSize = sizeof v;
    ASSERT_EQ(get_version(&v), S_OK);
    EXPECT_EQ(v.dwMajorVersion, 6u);
  }
  // Balances the LoadLibraryW above.
  FreeLibrary(comctl);
}

}  // namespace
