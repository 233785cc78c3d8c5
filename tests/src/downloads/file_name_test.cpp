/*
 * Table tests for four name functions. safe_name cuts any path-like text to its last component,
 * strips leading dots and falls back to a fixed name. plain_file_name makes a component usable as
 * a file name on Windows. fitted_file_name cuts a stem so that stem, number and suffix fit a
 * NameRoom. address_file_name takes the last path segment of a parsed URL. Each suite is a
 * parameterized table whose rows print their input.
 */
#include "src/downloads/file_name.hpp"

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace velmor::downloads {
namespace {

struct NameCase {
  std::string name;
  std::string expected;
};

// Printing the raw input identifies the row that failed, even for names with control bytes.
std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << '"' << c.name << '"'; }

class SafeName : public testing::TestWithParam<NameCase> {};

TEST_P(SafeName, KeepsOnlyTheLastComponent) { EXPECT_EQ(safe_name(GetParam().name), GetParam().expected); }

// Both kinds of separator, drive prefixes, and the "\\?\", "\\.\" and UNC forms are cut away. A
// trailing separator or "." is ignored, so "sub/" gives "sub". A result that is empty, only dots,
// only a prefix or ".." becomes the fallback name. A colon after more than one letter, or after a
// digit, is no drive prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeName,
    testing::Values(
        NameCase{"report.pdf", "report.pdf"}, NameCase{"sub/report.pdf", "report.pdf"},
        NameCase{"sub\\report.pdf", "report.pdf"}, NameCase{"../../report.pdf", "report.pdf"},
        NameCase{"C:\\Users\\user\\report.pdf", "report.pdf"}, NameCase{"C:report.pdf", "report.pdf"},
        NameCase{"\\\\server\\share\\report.pdf", "report.pdf"}, NameCase{"\\\\?\\C:\\dir\\report.pdf", "report.pdf"},
        NameCase{"\\\\?\\C:\\a/../report.pdf", "report.pdf"},
        NameCase{"\\\\?\\UNC\\server\\share\\report.pdf", "report.pdf"},
        NameCase{"\\\\.\\device\\report.pdf", "report.pdf"}, NameCase{"//server/share/report.pdf", "report.pdf"},
        NameCase{"/abs/dir/report.pdf", "report.pdf"}, NameCase{"sub/", "sub"}, NameCase{"sub/.", "sub"},
        NameCase{"a//b//", "b"}, NameCase{"", "velmor-download"}, NameCase{".", "velmor-download"},
        NameCase{"..", "velmor-download"}, NameCase{"..\\", "velmor-download"}, NameCase{"sub/..", "velmor-download"},
        NameCase{"C:", "velmor-download"}, NameCase{"/", "velmor-download"}, NameCase{"\\", "velmor-download"},
        NameCase{"\\\\server\\share", "velmor-download"}, NameCase{"\\\\server", "velmor-download"},
        NameCase{"\\\\?\\C:", "velmor-download"}, NameCase{"\\\\?\\UNC\\server\\share", "velmor-download"},
        // Not separators, not prefixes: kept for the plain-name rule.
        NameCase{"ab:c.txt", "ab:c.txt"}, NameCase{"1:x", "1:x"},
        NameCase{"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
        // No hidden file: leading dots go, and a name of dots only is no name.
        NameCase{".bash_profile", "bash_profile"}, NameCase{"..a", "a"}, NameCase{"sub/.gitconfig", "gitconfig"},
        NameCase{"...", "velmor-download"}, NameCase{"....", "velmor-download"},
        NameCase{"C:\\dir\\...\\", "velmor-download"}, NameCase{"..env.local", "env.local"},
        // Only the leading ones.
        NameCase{"a.b.", "a.b."}, NameCase{"memo.", "memo."}, NameCase{" .profile", "profile"},
        // Spaces before or between them too, which the plain-name rule drops.
        NameCase{". .x", "x"}, NameCase{"  ", "velmor-download"}, NameCase{"._x.", "_x."}));

class PlainFileName : public testing::TestWithParam<NameCase> {};

// Every row passes the name through plain_file_name alone, with no path handling.
TEST_P(PlainFileName, IsAFileOfItsOwnOnWindowsToo) { EXPECT_EQ(plain_file_name(GetParam().name), GetParam().expected); }

// Each replaced character becomes a single '_' whatever its byte length. Device names get a
// leading '_', and the test for them ignores case and extension. Leading spaces and trailing dots
// and spaces are trimmed before the device test, and the test comes before control characters are
// replaced. So "CON\n.txt" only has its newline replaced, while " CON.txt" gets the prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainFileName,
    testing::Values(
        NameCase{"report.pdf", "report.pdf"},
        // A colon names a stream of another file.
        NameCase{"report.pdf:Zone.Identifier", "report.pdf_Zone.Identifier"}, NameCase{"a:b:c", "a_b_c"},
        NameCase{std::string("a\0b", 3), "a_b"},
        // Reserved device names, in any case and with any extension.
        NameCase{"CON", "_CON"}, NameCase{"con.txt", "_con.txt"}, NameCase{"Nul.tar.gz", "_Nul.tar.gz"},
        NameCase{"PRN", "_PRN"}, NameCase{"aux", "_aux"}, NameCase{"COM1", "_COM1"}, NameCase{"lpt9.log", "_lpt9.log"},
        NameCase{"COM0", "_COM0"}, NameCase{"CON .txt", "_CON .txt"}, NameCase{"COM\xC2\xB9", "_COM\xC2\xB9"},
        NameCase{"CONIN$", "_CONIN$"},
        // Names that only look like them.
        NameCase{"CONSOLE.txt", "CONSOLE.txt"}, NameCase{"COM10", "COM10"}, NameCase{"LPT", "LPT"},
        NameCase{"xcon", "xcon"}, NameCase{".con", ".con"},
        // Control characters.
        NameCase{"a\nb\r\tc", "a_b__c"}, NameCase{"\x01\x1F\x7F", "___"}, NameCase{"x\x1B[31m", "x_[31m"},
        NameCase{"\x21\x7E", "\x21\x7E"},
        // Bidirectional controls, each one "_": the file would show as "invoiceexe.pdf".
        NameCase{"invoice\xE2\x80\xAE"
                 "fdp.exe",
                 "invoice_fdp.exe"},
        NameCase{"\xE2\x80\x8E\xE2\x80\x8F", "__"},
        NameCase{"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", "_____"},
        NameCase{"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "____"},
        NameCase{"a\xD8\x9C"
                 "b",
                 "a_b"},
        // C1 controls: U+0080, U+0085, U+009B (a terminal's CSI), U+009F.
        NameCase{"a\xC2\x80\xC2\x85\xC2\x9B"
                 "31m\xC2\x9F.txt",
                 "a___31m_.txt"},
        // Format characters: zero-width space, no-break, joiners, soft hyphen, word
        // joiner, deprecated and Arabic ones, tags and musical ones beyond the BMP.
        NameCase{"\xE2\x80\x8B.gitconfig", "_.gitconfig"},
        NameCase{"\xEF\xBB\xBF"
                 "a",
                 "_a"},
        NameCase{"a\xE2\x80\x8C\xE2\x80\x8D\xC2\xAD\xE2\x81\xA0\xE2\x81\xA4\xE2\x81\xAA\xE2\x81\xAF", "a_______"},
        NameCase{"\xD8\x80\xDB\x9D\xDC\x8F\xE1\xA0\x8E\xEF\xBF\xB9\xEF\xBF\xBB", "______"},
        NameCase{"x\xF3\xA0\x80\x81\xF3\xA0\x81\xBF\xF0\x9D\x85\xB3\xF0\x91\x82\xBD\xF0\x93\x90\xBF", "x_____"},
        // Line and paragraph separators; noncharacters in the BMP and beyond.
        NameCase{"a\xE2\x80\xA8"
                 "b\xE2\x80\xA9",
                 "a_b_"},
        NameCase{"\xEF\xB7\x90\xEF\xB7\xAF\xEF\xBF\xBE\xEF\xBF\xBF\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF", "______"},
        // Their neighbours stay: hyphen, narrow no-break space, hair space, Arabic
        // semicolon and end-of-text mark, an unassigned U+2065, no-break space, not sign,
        // U+FDCF, U+FDF0, U+FFFD, U+1FFFD and U+00A0 at the ends.
        NameCase{"\xE2\x80\x90\xE2\x80\xAF\xE2\x80\x8A\xD8\x9B\xD8\x9D\xE2\x81\xA5",
                 "\xE2\x80\x90\xE2\x80\xAF\xE2\x80\x8A\xD8\x9B\xD8\x9D\xE2\x81\xA5"},
        NameCase{"\xC2\xA0\xC2\xAC\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xF0\x9F\xBF\xBD\xC2\xA0",
                 "\xC2\xA0\xC2\xAC\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD\xF0\x9F\xBF\xBD\xC2\xA0"},
        // Ill-formed UTF-8 is kept as it came, and its bytes are no C1 control.
        NameCase{"\x85\x9B\xE2\x80", "\x85\x9B\xE2\x80"},
        // What Windows refuses in a name, also where Linux takes it.
        NameCase{"a?b*", "a_b_"}, NameCase{"<a>|\"b\".txt", "_a___b_.txt"}, NameCase{"a\\b/c", "a_b_c"},
        // Leading spaces and trailing dots and spaces go, as Windows drops the trailing ones.
        NameCase{"  report.pdf", "report.pdf"}, NameCase{"report.pdf. .", "report.pdf"}, NameCase{"memo.", "memo"},
        NameCase{"a b ", "a b"}, NameCase{" . ", "velmor-download"}, NameCase{"...", "velmor-download"},
        NameCase{"   ", "velmor-download"}, NameCase{"\xE2\x80\x8B", "_"}, NameCase{".x. ", ".x"},
        NameCase{" .x", ".x"},
        // Tested before the replacement: "CON\n" is no device name; after the trim.
        NameCase{"CON\n.txt", "CON_.txt"}, NameCase{"nul\xE2\x80\xAE.txt", "nul_.txt"},
        NameCase{" CON.txt", "_CON.txt"}, NameCase{"nul. ", "_nul"}));

// A named fitting case: stem, number and suffix are the pieces of the name, room is the limit and
// its unit, and expected is the whole result.
struct FitCase {
  std::string label;
  std::string stem;
  std::string number;
  std::string suffix;
  platform::NameRoom room;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const FitCase& c) { return os << c.label; }

// Concatenates text `times` times. It is used for multibyte characters, where std::string's count
// constructor would repeat a single char.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

// The two units of measure: linux_room counts UTF-8 bytes and windows_room counts UTF-16 code
// units, each up to 255.
constexpr platform::NameRoom linux_room{platform::NameUnit::utf8_bytes, 255};
constexpr platform::NameRoom windows_room{platform::NameUnit::utf16_units, 255};

class FittedFileName : public testing::TestWithParam<FitCase> {};

TEST_P(FittedFileName, FitsTheRoomAndKeepsTheNumberAndTheExtension) {
  const FitCase& c = GetParam();
  const std::string fitted = fitted_file_name(c.stem, c.number, c.suffix, c.room);
  EXPECT_EQ(fitted, c.expected);
}

const std::string cjk = "\xE6\x97\xA5";        // 3 bytes, 1 UTF-16 unit
const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes, 2 UTF-16 units
const std::string e_acute = "\xC3\xA9";        // 2 bytes, 1 UTF-16 unit

// Worked limits. "304 bytes numbered" gives 255 - 4 for ".pdf" - 4 for " (2)" = 247 bytes of stem.
// 84 CJK characters take 252 + 4 = 256 bytes, so 83 are kept, but 84 + 4 = 88 units fit in UTF-16.
// 200 é need 400 bytes; 127 are kept (254 bytes), because a 128th would exceed the room. For emoji
// in UTF-16, 251 units hold 125 pairs. An overlong extension is cut together with the stem, and
// the number still follows it. The last row keeps the number even though it exceeds a room of 3.
INSTANTIATE_TEST_SUITE_P(
    Table, FittedFileName,
    testing::Values(
        FitCase{"fits", "report", "", ".pdf", linux_room, "report.pdf"},
        FitCase{"fits numbered", "report", " (2)", ".pdf", linux_room, "report (2).pdf"},
        FitCase{"exactly 255", std::string(251, 'n'), "", ".pdf", linux_room, std::string(251, 'n') + ".pdf"},
        FitCase{"one over", std::string(252, 'n'), "", ".pdf", linux_room, std::string(251, 'n') + ".pdf"},
        FitCase{"304 bytes", std::string(300, 'n'), "", ".pdf", linux_room, std::string(251, 'n') + ".pdf"},
        FitCase{"304 bytes numbered", std::string(300, 'n'), " (2)", ".pdf", linux_room,
                std::string(247, 'n') + " (2).pdf"},
        FitCase{"255 without extension, numbered", std::string(255, 'n'), " (999)", "", linux_room,
                std::string(249, 'n') + " (999)"},
        FitCase{"84 CJK in bytes", repeated(cjk, 84), "", ".txt", linux_room, repeated(cjk, 83) + ".txt"},
        FitCase{"84 CJK in UTF-16", repeated(cjk, 84), "", ".txt", windows_room, repeated(cjk, 84) + ".txt"},
        FitCase{"300 CJK in UTF-16", repeated(cjk, 300), " (2)", ".txt", windows_room, repeated(cjk, 247) + " (2).txt"},
        FitCase{"at a character boundary", repeated(e_acute, 200), "", "", linux_room, repeated(e_acute, 127)},
        FitCase{"a pair counts two units", repeated(emoji, 200), "", ".txt", windows_room,
                repeated(emoji, 125) + ".txt"},
        FitCase{"emoji in bytes", repeated(emoji, 200), "", ".txt", linux_room, repeated(emoji, 62) + ".txt"},
        FitCase{"no trailing blank or dot after the cut", std::string(253, 'a') + " .bbbbbbbbbb", "", "", linux_room,
                std::string(253, 'a')},
        FitCase{"an extension too long is cut with the stem", "a", "", "." + std::string(300, 'x'), linux_room,
                "a." + std::string(253, 'x')},
        FitCase{"an extension too long, numbered", "a", " (2)", "." + std::string(300, 'x'), linux_room,
                "a." + std::string(249, 'x') + " (2)"},
        FitCase{"a smaller file system",
                std::string(200, 'n'),
                " (3)",
                ".pdf",
                {platform::NameUnit::utf8_bytes, 143},
                std::string(135, 'n') + " (3).pdf"},
        FitCase{
            "a room without space for the number", "abc", " (2)", "", {platform::NameUnit::utf8_bytes, 3}, "abc (2)"}),
    [](const testing::TestParamInfo<FitCase>& param) {
      // gtest test names allow only letters, digits and '_', so every other character of the label
      // becomes '_'.
      std::string name;
      for (const char c : param.param.label) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return name;
    });

struct AddressCase {
  std::string address;
  std::string name;
};

std::ostream& operator<<(std::ostream& os, const AddressCase& c) { return os << c.address; }

class AddressFileName : public testing::TestWithParam<AddressCase> {};

// The address must parse first; the name is taken from the parsed URL, so the parser's escaping
// applies.
TEST_P(AddressFileName, IsTheLastPathSegment) {
  const auto address = url::parse(GetParam().address);
  ASSERT_TRUE(address.has_value()) << address.error().text;
  EXPECT_EQ(address_file_name(*address), GetParam().name);
}

// Query and fragment are ignored. An empty path, a trailing slash, blob: and data: addresses all
// give the fallback name. Results stay percent-encoded, with raw spaces and non-ASCII characters
// escaped. Backslashes split segments and dot segments, including "%2e%2e", are resolved, but an
// encoded slash or backslash does not split. Leading dots are stripped, but "%2Eprofile" keeps its
// escaped dot.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressFileName,
    testing::Values(
        AddressCase{"https://velmor.ai/reports/q3.pdf", "q3.pdf"},
        AddressCase{"https://velmor.ai/export?format=pdf", "export"},
        AddressCase{"https://velmor.ai/export#report.pdf", "export"},
        AddressCase{"https://velmor.ai", "velmor-download"}, AddressCase{"https://velmor.ai/", "velmor-download"},
        AddressCase{"https://velmor.ai/files/", "velmor-download"},
        AddressCase{"blob:https://velmor.ai/9a1b-22", "velmor-download"},
        AddressCase{"data:text/plain;base64,SGk=", "velmor-download"},
        AddressCase{"https://velmor.ai/files/Q3%20report.pdf", "Q3%20report.pdf"},
        AddressCase{"https://velmor.ai/files/Q3 report.pdf", "Q3%20report.pdf"},
        AddressCase{"https://velmor.ai/r\xC3\xA9sum\xC3\xA9.pdf", "r%C3%A9sum%C3%A9.pdf"},
        AddressCase{"https://velmor.ai/a\\b\\c.txt", "c.txt"}, AddressCase{"https://velmor.ai/a/b/../c.txt", "c.txt"},
        AddressCase{"https://velmor.ai/a/..", "velmor-download"},
        AddressCase{"https://velmor.ai/a/%2e%2e", "velmor-download"},
        AddressCase{"https://velmor.ai/a%2Fb%5Cc", "a%2Fb%5Cc"}, AddressCase{"https://velmor.ai/C:x.txt", "C:x.txt"},
        // No hidden file.
        AddressCase{"https://velmor.ai/dot/.bash_profile", "bash_profile"},
        AddressCase{"https://velmor.ai/dot/..gitconfig", "gitconfig"},
        AddressCase{"https://velmor.ai/dot/...", "velmor-download"},
        AddressCase{"https://velmor.ai/dot/%2Eprofile", "%2Eprofile"}, AddressCase{"https://velmor.ai/a.b.", "a.b."},
        // Escaped, never raw, in an address.
        AddressCase{"https://velmor.ai/a%0Ab\xE2\x80\xAE", "a%0Ab%E2%80%AE"}));

}  // namespace
}  // namespace velmor::downloads
