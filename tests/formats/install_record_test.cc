#include "formats/install_record.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace mv {
namespace {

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
  EXPECT_EQ(format_record(sample()),
            "{\n  \"version\": \"0.1.1\",\n  \"package\": \"game\",\n  \"platform\": \"linux\",\n"
            "  \"archive\": {\n    \"file\": \"ostrel-0.1.1-linux.tar.gz\",\n    \"size\": 1234,\n"
            "    \"sha256\": \"" + std::string(64, 'a') + "\"\n  },\n  \"files\": {\n"
            "    \"config/settings.example.ron\": \"" + std::string(64, 'c') + "\",\n"
            "    \"halvory\": \"" + std::string(64, 'b') + "\"\n  }\n}");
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

struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
};

class ParseRecordTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRecordTest, AcceptsOrRefuses) {
  auto r = parse_record(GetParam().text);
  EXPECT_EQ(r.has_value(), GetParam().ok) << (r ? "" : r.error().text());
}

const std::string kArchive = R"({"file":"a.tar.gz","size":1,"sha256":""})";

INSTANTIATE_TEST_SUITE_P(
    Records, ParseRecordTest,
    ::testing::Values(
        ParseCase{"extra_keys", R"({"x":{},"version":"1","package":"game","platform":"linux","archive":)" + kArchive +
                                    R"(,"files":{}})", true},
        ParseCase{"repeated_version", R"({"version":"1","version":"2","package":"game","platform":"linux","archive":)" +
                                          kArchive + R"(,"files":{}})", false},
        ParseCase{"package_object", R"({"version":"1","package":{"materials":null},"platform":"l","archive":)" +
                                        kArchive + R"(,"files":{}})", true},
        ParseCase{"array_five", R"(["1","game","linux",["a",1,""],{"a":"b"}])", true},
        ParseCase{"array_four", R"(["1","game","linux",["a",1,""]])", false},
        ParseCase{"missing_files", R"({"version":"1","package":"game","platform":"linux","archive":)" + kArchive + "}",
                  false},
        ParseCase{"bom", "\xEF\xBB\xBF[\"1\",\"game\",\"linux\",[\"a\",1,\"\"],{}]", false},
        ParseCase{"trailing", R"(["1","game","linux",["a",1,""],{}] [])", false},
        ParseCase{"not_utf8", "[\"1\xFF\",\"game\",\"linux\",[\"a\",1,\"\"],{}]", false},
        ParseCase{"dotdot_key", R"(["1","game","linux",["a",1,""],{"../x":"h"}])", false},
        ParseCase{"inner_dotdot_key", R"(["1","game","linux",["a",1,""],{"a/../../x":"h"}])", false},
        ParseCase{"absolute_key", R"(["1","game","linux",["a",1,""],{"/etc/x":"h"}])", false},
        ParseCase{"backslash_key", R"(["1","game","linux",["a",1,""],{"a\\b":"h"}])", false},
        ParseCase{"empty_part_key", R"(["1","game","linux",["a",1,""],{"a//b":"h"}])", false},
        ParseCase{"link_value", R"(["1","game","linux",["a",1,""],{"lib/x.so":"link:x.so.1"}])", true}),
    [](const auto& info) { return info.param.name; });

TEST(RecordTest, MissingFileIsAnError) {
  testing::TempDir tmp;
  EXPECT_FALSE(read_record(tmp.path()));
}

}  // namespace
}  // namespace mv
