/*
 * Tests read_mods_index, which reads the mods array of a JSON index in order, taking each mod as
 * an object or a twelve-element array. It also tests read_recommendations, which reads a schema
 * number and mods given as objects or short arrays. Unknown keys are ignored and optional fields
 * may be absent or null. Failures give the exact fault with a line and column.
 */
#include "formats/mods_index.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

// A mod object without homepage, date or sha256, which are the optional fields.
const std::string kMod = R"({"game":"g","id":"m","name":"M","description":"d","author":"a","version":"1.0.0",
"file":"m.zip","size":10,"url":"https://files.example/m.zip"})";

TEST(ModsIndex, ReadsRecordsInOrderWithOptionalsAbsentOrNull) {
  // The array form follows the object's key order: game, id, name, description, homepage, author,
  // version, date, file, size, sha256, url. So the nulls at positions five, eight and eleven are
  // homepage, date and sha256.
  std::string text = R"({"extra":{"any":[1,2]},"mods":[)" + kMod +
                     R"(,["g","n","N","d",null,"a","2.0.0",null,"n.7z",5,null,"u"],
{"game":"g","id":"o","name":"O","description":"d","homepage":"h","author":"a","version":"1","date":"2025",
"file":"o.zip","size":1,"sha256":"ab","url":"u","unknown":null}]})";
  auto mods = read_mods_index(text);
  ASSERT_TRUE(mods) << mods.error().text();
  ASSERT_EQ(mods->size(), 3u);
  EXPECT_EQ((*mods)[0].id, "m");
  EXPECT_FALSE((*mods)[0].homepage);
  EXPECT_FALSE((*mods)[0].sha256);
  EXPECT_EQ((*mods)[1].file, "n.7z");
  EXPECT_EQ((*mods)[1].size, 5u);
  EXPECT_EQ((*mods)[2].homepage, "h");
  EXPECT_EQ((*mods)[2].date, "2025");
  EXPECT_EQ((*mods)[2].sha256, "ab");
  // Whitespace around the document is allowed, and an empty mods array reads as an empty list.
  auto empty = read_mods_index(" {\"mods\": []}\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Values that could not be part of a file name are read as they are: they
// fail the mod's install, not the index.
TEST(ModsIndex, NamesThatCannotBePartOfAFileNameAreRead) {
  std::string text = R"({"mods":[["g","../m","N","d",null,"a","..",null,"a/b.zip",1,null,"u"],
["g","m","N","d",null,"a","",null,"",1,null,"u"], ["g","","N","d",null,"a","1",null,"m\\x.zip",1,null,"u"]]})";
  auto mods = read_mods_index(text);
  ASSERT_TRUE(mods) << mods.error().text();
  ASSERT_EQ(mods->size(), 3u);
  EXPECT_EQ((*mods)[0].id, "../m");
  EXPECT_EQ((*mods)[0].version, "..");
  EXPECT_EQ((*mods)[0].file, "a/b.zip");
  EXPECT_EQ((*mods)[1].version, "");
  EXPECT_EQ((*mods)[1].file, "");
  EXPECT_EQ((*mods)[2].id, "");
  EXPECT_EQ((*mods)[2].file, "m\\x.zip");
}

TEST(ModsIndex, ErrorsNameTheFaultAndThePlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::string no_url = R"({"game":"g","id":"m","name":"M","description":"d","author":"a","version":"1","file":"m.zip","size":1})";
  // The index itself also has an array form of one element, so [] reports invalid length 0. A
  // negative size is refused as not a u64, and a number where version belongs is refused as not a
  // string.
  std::vector<Case> cases = {
      {"{\"mods\":[" + no_url + "]}", "missing field `url` at line 1 column 110"},
      {R"({"mods":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 23"},
      {R"({"mods":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"mods":[1]})", "invalid type: integer `1`, expected struct RegistryMod at line 1 column 10"},
      {R"({"mods":[["g","m"]]})", "invalid length 2, expected struct RegistryMod with 12 elements at line 1 column 18"},
      {R"([])", "invalid length 0, expected struct Index with 1 element at line 1 column 2"},
      {R"({})", "missing field `mods` at line 1 column 2"},
      {R"({"mods":[]} x)", "trailing characters at line 1 column 13"},
      {R"({"mods":[["g","m","N","d",null,"a","1",null,"f",-1,null,"u"]]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 50"},
      {R"({"mods":[["g","m","N","d",null,"a",1,null,"f",1,null,"u"]]})",
       "invalid type: integer `1`, expected a string at line 1 column 36"},
  };
  for (const Case& c : cases) {
    auto mods = read_mods_index(c.text);
    ASSERT_FALSE(mods) << c.text;
    EXPECT_EQ(mods.error().text(), c.error) << c.text;
  }
}

// The failure is kept as the repository's and shown on the page: a huge
// value in it is quoted by its start alone.
TEST(ModsIndex, AHugeTextInANumberFieldGivesAShortError) {
  const std::string before = R"({"mods":[{"game":"g","id":"m","name":"M","description":"d","author":"a","version":"1",)"
                             R"("file":"m.zip","size":")";
  // The size is a 200,000-digit string. The message quotes its first 100 characters and the full
  // length, and the column is that of the closing quote, before.size() + 200,001, since before
  // ends with the opening quote.
  const std::string text = before + std::string(200'000, '9') + R"(","url":"u"}]})";
  auto mods = read_mods_index(text);
  ASSERT_FALSE(mods);
  EXPECT_EQ(mods.error().text(), "invalid type: string \"" + std::string(100, '9') +
                                     "\"… (cut from 200000 bytes), expected u64 at line 1 column " +
                                     std::to_string(before.size() + 200'001));
}

TEST(Recommendations, ReadsBothFormsAndAnySchema) {
  // A recommended mod may be an object or an array of two or three elements whose third is the
  // reason; a one-element array is refused. Schema is read as a plain number, and 2 is accepted as
  // well as 1.
  auto doc = read_recommendations(R"({"schema":1,"mods":[{"game":"g","id":"a","reason":"why"},["g","b"],["g","c",null]]})");
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->schema, 1u);
  ASSERT_EQ(doc->mods.size(), 3u);
  EXPECT_EQ(doc->mods[0], (Recommended{"g", "a", "why"}));
  EXPECT_EQ(doc->mods[1], (Recommended{"g", "b", std::nullopt}));
  EXPECT_FALSE(doc->mods[2].reason);
  auto two = read_recommendations(R"({"schema":2,"mods":[]})");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->schema, 2u);
  auto bad = read_recommendations(R"({"schema":1,"mods":[["g"]]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid length 1, expected struct Recommended with 3 elements at line 1 column 25");
  // The top-level array form needs two elements.
  auto short_doc = read_recommendations(R"([1])");
  ASSERT_FALSE(short_doc);
  EXPECT_EQ(short_doc.error().text(), "invalid length 1, expected struct Recommendations with 2 elements at line 1 column 3");
}

}  // namespace
}  // namespace mv
