#include "src/downloads/file_name.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velmor::downloads {
namespace {

struct NameCase {
  std::string name;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << '"' << c.name << '"'; }

class SafeName : public testing::TestWithParam<NameCase> {};

TEST_P(SafeName, KeepsOnlyTheLastComponent) { EXPECT_EQ(safe_name(GetParam().name), GetParam().expected); }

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
        NameCase{"a.b.", "a.b."}, NameCase{"memo.", "memo."}, NameCase{" .profile", " .profile"},
        NameCase{"._x.", "_x."}));

class PlainFileName : public testing::TestWithParam<NameCase> {};

TEST_P(PlainFileName, IsAFileOfItsOwnOnWindowsToo) { EXPECT_EQ(plain_file_name(GetParam().name), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, PlainFileName,
    testing::Values(NameCase{"report.pdf", "report.pdf"},
                    // A colon names a stream of another file.
                    NameCase{"report.pdf:Zone.Identifier", "report.pdf_Zone.Identifier"}, NameCase{"a:b:c", "a_b_c"},
                    NameCase{std::string("a\0b", 3), "a_b"},
                    // Reserved device names, in any case and with any extension.
                    NameCase{"CON", "_CON"}, NameCase{"con.txt", "_con.txt"}, NameCase{"Nul.tar.gz", "_Nul.tar.gz"},
                    NameCase{"PRN", "_PRN"}, NameCase{"aux", "_aux"}, NameCase{"COM1", "_COM1"},
                    NameCase{"lpt9.log", "_lpt9.log"}, NameCase{"COM0", "_COM0"}, NameCase{"CON .txt", "_CON .txt"},
                    NameCase{"COM\xC2\xB9", "_COM\xC2\xB9"}, NameCase{"CONIN$", "_CONIN$"},
                    // Names that only look like them.
                    NameCase{"CONSOLE.txt", "CONSOLE.txt"}, NameCase{"COM10", "COM10"}, NameCase{"LPT", "LPT"},
                    NameCase{"xcon", "xcon"}, NameCase{".con", ".con"}, NameCase{"a?b*", "a?b*"},
                    // Control characters.
                    NameCase{"a\nb\r\tc", "a_b__c"}, NameCase{"\x01\x1F\x7F", "___"}, NameCase{"x\x1B[31m", "x_[31m"},
                    NameCase{"\x20\x7E", "\x20\x7E"},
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
                    // Their neighbours stay.
                    NameCase{"\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA9\xE2\x80\xAF",
                             "\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA9\xE2\x80\xAF"},
                    NameCase{"\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D", "\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D"},
                    NameCase{"\xC2\x85\xE2\x80", "\xC2\x85\xE2\x80"},
                    // Tested before the replacement: "CON\n" is no device name.
                    NameCase{"CON\n.txt", "CON_.txt"}, NameCase{"nul\xE2\x80\xAE.txt", "nul_.txt"}));

struct AddressCase {
  std::string address;
  std::string name;
};

std::ostream& operator<<(std::ostream& os, const AddressCase& c) { return os << c.address; }

class AddressFileName : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressFileName, IsTheLastPathSegment) {
  const auto address = url::parse(GetParam().address);
  ASSERT_TRUE(address.has_value()) << address.error().text;
  EXPECT_EQ(address_file_name(*address), GetParam().name);
}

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
