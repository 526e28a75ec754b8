#include "support/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace support;
using K = Value::Kind;

namespace {

// The same kinds all the way down (Python's == would let 1 == 1.0 == True through).
bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_float() && std::isnan(a.as_float())) return std::isnan(b.as_float());
  if (a.is_list()) {
    if (a.as_list().size() != b.as_list().size()) return false;
    for (std::size_t i = 0; i < a.as_list().size(); ++i)
      if (!same(a.as_list()[i], b.as_list()[i])) return false;
    return true;
  }
  if (a.is_map()) {
    if (a.as_map().size() != b.as_map().size()) return false;
    auto ib = b.as_map().begin();
    for (const auto& [k, v] : a.as_map()) {
      if (k != ib->first || !same(v, ib->second)) return false;
      ++ib;
    }
    return true;
  }
  return a == b;
}

TEST(SupportYaml, PlainScalarTypingAsPyYaml) {
  struct C {
    const char* text;
    K kind;
    const char* py;  // Python str() of the loaded value
  };
  const std::vector<C> cases = {
      {"~", K::Null, "None"},          {"null", K::Null, "None"},     {"NULL", K::Null, "None"},
      {"", K::Null, "None"},           {"nuLL", K::Str, "nuLL"},      {"yes", K::Bool, "True"},
      {"No", K::Bool, "False"},        {"ON", K::Bool, "True"},       {"off", K::Bool, "False"},
      {"TRUE", K::Bool, "True"},       {"tRue", K::Str, "tRue"},      {"y", K::Str, "y"},
      {"n", K::Str, "n"},              {"0", K::Int, "0"},            {"-17", K::Int, "-17"},
      {"+5", K::Int, "5"},             {"1_000", K::Int, "1000"},     {"0x1F", K::Int, "31"},
      {"017", K::Int, "15"},           {"0b101", K::Int, "5"},        {"0o17", K::Str, "0o17"},
      {"1:30", K::Int, "90"},          {"-1:00:00", K::Int, "-3600"}, {"09", K::Str, "09"},
      {"123456789012345678901234567890", K::Int, "123456789012345678901234567890"},
      {"0xFFFFFFFFFFFFFFFFFFFF", K::Int, "1208925819614629174706175"},
      {"1.5", K::Float, "1.5"},        {"1.", K::Float, "1.0"},       {".5", K::Float, "0.5"},
      {"-.5", K::Str, "-.5"},          {"1e3", K::Str, "1e3"},        {"1.0e+3", K::Float, "1000.0"},
      {"1.0e3", K::Str, "1.0e3"},      {"1_0.5", K::Float, "10.5"},   {".inf", K::Float, "inf"},
      {"-.Inf", K::Float, "-inf"},     {".NaN", K::Float, "nan"},     {"1:30.5", K::Float, "90.5"},
      {"1.0e+20", K::Float, "1e+20"},  {"1.0e-05", K::Float, "1e-05"}, {"2024-01-15", K::Str, "2024-01-15"},
      {"hello world", K::Str, "hello world"}, {"=", K::Str, "="},
  };
  for (const auto& c : cases) {
    const Value doc = yaml_parse(std::string("v: ") + c.text + "\n");
    const Value& v = *doc.as_map().find("v");
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.py_str(), c.py) << c.text;
    // quoting always gives the text back, as written
    const Value q = yaml_parse(std::string("v: '") + c.text + "'\n");
    EXPECT_TRUE(same(*q.as_map().find("v"), Value(c.text))) << c.text;
  }
}

TEST(SupportYaml, ExplicitTags) {
  const Value v = yaml_parse(
      "a: !!str 123\nb: !!int '12'\nc: !!float '1'\nd: !!bool 'yes'\ne: !!null x\nf: !!str\n"
      "g: ! 12\n");
  const Map& m = v.as_map();
  EXPECT_TRUE(same(*m.find("a"), Value("123")));
  EXPECT_TRUE(same(*m.find("b"), Value(12)));
  EXPECT_TRUE(same(*m.find("c"), Value(1.0)));
  EXPECT_TRUE(same(*m.find("d"), Value(true)));
  EXPECT_TRUE(m.find("e")->is_null());
  EXPECT_TRUE(same(*m.find("f"), Value("")));
  EXPECT_TRUE(same(*m.find("g"), Value("12")));
  EXPECT_THROW(yaml_parse("a: !!int abc\n"), YamlError);
  EXPECT_THROW(yaml_parse("a: !custom x\n"), YamlError);
}

TEST(SupportYaml, MappingsKeysAndMerges) {
  const Value v = yaml_parse(
      "b: 1\na: 2\nb: 3\n1: one\ntrue: t\n~: n\n1.5: f\n"
      "base: &base {x: 1, y: 2}\nother: &other {y: 9}\n"
      "child:\n  <<: [*other, *base]\n  z: 3\n  x: 0\n");
  const Map& m = v.as_map();
  std::vector<std::string> keys;
  for (const auto& [k, _] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "1", "True", "None", "1.5", "base", "other",
                                            "child"}));
  EXPECT_EQ(m.find("b")->py_str(), "3");  // first position, last value
  EXPECT_EQ(m.find("child")->py_repr(), "{'x': 0, 'y': 9, 'z': 3}");
  EXPECT_THROW(yaml_parse("? [1, 2]\n: x\n"), YamlError);
}

TEST(SupportYaml, DocumentsAndErrors) {
  EXPECT_TRUE(yaml_parse("").is_null());
  EXPECT_TRUE(yaml_parse("# only a comment\n").is_null());
  EXPECT_TRUE(same(yaml_parse("just text"), Value("just text")));
  EXPECT_THROW(yaml_parse("a: 1\n---\nb: 2\n"), YamlError);
  try {
    yaml_parse("a: 1\nb: [1, 2\nc: 3\n");
    FAIL() << "no error";
  } catch (const YamlError& e) {
    EXPECT_NE(std::string(e.what()).find("line"), std::string::npos) << e.what();
  }
  // aliases are shared, not copied out: many references stay cheap...
  auto laughs = [](int levels) {
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c < 'a' + levels; ++c) {
      text += std::string(1, c) + ": &" + c + " [";
      for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
      text += "]\n";
    }
    return text;
  };
  const Value big = yaml_parse(laughs(3));
  EXPECT_EQ(big.as_map().find("c")->as_list()[9].as_list()[9].as_list().size(), 10u);
  // ...up to a limit: past it a handful of lines would stand for billions of nodes, which anything
  // that walks or writes the value out would have to expand. One more level than above is over
  // the share of nodes aliases may stand for, refused at its first alias.
  for (int levels : {4, 10}) {
    try {
      yaml_parse(laughs(levels));
      ADD_FAILURE() << levels << " levels of laughs loaded";
    } catch (const YamlError& e) {
      EXPECT_NE(std::string(e.what()).find("aliases expand the document too much: "),
                std::string::npos)
          << e.what();
    }
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Writing a document out indents every line by its depth and repeats every alias in full, so a
// small text can stand for a huge written one. A load refuses what would be written out beyond a
// bound of its own size, or stand for too many nodes through aliases, and says which; what the
// writer writes always loads again.
TEST(SupportYaml, WhatADocumentWritesOutIsBounded) {
  const std::string anchors = "a: &a [x, x, x, x, x, x, x, x, x, x], b: &b [" +
                              repeat("*a, ", 9) + "*a], c: &c [" + repeat("*b, ", 9) + "*b]";
  const std::string nine_c = "e: [" + repeat("*c, ", 8) + "*c]";
  // Nodes of the text itself, so that aliases stand for no more than 99% of them.
  const std::string plain = "f: [" + repeat("y, ", 149) + "y], ";
  // Ten thousand aliased scalars near the top are written out in a few hundred kilobytes...
  EXPECT_NO_THROW(yaml_parse("k: {" + plain + anchors + ", " + nine_c + "}\n"));
  const std::vector<std::pair<std::string, std::string>> refused = {
      // ...the same 360 mappings deep in megabytes, with every line indented 720 blanks;
      {"k: " + repeat("{k: ", 360) + "{" + plain + anchors + ", " + nine_c + "}" +
           repeat("}", 360) + "\n",
       "aliases expand the document beyond "},
      // brackets cost a byte a level, written lines two blanks a level;
      {repeat("[", 900) + repeat("x, ", 1500) + "x" + repeat("]", 900),
       "nesting expands the document beyond "},
      // nearly every node an alias's.
      {"k: {" + anchors + ", " + nine_c + "}\n",
       "aliases expand the document too much: 2331 of its 2352 nodes come from aliases"},
  };
  for (const auto& [text, reason] : refused) {
    try {
      yaml_parse(text);
      ADD_FAILURE() << reason << " loaded";
    } catch (const YamlError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }

  // The writer's own densest forms: lists inside lists share a line, short keys and values at
  // depth, empty collections. Megabytes of them load back as they were.
  List chains;
  for (int i = 0; i < 5000; ++i) {
    Value v(i % 2 ? Value("x") : Value(List{}));
    for (int d = 0; d < 40; ++d) v = Value(d % 3 ? List{v} : List{v, Value(Map{{"k", Value(d)}})});
    chains.push_back(std::move(v));
  }
  const Value doc(Map{{"chains", Value(std::move(chains))}});
  const std::string text = yaml_dump(doc);
  EXPECT_GT(text.size(), std::size_t{2} << 20);
  EXPECT_TRUE(identical(yaml_parse(text), doc));
}

// Configurations that real use makes: many entries sharing one long description through an
// alias, and long flow lists of short values, each written out in far more bytes than their text
// (a null as "null", ".5" as "0.5", every item on a line of its own). They load, and what is
// written back loads as the same value.
TEST(SupportYaml, PlausibleConfigurationsLoadAndWriteBack) {
  std::string shared = "document_title: \"Release notes\"\ndownload_link: package.zip\n";
  const std::string description(2600, 'd');
  for (int i = 1; i <= 2000; ++i) {
    const std::string n = std::to_string(i);
    shared += "document" + n + "_title: \"Release notes of component " + n + "\"\n";
    shared += "document" + n + "_file: \"https://example.invalid/notes/component_" + n +
              "_release_notes_v1.html\"\n";
    shared += "document" + n + "_description: " +
              (i == 1 ? "&desc \"" + description + "\"" : std::string("*desc")) + "\n";
  }
  EXPECT_GT(shared.size(), std::size_t{290000});
  const std::vector<std::string> texts = {
      shared,
      "values: [" + repeat("~,", 59999) + "~]\n",
      "values: [" + repeat(".5,", 119999) + ".5]\n",
  };
  for (const auto& text : texts) {
    Value loaded;
    try {
      loaded = yaml_parse(text);
    } catch (const YamlError& e) {
      ADD_FAILURE() << text.substr(0, 40) << ": " << e.what();
      continue;
    }
    EXPECT_TRUE(identical(yaml_parse(yaml_dump(loaded)), loaded)) << text.substr(0, 40);
  }
  EXPECT_EQ(yaml_parse(shared).as_map().find("document2000_description")->as_str(), description);
}

// Inputs that are no YAML document at all are refused, never looped over or passed on.
TEST(SupportYaml, MalformedInputsAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {",", "did not find expected node content"},
      {std::string("a: b\0c\n", 8), "control characters are not allowed"},
      {std::string("\0", 1), "control characters are not allowed"},
      {"a: &x 1\nb: &x 2\n", "found duplicate anchor 'x'"},
      {"a: *nowhere\n", "found undefined alias 'nowhere'"},
      {"&a [*a]\n", "found recursive alias 'a'"},
      {"a: [1, 2\nc: 3\n", "line"},
      {std::string(1001, '[') + std::string(1001, ']'), "nested too deeply"},
      {"a: 1\n<<: [2]\n", "expected a mapping for merging"},
  };
  for (const auto& [text, reason] : cases) {
    try {
      yaml_parse(text);
      ADD_FAILURE() << "loaded: " << text.substr(0, 40);
    } catch (const YamlError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  // An escaped NUL is an ordinary character of a text.
  EXPECT_TRUE(same(yaml_parse("a: \"x\\0y\"\n"), Value(Map{{"a", Value(std::string("x\0y", 3))}})));
}

TEST(SupportYaml, PythonTextForms) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(1.0), "1.0"},       {Value(1e20), "1e+20"},  {Value(1e-5), "1e-05"},
      {Value(0.0001), "0.0001"}, {Value(1e16), "1e+16"},  {Value(1e15), "1000000000000000.0"},
      {Value(-0.0), "-0.0"},     {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(INFINITY), "inf"},  {Value(NAN), "nan"},     {Value(true), "True"},
      {Value(), "None"},         {Value("it's"), "it's"},
      {Value(List{Value("a"), Value(1), Value(), Value("it's")}), "['a', 1, None, \"it's\"]"},
      {Value(Map{{"k", Value("v")}, {"n", Value(List{})}}), "{'k': 'v', 'n': []}"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.py_str(), text);
  EXPECT_EQ(Value("x").py_repr(), "'x'");
}

TEST(SupportYaml, ValueSemantics) {
  EXPECT_TRUE(Value(1) == Value(1.0));
  EXPECT_TRUE(Value(true) == Value(1));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value(NAN) == Value(NAN));
  EXPECT_TRUE(Value::integer("12345678901234567168") == Value(1.2345678901234567e19));
  EXPECT_EQ(Value::integer("-007").int_text(), "-7");
  EXPECT_FALSE(Value::integer("99999999999999999999").as_int64());
  EXPECT_FALSE(Value::integer("12345678901234567890") == Value(1.2345678901234567e19));
  EXPECT_EQ(*Value(42).as_int64(), 42);
  EXPECT_EQ(Value(std::size_t{18446744073709551615u}).py_str(), "18446744073709551615");
  EXPECT_TRUE((Value(Map{{"a", 1}, {"b", 2}}) == Value(Map{{"b", 2}, {"a", 1}})));

  for (const Value& f : {Value(), Value(false), Value(0), Value(0.0), Value(""), Value(List{}),
                         Value(Map{})}) {
    EXPECT_FALSE(f.truthy()) << f.py_repr();
  }
  for (const Value& t : {Value(true), Value(-1), Value(NAN), Value(" "), Value(List{Value()})}) {
    EXPECT_TRUE(t.truthy()) << t.py_repr();
  }
  EXPECT_THROW(Value("x").as_bool(), YamlError);
  EXPECT_EQ(Value(3).str_or("dflt"), "dflt");

  // copies share until one side changes
  Value a(Map{{"k", Value(List{Value(1)})}});
  Value b = a;
  b.as_map()["k"].as_list().push_back(Value(2));
  b.as_map().set("new", Value("x"));
  EXPECT_EQ(a.py_repr(), "{'k': [1]}");
  EXPECT_EQ(b.py_repr(), "{'k': [1, 2], 'new': 'x'}");
  EXPECT_TRUE(b.as_map().erase("new"));
  EXPECT_FALSE(b.as_map().erase("new"));
}

TEST(SupportYaml, DumpQuotesWhatWouldReadBackAsAnotherType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "'0'"},         {"yes", "'yes'"},       {"123", "'123'"},   {"", "''"},
      {"null", "'null'"},   {"1.0", "'1.0'"},       {": x", "': x'"},   {" lead", "' lead'"},
      {"trail ", "'trail '"}, {"#", "'#'"},          {"a #b", "'a #b'"}, {"it's", "it's"},
      {"- x", "'- x'"},     {"2024-01-15", "'2024-01-15'"},             {"<<", "'<<'"},
      {"plain text", "plain text"},                 {"héllo €", "héllo €"},
      {"two\nlines", "\"two\\nlines\""},            {"tab\there", "\"tab\\there\""},
      {"'q", "'''q'"},      {"a: b", "'a: b'"},     {"end:", "'end:'"}, {"~", "'~'"},
      {"-.5", "'-.5'"},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(yaml_dump(Value(Map{{"k", Value(text)}})), "k: " + written + "\n") << text;
  }
}

TEST(SupportYaml, DumpLayoutAndRoundTrip) {
  Value doc(Map{
      {"name", Value("bri-vane")},
      {"count", Value(3)},
      {"big", Value::integer("123456789012345678901234567890")},
      {"ratio", Value(0.5)},
      {"huge", Value(1e20)},
      {"inf", Value(-INFINITY)},
      {"on", Value(false)},
      {"nothing", Value()},
      {"quoted", Value(List{Value("0"), Value("yes"), Value("123"), Value(""), Value("null"),
                            Value("1.0"), Value("1e3"), Value(" x ")})},
      {"empty_list", Value(List{})},
      {"empty_map", Value(Map{})},
      {"nested", Value(Map{{"list", Value(List{Value(Map{{"a", Value(1)}, {"b", Value("c")}}),
                                                Value(List{Value("x"), Value("y")})})},
                           {"deep", Value(Map{{"k", Value("v")}})}})},
      {"multi", Value("line one\nline \"two\"\n\ttab\\ \u0085 ünï")},
      {"ключ", Value("значение")},
      {"0", Value("int-looking key")},
  });
  const std::string text = yaml_dump(doc);
  EXPECT_NE(text.find("ключ: значение\n"), std::string::npos) << text;
  EXPECT_NE(text.find("empty_list: []\n"), std::string::npos) << text;
  EXPECT_NE(text.find("empty_map: {}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("huge: 1.0e+20\n"), std::string::npos) << text;
  EXPECT_NE(text.find("inf: -.inf\n"), std::string::npos) << text;
  EXPECT_NE(text.find("nested:\n  list:\n  - a: 1\n    b: c\n  - - x\n    - y\n  deep:\n    k: v\n"),
            std::string::npos)
      << text;
  const Value back = yaml_parse(text);
  EXPECT_TRUE(same(back, doc)) << text;
  EXPECT_EQ(yaml_dump(back), text);

  EXPECT_EQ(yaml_dump(Value(List{})), "[]\n");
  EXPECT_EQ(yaml_dump(Value("yes")), "'yes'\n");
  EXPECT_TRUE(same(yaml_parse(yaml_dump(Value(NAN))), Value(NAN)));
}

// Load, write, load: the same value, or the write is refused.
TEST(SupportYaml, WrittenValuesLoadBackIdentical) {
  const std::vector<Value> values = {
      Value(Map{{std::string(1025, 'k'), Value(1)}, {"k", Value("v")}}),
      Value(Map{{std::string(400, '\n'), Value(Map{{std::string(2000, '\x01'), Value()}})}}),
      Value(List{Value(Map{{std::string(1500, 'a'), Value(List{Value(1), Value("")})}})}),
      Value(Map{{"", Value("")}, {"? x", Value("- y")}, {"%tag", Value("!x")}, {"@", Value("`")}}),
      Value(List{Value("\xC2\x85"), Value("\xE2\x80\xA8"), Value("\xEF\xBB\xBF" "bom"), Value(" ")}),
      Value(std::string("nul\0inside", 10)),
  };
  for (const auto& v : values) {
    const std::string text = yaml_dump(v);
    EXPECT_TRUE(identical(yaml_parse(text), v)) << text.substr(0, 200);
  }
  EXPECT_THROW(yaml_dump(Value(Map{{"k", Value("\xff")}})), YamlError);
  EXPECT_THROW(yaml_dump(Value(Map{{"\xc3", Value("v")}})), YamlError);
}

}  // namespace

// Large mappings are looked up through an index; order, replacement in place and removals must
// behave exactly as for small ones.
TEST(SupportYaml, LargeMappingKeepsOrderThroughLookupsAndRemovals) {
  support::Map m;
  for (int i = 0; i < 100; ++i) m.set("k" + std::to_string(i), support::Value(i));
  m.set("k5", support::Value("five"));  // replaced in place
  EXPECT_EQ(m.find("k5")->as_str(), "five");
  EXPECT_EQ(m.begin()[5].first, "k5");
  EXPECT_TRUE(m.erase("k0"));
  EXPECT_FALSE(m.contains("k0"));
  EXPECT_EQ(m.find("k99")->int_text(), "99");
  EXPECT_EQ(m.erase_keys({"k1", "k2", "missing"}), 2u);
  EXPECT_EQ(m.size(), 97u);
  EXPECT_EQ(m.begin()->first, "k3");
  m["new"] = support::Value(true);
  EXPECT_EQ((m.end() - 1)->first, "new");
  EXPECT_TRUE(m.find("new")->as_bool());
  EXPECT_EQ(m.find("k50")->int_text(), "50");
}
