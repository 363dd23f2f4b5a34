/*
 * Checks the mv::json reader. parse turns text into a Value tree or an error that located turns
 * into a message ending in " at line L column C". read_record and read_unit_variant map a parsed
 * Value onto a C++ record or an index into a list of names, and read_u64 and read_bool read single
 * values. quote, string_members and from_tree are helpers for printing values and for bringing in
 * trees built by nlohmann. Every expected message is compared in full, so any change of wording or
 * column in the reader shows up here.
 */
#include "support/json_reader.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace mv::json {
namespace {

// error is nullptr when the text must parse; otherwise it holds the exact located message.
struct ParseCase {
  const char* name;
  std::string text;
  const char* error;  // located message, or nullptr for success
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, AcceptsOrRefusesWithPlace) {
  const ParseCase& c = GetParam();
  auto v = parse(c.text);
  if (c.error == nullptr) {
    // The streamed message is only built when the expectation fails, so v.error() is only read
    // when v holds an error.
    EXPECT_TRUE(v) << located(v.error());
  } else {
    ASSERT_FALSE(v);
    EXPECT_EQ(located(v.error()), c.error);
  }
}

// The columns are traced in these rows: "{} {}" fails at column 4, the second brace, and empty
// text fails at column 0. A leading byte-order mark is not skipped. Nesting 128 deep is accepted,
// and 129 deep fails at column 129, the first bracket past the limit.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseTest,
    ::testing::Values(
        ParseCase{"object", " {\"a\": [1, -2, 3.5e1, true, null, \"x\"]}\r\n", nullptr},
        ParseCase{"bom", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ParseCase{"trailing_value", "{} {}", "trailing characters at line 1 column 4"},
        ParseCase{"trailing_comma", "[1,]", "trailing comma at line 1 column 4"},
        ParseCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        ParseCase{"unterminated", "{\"a\":\n\"b", "EOF while parsing a string at line 2 column 2"},
        ParseCase{"bad_utf8", "\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        ParseCase{"control_char", "\"a\tb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ParseCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        ParseCase{"surrogate_pair", "\"\\ud83d\\ude00\"", nullptr},
        ParseCase{"lone_low_surrogate", "\"\\ude00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ParseCase{"deep", std::string(128, '[') + std::string(128, ']'), nullptr},
        ParseCase{"too_deep", std::string(129, '[') + std::string(129, ']'),
                  "recursion limit exceeded at line 1 column 129"}),
    [](const auto& info) { return info.param.name; });

// Repeated keys are not merged: all three members stay in document order, and a non-negative
// integer lands in uint_value.
TEST(ParseTest, KeepsRepeatedKeysInDocumentOrder) {
  auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[2].key, "a");
  EXPECT_EQ(v->members[2].value.uint_value, 3u);
}

TEST(ParseTest, DecodesEscapes) {
  // Every escape is decoded, and a surrogate pair is joined into a single four-byte UTF-8
  // sequence.
  auto v = parse(R"("a\"\\\/\n\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->string, "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
}

// A small record: name (required), count (required), note (optional).
struct Small {
  std::string name;
  uint64_t count = 0;
  // Left as nullopt when the document has no note.
  std::optional<std::string> note;
};

// A parse failure is passed on unchanged, so its message keeps the place where the text went
// wrong.
Read<Small> read_small(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  // Each rule pairs a key with the member it sets. The note rule passes two false flags where the
  // others take defaults, and the cases below show name and count required and note not.
  static constexpr FieldRule<Small> kRules[] = {
      {"name", set<&Small::name>},
      {"count", set<&Small::count>},
      {"note", set<&Small::note>, false, false},
  };
  // "Small" is the name that messages print, as in "expected struct Small".
  return read_record(*v, "Small", kRules);
}

struct StructCase {
  const char* name;
  const char* text;
  const char* error;
};

class StructTest : public ::testing::TestWithParam<StructCase> {};

TEST_P(StructTest, ReadsOrNamesTheFault) {
  const StructCase& c = GetParam();
  auto s = read_small(c.text);
  if (c.error == nullptr) {
    EXPECT_TRUE(s) << located(s.error());
  } else {
    ASSERT_FALSE(s);
    EXPECT_EQ(located(s.error()), c.error);
  }
}

// Unknown members such as "extra" are skipped, even when repeated. A repeated known key fails at
// its second occurrence (column 28). Arrays fill fields by position: ["a",2] sets name and count,
// one element asks for all 3, and four elements are too many. Keys compare case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Records, StructTest,
    ::testing::Values(
        StructCase{"object", R"({"name":"a","count":2,"extra":[{"x":[]}]})", nullptr},
        StructCase{"array", R"(["a", 2])", nullptr},
        StructCase{"array_with_optional", R"(["a", 2, null])", nullptr},
        StructCase{"missing", R"({"name":"a"})", "missing field `count` at line 1 column 12"},
        StructCase{"duplicate", R"({"name":"a","count":1,"name":"b"})", "duplicate field `name` at line 1 column 28"},
        StructCase{"repeated_unknown_is_fine", R"({"x":1,"x":2,"name":"a","count":1})", nullptr},
        StructCase{"case_sensitive", R"({"Name":"a","count":1})", "missing field `name` at line 1 column 22"},
        StructCase{"wrong_type", R"({"name":5,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        StructCase{"negative", R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        StructCase{"float", R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
        StructCase{"short_array", R"(["a"])", "invalid length 1, expected struct Small with 3 elements at line 1 column 5"},
        StructCase{"long_array", R"(["a",1,null,4])", "invalid length 4, expected fewer elements in array at line 1 column 14"},
        StructCase{"top_level", R"("a")", "invalid type: string \"a\", expected struct Small at line 1 column 3"}),
    [](const auto& info) { return info.param.name; });

// The result is the index into kNames, so "close" gives 2. The object form needs exactly one
// member, and its value must be null.
TEST(UnitVariantTest, AcceptsTextOrSingleNullMember) {
  static constexpr std::string_view kNames[] = {"minimize", "keep-open", "close"};
  auto by_text = read_unit_variant(*parse(R"("close")"), kNames, "OnLaunch");
  ASSERT_TRUE(by_text);
  EXPECT_EQ(*by_text, 2u);
  auto by_object = read_unit_variant(*parse(R"({"keep-open":null})"), kNames, "OnLaunch");
  ASSERT_TRUE(by_object);
  EXPECT_EQ(*by_object, 1u);
  auto capital = read_unit_variant(*parse(R"("Close")"), kNames, "OnLaunch");
  ASSERT_FALSE(capital);
  // Names compare case-sensitively, and the message lists every name in table order.
  EXPECT_EQ(capital.error().message, "unknown variant `Close`, expected one of `minimize`, `keep-open`, `close`");
  EXPECT_FALSE(read_unit_variant(*parse(R"({"close":1})"), kNames, "OnLaunch"));
  EXPECT_FALSE(read_unit_variant(*parse(R"({"close":null,"minimize":null})"), kNames, "OnLaunch"));
}

// A value from outside is quoted in an error only as far as its first 100
// bytes; the mark after the quote says how long the whole was.
TEST(UnexpectedValueTest, QuotesTheStartOfALongText) {
  // The text is 200000 digits plus two quotes, so column 200002 is just past the closing quote,
  // and only the first 100 digits are quoted.
  const std::string huge = "\"" + std::string(200'000, '7') + "\"";
  auto as_number = read_u64(*parse(huge));
  ASSERT_FALSE(as_number);
  EXPECT_EQ(located(as_number.error()),
            "invalid type: string \"" + std::string(100, '7') +
                "\"… (cut from 200000 bytes), expected u64 at line 1 column 200002");
  // At exactly 100 bytes the value is quoted whole, with no cut mark.
  auto whole = read_u64(*parse("\"" + std::string(100, '7') + "\""));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "invalid type: string \"" + std::string(100, '7') + "\", expected u64");
  // Line feeds: the start is cut before it is escaped.
  std::string escaped_text, escaped_start;
  // Each two-character JSON escape decodes to one line feed, so the value holds 150000 bytes. The
  // message shows 100 escaped line feeds: cutting after escaping would have kept only 50.
  for (int i = 0; i < 150'000; i++) escaped_text += "\\n";
  for (int i = 0; i < 100; i++) escaped_start += "\\n";
  auto lines = read_bool(*parse("\"" + escaped_text + "\""));
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message,
            "invalid type: string \"" + escaped_start + "\"… (cut from 150000 bytes), expected a boolean");
  static constexpr std::string_view kNames[] = {"minimize", "close"};
  // Two names are joined with "or" rather than listed, and the variant is quoted in backquotes.
  auto variant = read_unit_variant(*parse("\"" + std::string(5'000, 'x') + "\""), kNames, "OnLaunch");
  ASSERT_FALSE(variant);
  EXPECT_EQ(variant.error().message,
            "unknown variant `" + std::string(100, 'x') + "`… (cut from 5000 bytes), expected `minimize` or `close`");
}

TEST(QuoteTest, EscapesControlCharactersOnly) {
  // Only the quote, the backslash and control characters are escaped. Bytes from 0x80 up pass
  // through unchanged.
  EXPECT_EQ(quote("a\"b\\c\n\x01\xC3\xA9"), "\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\"");
}

TEST(StringMembersTest, OneMemberALineOrEmptyBraces) {
  // The second argument indents the closing brace, and members sit two spaces deeper: at 2,
  // members get 4 spaces and the brace gets 2.
  EXPECT_EQ(string_members({}, 2), "{}");
  EXPECT_EQ(string_members({{"a", "x\"y"}, {"b", "z"}}, 2), "{\n    \"a\": \"x\\\"y\",\n    \"b\": \"z\"\n  }");
  EXPECT_EQ(string_members({{"k", "v"}}, 0), "{\n  \"k\": \"v\"\n}");
}

}  // namespace
}  // namespace mv::json

namespace mv::json {
namespace {

// 200001 zeros at two bytes each. The error falls at column 131072, where the 65536th zero sits,
// so parse stops there instead of building every value.
TEST(ParseTest, ADocumentOfTinyValuesIsRefusedBeforeItCostsHundredsOfTimesItsSize) {
  std::string many = "[";
  for (int i = 0; i < 200000; i++) many += "0,";
  many += "0]";
  auto v = parse(many);
  ASSERT_FALSE(v);
  EXPECT_EQ(located(v.error()), "too many values: a document of this size may hold at most 65536 at line 1 column 131072");
  // More values than that, with the bytes of a usual record each, read.
  std::string usual = "[";
  // These records hold well over 65536 values yet are accepted, so the cap grows with the
  // document's length rather than being a fixed count.
  for (int i = 0; i < 70000; i++) usual += "{\"id\": \"mod-number-" + std::to_string(i) + "\"},";
  usual += "{}]";
  auto read = parse(usual);
  ASSERT_TRUE(read) << located(read.error());
  EXPECT_EQ(read->items.size(), 70001u);
}

}  // namespace
}  // namespace mv::json

namespace mv::json {
namespace {

// The value a reader sees, kinds and all: a tree nlohmann parsed gives what
// its printed text gives this reader, which is how commands read it before.
std::string shape(const Value& v) {
  // Prints the kind number and describe text, then items and members recursively in order. Two
  // values print the same only if kinds, descriptions, keys and order all agree.
  std::string out = fmt::format("{}:{}", static_cast<int>(v.kind), describe(v));
  for (const Value& item : v.items) out += "[" + shape(item) + "]";
  for (const Member& m : v.members) out += "{" + m.key + "=" + shape(m.value) + "}";
  return out;
}

TEST(FromTreeTest, GivesTheValueTheTextWouldGive) {
  // The list covers the edges of the unsigned and signed 64-bit ranges, 1e20 (which fits neither),
  // and both zeros with a sign.
  for (const char* text : {"null", "true", "false", "0", "-0", "7", "-7", "18446744073709551615", "-9223372036854775808",
                           "1.5", "-0.0", "1e3", "100000000000000000000", "\"a\\u00e9\\n\"", "[]", "{}",
                           "[1,[2,{\"k\":null}],\"x\"]", "{\"b\":1,\"a\":[true]}"}) {
    SCOPED_TRACE(text);
    auto tree = nlohmann::json::parse(text);
    // The text nlohmann prints is parsed again to give the reference value that from_tree must
    // match.
    auto parsed = parse(tree.dump());
    ASSERT_TRUE(parsed) << located(parsed.error());
    EXPECT_EQ(shape(from_tree(tree)), shape(*parsed));
  }
}

TEST(FromTreeTest, KeepsOneMemberPerKey) {
  // nlohmann's object keeps only the last value of a repeated key, so from_tree sees one member
  // holding "b".
  Value v = from_tree(nlohmann::json::parse(R"({"id":"a","id":"b"})"));
  ASSERT_EQ(v.members.size(), 1u);
  EXPECT_EQ(v.members[0].value.string, "b");
}

}  // namespace
}  // namespace mv::json
