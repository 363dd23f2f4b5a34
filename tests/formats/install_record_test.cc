/*
 * Tests the install record: format_record writes a fixed, indented JSON text, parse_record reads
 * it back from either an object or a five-element array, and write_record and read_record store
 * and load it inside a folder. The parse cases pin the exact refusal text for malformed input and
 * for file keys that would reach outside the install folder. The file tests each run in their own
 * temporary directory.
 */
#include "formats/install_record.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace mv {
namespace {

// Builds the reference record; halvory is listed first so that the formatter's key ordering shows
// in the expected text, and each hash is 64 repeated letters, the length of a SHA-256 hex digest.
Record sample() {
  Record r;
  r.version = "0.1.1";
  r.package = PackageKind::Game;
  r.platform = "linux";
  r.archive = Build{"ostrel-0.1.1-linux.tar.gz", 1234, std::string(64, 'a')};
  r.files = {{"halvory", std::string(64, 'b')}, {"config/settings.example.ron", std::string(64, 'c')}};
  return r;
}

TEST(RecordTest, ExactBytesFilledAndEmpty) {
  // The files map is written sorted by key, so config/settings.example.ron comes before halvory;
  // the text uses two-space indentation and ends without a final newline.
  EXPECT_EQ(format_record(sample()),
            "{\n  \"version\": \"0.1.1\",\n  \"package\": \"game\",\n  \"platform\": \"linux\",\n"
            "  \"archive\": {\n    \"file\": \"ostrel-0.1.1-linux.tar.gz\",\n    \"size\": 1234,\n"
            "    \"sha256\": \"" + std::string(64, 'a') + "\"\n  },\n  \"files\": {\n"
            "    \"config/settings.example.ron\": \"" + std::string(64, 'c') + "\",\n"
            "    \"halvory\": \"" + std::string(64, 'b') + "\"\n  }\n}");
  // An empty files map prints as {} on the same line as its key and the materials kind prints as
  // "materials"; parsing that text must give back an equal record.
  Record empty = sample();
  empty.files.clear();
  empty.package = PackageKind::Materials;
  std::string text = format_record(empty);
  EXPECT_NE(text.find("\"package\": \"materials\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("  },\n  \"files\": {}\n}"));
  auto back = parse_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, empty);
}

TEST(RecordTest, WriteThenReadRoundTrips) {
  testing::TempDir tmp;
  ASSERT_TRUE(write_record(tmp.path(), sample()));
  auto back = read_record(tmp.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
}

// `refusal` is the reader's message for a refused record, empty for a record it reads.
struct ParseCase {
  const char* name;
  std::string text;
  std::string refusal;
};

class ParseRecordTest : public ::testing::TestWithParam<ParseCase> {};

// An empty refusal means the text must parse; gtest streams the message only when the expectation
// fails, so r.error() is never called on a success.
TEST_P(ParseRecordTest, AcceptsOrRefuses) {
  auto r = parse_record(GetParam().text);
  if (GetParam().refusal.empty()) {
    EXPECT_TRUE(r) << r.error().text();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), GetParam().refusal);
  }
}

// An archive object with an empty sha256, which every parse case here accepts, so only the field
// under test decides the outcome.
const std::string kArchive = R"({"file":"a.tar.gz","size":1,"sha256":""})";

// Each case is named by its name field. Unknown keys are skipped, the package may come as an
// object keyed by the kind, and a file value starting with link: is accepted; keys with .., a
// leading slash, a backslash or an empty part are refused with the key quoted.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseRecordTest,
    ::testing::Values(
        ParseCase{"extra_keys", R"({"x":{},"version":"1","package":"game","platform":"linux","archive":)" + kArchive +
                                    R"(,"files":{}})", ""},
        ParseCase{"repeated_version", R"({"version":"1","version":"2","package":"game","platform":"linux","archive":)" +
                                          kArchive + R"(,"files":{}})", "duplicate field `version` at line 1 column 24"},
        ParseCase{"package_object", R"({"version":"1","package":{"materials":null},"platform":"l","archive":)" +
                                        kArchive + R"(,"files":{}})", ""},
        ParseCase{"array_five", R"(["1","game","linux",["a",1,""],{"a":"b"}])", ""},
        ParseCase{"array_four", R"(["1","game","linux",["a",1,""]])", "invalid length 4, expected struct Record with 5 elements at line 1 column 31"},
        ParseCase{"missing_files", R"({"version":"1","package":"game","platform":"linux","archive":)" + kArchive + "}", "missing field `files` at line 1 column 102"},
        ParseCase{"bom", "\xEF\xBB\xBF[\"1\",\"game\",\"linux\",[\"a\",1,\"\"],{}]", "expected value at line 1 column 1"},
        ParseCase{"trailing", R"(["1","game","linux",["a",1,""],{}] [])", "trailing characters at line 1 column 36"},
        ParseCase{"not_utf8", "[\"1\xFF\",\"game\",\"linux\",[\"a\",1,\"\"],{}]", "stream did not contain valid UTF-8"},
        ParseCase{"dotdot_key", R"(["1","game","linux",["a",1,""],{"../x":"h"}])", "the record names a file outside the install folder: ../x"},
        ParseCase{"inner_dotdot_key", R"(["1","game","linux",["a",1,""],{"a/../../x":"h"}])", "the record names a file outside the install folder: a/../../x"},
        ParseCase{"absolute_key", R"(["1","game","linux",["a",1,""],{"/etc/x":"h"}])", "the record names a file outside the install folder: /etc/x"},
        ParseCase{"backslash_key", R"(["1","game","linux",["a",1,""],{"a\\b":"h"}])", "the record names a file outside the install folder: a\\b"},
        ParseCase{"empty_part_key", R"(["1","game","linux",["a",1,""],{"a//b":"h"}])", "the record names a file outside the install folder: a//b"},
        ParseCase{"link_value", R"(["1","game","linux",["a",1,""],{"lib/x.so":"link:x.so.1"}])", ""}),
    [](const auto& info) { return info.param.name; });

// On an empty folder the reader fails with the operating system's message for the missing file.
TEST(RecordTest, MissingFileIsAnError) {
  testing::TempDir tmp;
  auto r = read_record(tmp.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("No such file or directory"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace mv
