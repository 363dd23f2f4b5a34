/*
 * Drives the RON reader through a small record type: read_document matches an optional struct name
 * and a table of field rules, storing known keys into members and skipping every other key.
 * Further tests cover optionals and the implicit_some extension, string escapes, number suffixes,
 * the nesting and value-count limits, and the errors for malformed texts. quote() is checked for
 * the escapes it writes and for reading back through parse() and read_string(). outline() is
 * checked for keeping named root fields whole, fingerprinting the rest, and giving the same errors
 * as parse().
 */
#include "formats/ron.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mv::ron {
namespace {

// A record like a mod manifest: two required keys, one optional, one list.
struct Sample {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> tags;
};

// Each rule names a key, the member that set<> stores its value into, and, when the third entry is
// true, that the key is required; the table is static, so it is built once for every call.
Result<Sample> read_sample(std::string_view text) {
  static constexpr FieldRule<Sample> kRules[] = {
      {"id", set<&Sample::id>, true},
      {"name", set<&Sample::name>, true},
      {"description", set<&Sample::description>},
      {"tags", set<&Sample::tags>},
  };
  return read_document(text, "Sample", kRules);
}

TEST(RonReader, ReadsARecordWithDefaultsAndSkipsUnknownKeysWhateverTheirValue) {
  // Unknown keys such as `extra`, `unit` and `nested` are skipped whatever their value, and
  // `extra` may even repeat; the duplicate-field error is only shown for a known key.
  auto s = read_sample(R"(
    // a comment
    Sample(
      id: "a",
      extra: { "k": [1, 2.5e-3, -0x1f, 0b101, 1_000u32, inf, -NaN], (1, 'c'): Thing(x: (y: [None, Some(b"x")])) },
      name: r#"The "name""#, /* outer /* nested */ still comment */
      unit: (),
      extra: true,
      nested: [[[[]]]],
    )
  )");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->id, "a");
  EXPECT_EQ(s->name, "The \"name\"");
  // Keys absent from the text leave their members at their defaults: the optional empty and the
  // list empty.
  EXPECT_FALSE(s->description);
  EXPECT_TRUE(s->tags.empty());
}

TEST(RonReader, StructNameIsOptionalButMustMatch) {
  // The struct may be anonymous or named, with space allowed between the name and `(`; only a
  // different name is refused, with the name's place.
  EXPECT_TRUE(read_sample(R"((id: "a", name: "b"))"));
  EXPECT_TRUE(read_sample(R"(Sample (id: "a", name: "b"))"));
  auto other = read_sample(R"(Other(id: "a", name: "b"))");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "expected the struct `Sample`, found one named `Other` at line 1 column 1");
}

TEST(RonReader, OptionalsAndImplicitSome) {
  auto some = read_sample(R"((id: "a", name: "b", description: Some("d")))");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->description, "d");
  auto none = read_sample(R"((id: "a", name: "b", description: None))");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->description);
  // Without the extension a bare string for an optional is refused.
  EXPECT_FALSE(read_sample(R"((id: "a", name: "b", description: "d"))"));
  auto implicit = read_sample("#![enable(implicit_some)]\n(id: \"a\", name: \"b\", description: \"d\")");
  ASSERT_TRUE(implicit) << implicit.error().text();
  EXPECT_EQ(implicit->description, "d");
  // Attributes may follow a comment, may repeat, and may end their list with a comma.
  auto both = read_sample(" /* c */ #![enable(unwrap_newtypes)] #![enable(implicit_some,)] (id: \"a\", name: \"b\")");
  EXPECT_TRUE(both) << both.error().text();
}

TEST(RonReader, StringEscapes) {
  auto s = read_sample(R"((id: "q\"\'\\\n\r\t\0\x41\u{e9}\u{1F600}", name: "multi
line"))");
  ASSERT_TRUE(s) << s.error().text();
  // The length is given because the expected bytes hold a NUL: q, six one-byte escapes, the NUL,
  // A, a two-byte and a four-byte character make 15 bytes; without it the string would stop at the
  // NUL.
  EXPECT_EQ(s->id, std::string("q\"'\\\n\r\t\0A\xc3\xa9\xf0\x9f\x98\x80", 15));
  // A line feed typed inside the quotes is kept as it is.
  EXPECT_EQ(s->name, "multi\nline");
}

struct BadCase {
  const char* text;
  const char* message;  // the error text must contain this
};

TEST(RonReader, RefusesMalformedTexts) {
  const BadCase cases[] = {
      {"", "expected a value"},
      {"(id: \"a\", name: \"b\") x", "unexpected text after the value at line 1 column 22"},
      {"(id: \"a\", name: \"b\", id: \"c\")", "duplicate field `id` at line 1 column 22"},
      {"(id: \"a\")", "missing field `name`"},
      {"(id: 5, name: \"b\")", "expected a string, found the number `5`"},
      {"(id: \"a\", name: \"b\", tags: \"x\")", "expected a list, found a string"},
      {"(id: \"a\", name: \"b\", description: Some(1))", "expected a string"},
      {"(id: \"a\", name: \"b\", description: Maybe)", "expected `None` or `Some(\"...\")`"},
      {"[\"a\"]", "expected the struct `Sample`, found a list"},
      {"Sample", "found the identifier `Sample`"},
      {"(1, 2)", "found a tuple"},
      {"(id: \"a\", name: \"b\"", "expected `)`, found the end of the text"},
      {"(id: \"a\" name: \"b\")", "expected `,` or `)` at line 1 column 10"},
      {"(id: \"a, name: \"b\")", "expected `,` or `)`"},
      {"(id: \"a\", name: \"b)", "unterminated string at line 1 column 17"},
      {"(id: \"\\q\", name: \"b\")", "unknown escape"},
      {"(id: \"\\u{110000}\", name: \"b\")", "not a Unicode scalar value"},
      {"(id: \"\\xff\", name: \"b\")", "invalid `\\x` escape"},
      {"(id: \"a\", name: \"b\") /* open", "unterminated block comment"},
      {"(id: \"a\", name: \"b\") /* /* */", "unterminated block comment"},
      {"(id: \"a\", name: \"b\", x: 1.2.3)", "`1.2.3` is not a number"},
      {"(id: \"a\", name: \"b\", x: 0xg)", "is not a number"},
      {"(id: \"a\", name: \"b\", x: {1 2})", "expected `:` after a map key"},
      {"(id: \"a\", name: \"b\", x: 'ab')", "expected `'` to close the character"},
      {"(id: \"a\", name: \"b\", x: r#\"a\")", "unterminated raw string"},
      {"(id: \"a\", name: \"b\", x: @)", "expected a value at line 1 column 25"},
      {"#![enable(cheese)] ()", "unknown extension `cheese`"},
      {"#![disable(implicit_some)] ()", "unknown attribute `disable`"},
      {"(id: \"a\",\n  name: \"b\",\n  x: [1,,2])", "expected a value at line 3 column 9"},
      {"(id: \"a\", name: \"\xff\")", "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto s = read_sample(c.text);
    ASSERT_FALSE(s) << c.text;
    // find() lets a case check only part of the message.
    EXPECT_NE(s.error().text().find(c.message), std::string::npos) << c.text << " -> " << s.error().text();
  }
}

std::string nested_lists(size_t levels) {
  // The struct is the first level, so levels - 1 bracket pairs follow: nested_lists(128) gives the
  // struct and 127 nested lists.
  return "(id: \"a\", name: \"b\", x: " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + ")";
}

// Every base takes an integer type suffix, `_` before it included; a float
// suffix only a decimal number, since in hexadecimal `f32` is three digits.
TEST(RonReader, NumbersWithTypeSuffixesInEveryBase) {
  const std::vector<std::string> read = {
      "1u8",     "1_u8",    "-7i64",    "2usize",   "3isize",  "1.5f32",   "2e3f64",  "0b1i8",   "0b1_0_u16",
      "0o17u32", "0x2Au32", "0x2a_u32", "0xFFi128", "0x1f32",  "0x1F_f64", "0xABu64", "-0x7fi8", "0x1usize",
  };
  for (const std::string& number : read) {
    auto s = read_sample("(id: \"a\", name: \"b\", x: " + number + ")");
    EXPECT_TRUE(s) << number << ": " << s.error().text();
  }
  // Refused: a base prefix with no digits, digits outside their base, a float suffix on a binary
  // number, and an integer suffix with no width or with a width no type has.
  const std::vector<std::string> refused = {"0xu8", "0x_u8", "0b2u8", "0o8i16", "0b1f32", "0x2Au", "0x2Au7", "1u7"};
  for (const std::string& number : refused) {
    auto s = read_sample("(id: \"a\", name: \"b\", x: " + number + ")");
    EXPECT_FALSE(s) << number;
  }
}

TEST(RonReader, NestingIsLimitedTo128Levels) {
  // The struct itself is the first level.
  EXPECT_TRUE(read_sample(nested_lists(128)));
  // One level past the limit is refused, and the message names the limit.
  auto deep = read_sample(nested_lists(129));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text().find("nesting is deeper than 128 levels"), std::string::npos);
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(read_sample("(x: " + std::string(100000, '(') + ")"));
}

TEST(RonReader, TrailingCommasAndWhiteSpace) {
  // U+00A0 and U+2028 are white space by the Unicode definition.
  auto s = read_sample("\xc2\xa0(\xe2\x80\xa8id: \"a\",name:\"b\",tags:[\"x\",\"y\",],)\n\t");
  ASSERT_TRUE(s) << s.error().text();
  // The trailing comma adds no element.
  EXPECT_EQ(s->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(read_sample("(id: \"a\", name: \"b\") // end"));
}

TEST(RonQuote, WritesTheNotationsEscapes) {
  // Characters that need no escape are written as they are, between double quotes.
  EXPECT_EQ(quote("plain-id_1"), "\"plain-id_1\"");
  // The explicit length keeps the embedded NUL; the single quote is escaped too.
  EXPECT_EQ(quote(std::string("a\"b\\c'd\n\r\t\0e", 12)), R"("a\"b\\c\'d\n\r\t\0e")");
  EXPECT_EQ(quote("\x7f\xc2\x85"), R"("\u{7f}\u{85}")");                // Cc
  EXPECT_EQ(quote("\xe2\x80\x8f"), R"("\u{200f}")");                     // Cf (RLM)
  EXPECT_EQ(quote("\xc2\xa0 x"), R"("\u{a0} x")");                        // Zs, but the space
  EXPECT_EQ(quote("\xe2\x80\xa8\xe2\x80\xa9"), R"("\u{2028}\u{2029}")");  // Zl, Zp
  EXPECT_EQ(quote("e\xcc\x81"), R"("e\u{301}")");                         // Grapheme_Extend
  EXPECT_EQ(quote("\xee\x80\x80"), R"("\u{e000}")");                      // Co
  EXPECT_EQ(quote("\xf0\xb0\x80\x80\xf3\xa0\x80\x80"), "\"\xf0\xb0\x80\x80\\u{e0000}\"");  // Lo stays; Cn
  EXPECT_EQ(quote("\xc3\xa9\xf0\x9f\x98\x80"), "\"\xc3\xa9\xf0\x9f\x98\x80\"");
  // A byte that is not valid UTF-8 does not make quote() fail; it is replaced in the output.
  EXPECT_EQ(quote("\xff"), "\"\xef\xbf\xbd\"");
}

TEST(RonQuote, ReadsBackAsTheSameText) {
  const std::string texts[] = {"a\"b\\c", std::string("\0\x01\x1f", 3), "e\xcc\x81\xe2\x80\x8f\xc2\xa0", "'",
                               "\xf0\x9f\x98\x80 x"};
  for (const auto& t : texts) {
    auto doc = parse(quote(t));
    ASSERT_TRUE(doc) << quote(t);
    auto back = read_string(doc->value);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace mv::ron

namespace mv::ron {
namespace {

TEST(RonReader, SkipsByteStringsOfEveryForm) {
  // Manifests come from third parties: every value the notation allows must
  // be skipped, raw byte strings and bytes above 0x7F included.
  auto s = read_sample(R"((id: "a", name: "b", blob: b"\x80\xff\x00", raw: br#"a "quoted" \x"#, plain: br"\q"))");
  ASSERT_TRUE(s) << s.error().text();
  auto doc = parse(R"([b"\x80\xFF", br#"x"y"#, br"z"])");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->value.items.size(), 3u);
  EXPECT_EQ(doc->value.items[0].kind, Value::Kind::Bytes);
  // Escapes are turned into their bytes, and the kind is Bytes, not String.
  EXPECT_EQ(doc->value.items[0].text, "\x80\xff");
  EXPECT_EQ(doc->value.items[1].kind, Value::Kind::Bytes);
  EXPECT_EQ(doc->value.items[1].text, "x\"y");
  EXPECT_EQ(doc->value.items[2].text, "z");
  // A text string still takes only ASCII in `\x`.
  EXPECT_FALSE(parse(R"("\x80")"));
  // A hashed raw byte string without its closing `"#` is refused.
  EXPECT_FALSE(parse(R"(br#"open")"));
}

TEST(RonReader, TextsEndingInsideATokenAreRefusedWithoutReadingPastTheirEnd) {
  // Each text is copied into a buffer of its exact size, so a read past the
  // end is caught by the address sanitizer build.
  const std::string texts[] = {"'", "r#", "(a: '", "(a: r#", "br#", "'\\", "\"\\u{", "(a: b'",
                               "(a: 'x", "/*", "#!", "#![enable(", "(a: -", "(a: 1e", "b", "br", "r"};
  for (const auto& t : texts) {
    std::unique_ptr<char[]> exact(new char[t.size()]);
    std::memcpy(exact.get(), t.data(), t.size());
    auto doc = parse(std::string_view(exact.get(), t.size()));
    // `b`, `br` and `r` alone are identifiers, so whole values.
    EXPECT_EQ(static_cast<bool>(doc), t == "b" || t == "br" || t == "r") << t;
    Lexer lexer(std::string_view(exact.get(), t.size()));
    // At most eight tokens are pulled, more than any of these short texts holds; each run ends at
    // an error or at End, and only reading past the buffer would fail here.
    for (int k = 0; k < 8; k++) {
      auto token = lexer.next();
      if (!token || token->kind == Token::Kind::End) break;
    }
  }
}

TEST(RonReader, ATextOfTinyValuesIsRefusedBeforeItCostsHundredsOfTimesItsSize) {
  // 200000 entries of `0,` make a text of 400002 bytes, and the limit reported for that size is
  // 65536 values, so it is refused.
  std::string many = "[";
  for (int i = 0; i < 200000; i++) many += "0,";
  many += "]";
  auto doc = parse(many);
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().text().find("too many values: a text of this size may hold at most 65536"), std::string::npos)
      << doc.error().text();
  // Values of a more usual size per byte read whatever their number.
  std::string usual = "[";
  // Each entry here is at least fifteen bytes, so 100000 of them stay within the size-based limit
  // and are all read.
  for (int i = 0; i < 100000; i++) usual += "\"mod-number-" + std::to_string(i) + "\",";
  usual += "]";
  auto read = parse(usual);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->value.items.size(), 100000u);
}

// An outline keeps the named root fields whole and only a fingerprint of
// the others: equal for the same values however they are laid out, and
// different for any other value, order or shape.
TEST(RonOutline, KeepsTheNamedFieldsAndFingerprintsTheRest) {
  const std::string_view keep[] = {"mods", "iso_path"};
  // `mods` is both kept and given as the second member; in the cases below, a lone `mods` leaves
  // the fingerprint unchanged while a second one changes it.
  OutlineRules rules{keep, "mods"};
  auto doc = outline("Settings(\n  big: [1, 2, (x: 3)],\n  mods: [\"a\", \"b\"], // on\n  iso_path: None,\n  mods: [],\n)",
                     rules);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->value.kind, Value::Kind::Struct);
  EXPECT_EQ(doc->value.name, "Settings");
  ASSERT_EQ(doc->value.fields.size(), 3u);  // the two `mods` and `iso_path`; `big` is dropped
  EXPECT_EQ(doc->value.fields[0].key, "mods");
  EXPECT_EQ(doc->value.fields[0].value.items.size(), 2u);
  EXPECT_EQ(doc->value.fields[1].key, "iso_path");
  EXPECT_EQ(doc->value.fields[2].key, "mods");

  auto print = [&](const std::string& text) {
    // A failed outline is recorded as a test failure and gives an empty fingerprint.
    auto d = outline(text, rules);
    EXPECT_TRUE(d) << text << ": " << (d ? "" : d.error().text());
    return d ? d->fingerprint : std::string();
  };
  std::string base = print("(a: [1, (x: 2)], mods: [\"m\"], b: Some(\"s\"))");
  // The same values: other layout, comments, line ends, trailing commas; the
  // first `mods` is not printed, so its value and presence do not count.
  for (std::string same : {"(a:[1,(x:2)],mods:[],b:Some(\"s\"))",
                           "( /* c */ a: [\r\n 1, (x: 2,),\r\n], b: Some(\"s\"), )",
                           "(mods: [\"other\"], a: [1, (x: 2)], b: Some(\"\\x73\"))"}) {
    EXPECT_EQ(print(same), base) << same;
  }
  // Anything else changed.
  for (std::string other : {"(a: [1, (x: 3)], b: Some(\"s\"))", "(a: [1, (y: 2)], b: Some(\"s\"))",
                            "(b: Some(\"s\"), a: [1, (x: 2)])", "(a: [1, (x: 2)], b: Some('s'))",
                            "(a: [1, (x: 2)], b: Some(b\"s\"))", "(a: [1, (x: 2)], b: Some(\"s\"), c: ())",
                            "(a: [1, (x: 2)], mods: [], b: Some(\"s\"), mods: [])", "(a: [1, X(x: 2)], b: Some(\"s\"))",
                            "(a: [1, (x: 2)], b: Some, c: (\"s\"))", "(a: [1, (x: 2)], b: [Some, (\"s\")])"}) {
    EXPECT_NE(print(other), base) << other;
  }
  // The same tokens in another structure give another fingerprint, so it follows the shape and not
  // only the token sequence.
  EXPECT_NE(print("(a: [Foo, (1)])"), print("(a: [Foo(1)])"));
}

TEST(RonOutline, ARootThatIsNotAStructAndMalformedTexts) {
  // Default rules name no field to keep.
  OutlineRules rules;
  auto empty = outline("()", rules);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->value.items.empty());
  auto tuple = outline("(1, [2, 3], (4))", rules);
  ASSERT_TRUE(tuple);
  EXPECT_EQ(tuple->value.kind, Value::Kind::Tuple);
  EXPECT_EQ(tuple->value.items.size(), 1u);  // a bare first element only
  auto list = outline("[1, 2, 3]", rules);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->value.kind, Value::Kind::List);
  // Errors are the parser's, in skipped values as anywhere.
  for (std::string bad : {"(a: [1, 2,, 3])", "(a: (b: 0xg))", "(a: {1 2})", "(a: [1], b: \"open)", "[(a: 1) (b: 2)]"}) {
    auto outlined = outline(bad, rules);
    // parse() with Budget::Own is the reference whose error text the outline must match exactly.
    auto parsed = parse(bad, Budget::Own);
    ASSERT_FALSE(outlined) << bad;
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(outlined.error().text(), parsed.error().text()) << bad;
  }
  // 200 nested lists inside the root struct pass the 128 levels, so outline() keeps the parser's
  // limit.
  std::string deep = "(a: " + std::string(200, '[') + std::string(200, ']') + ")";
  auto too_deep = outline(deep, rules);
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().text().find("nesting is deeper than 128 levels"), std::string::npos);
}

}  // namespace
}  // namespace mv::ron
