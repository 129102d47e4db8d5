#include "savegame/save_reader.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "platform/file_fixtures.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

namespace korvalen::savegame {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSave =
    "SiiNunit\n"
    "{\n"
    "economy : _nameless.1 {\n"
    " game_time: 12x\n"
    " game_time: +4000\n"
    " game_time: 5000\n"
    "}\n"
    "company : company.volatile.tradeaux.paris {\n"
    " job_offer: 2\n"
    " job_offer[0]: _nameless.1a2b.3c4d\n"
    " job_offer[1] _nameless.nocolon\n"
    " job_offer[2]:   _nameless.ffff  \n"
    "}\n"
    "company : company.paris {\n"
    "}\n"
    "company : nodot {\n"
    "}\n"
    "job_offer_data : _nameless.1a2b.3c4d {\n"
    " cargo_unit: 3\n"
    " cargo : x\n"
    " cargo: cargo.apples\n"
    "  target: \"\"\r\n"
    "}\n"
    "job_offer_data :_nameless.notopened {\n"
    "}\n"
    "job_offer_data : {\n"
    "}\n"
    "job_offer_data : _nameless.open {\n"
    " cargo: never closed\n";

std::expected<SaveIndex, SaveError> index_of(std::string_view text) {
  return index_save_text(text);
}

TEST(SaveReader, IndexesUnitsCompaniesAndGameTime) {
  auto index = index_of(kSave);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->game_time, 4000u);
  ASSERT_EQ(index->companies.size(), 2u);
  EXPECT_EQ(index->companies[0].company, "tradeaux");
  EXPECT_EQ(index->companies[0].city, "paris");
  EXPECT_EQ(index->companies[0].offers,
            (std::vector<std::string>{"_nameless.1a2b.3c4d", "_nameless.ffff"}));
  EXPECT_EQ(index->companies[1].company, "company");
  EXPECT_EQ(index->companies[1].city, "paris");
  EXPECT_EQ(index->offer_units.size(), 1u) << "no blank after the colon, an empty name, or an "
                                              "unclosed unit opens nothing that counts";
  EXPECT_TRUE(index->offer_units.contains("_nameless.1a2b.3c4d"));
  EXPECT_EQ(unit_field(*index, "_nameless.1a2b.3c4d", "cargo"), "cargo.apples");
  EXPECT_EQ(unit_field(*index, "_nameless.1a2b.3c4d", "target"), "\"\"");
  EXPECT_EQ(unit_field(*index, "_nameless.1a2b.3c4d", "nothing"), std::nullopt);
  EXPECT_EQ(unit_field(*index, "_nameless.other", "cargo"), std::nullopt);
}

TEST(SaveReader, LaterOfferUnitOfTheSameNameReplacesTheEarlier) {
  auto index = index_of(
      "SiiNunit\n{\njob_offer_data : _n.a {\n cargo: cargo.first\n}\n"
      "job_offer_data : _n.b {\n cargo: cargo.other\n}\n"
      "job_offer_data : _n.a {\n cargo: cargo.second\n}\n}\n");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->offer_units.size(), 2u);
  EXPECT_EQ(index->offer_units.at("_n.a").open, 8u);
  EXPECT_EQ(unit_field(*index, "_n.a", "cargo"), "cargo.second");
  EXPECT_EQ(unit_field(*index, "_n.b", "cargo"), "cargo.other");
}

TEST(SaveReader, FieldRewriteKeepsEveryOtherByte) {
  const std::string text =
      "SiiNunit\r\n{\r\njob_offer_data : _nameless.a {\r\n  target: \"\"\r\n"
      "\tcargo: x\r\n}\r\n}\r\n";
  auto index = index_of(text);
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(set_unit_field(*index, "_nameless.a", "target", "\"a.b\"").has_value());
  EXPECT_EQ(index->lines[3], "  target: \"a.b\"\r");
  std::string joined;
  for (std::string_view piece : index->lines.pieces()) joined += piece;
  std::string expected = text;
  expected.replace(expected.find("target: \"\""), 10, "target: \"a.b\"");
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(set_unit_field(*index, "_nameless.zz", "target", "1").error(), "Offre introuvable.");
  EXPECT_EQ(set_unit_field(*index, "_nameless.a", "urgency", "0").error(),
            "Format de sauvegarde inattendu : champ « urgency » absent.");
}

// The lines are views of the file's bytes, and the pieces written back are the file itself
// with only the rewritten lines changed, wherever they lie and whatever the line ends.
TEST(SaveReader, LinesAndPiecesGiveTheFileBack) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::size_t, std::string>> rewrites;  // in the order made
    std::vector<std::string> lines_after;
  } cases[] = {
      {"SiiNunit", {}, {"SiiNunit"}},
      {"SiiNunit\n", {}, {"SiiNunit", ""}},
      {"SiiNunit\r\n{\r\n}\r\n", {{1, "[\r"}}, {"SiiNunit\r", "[\r", "}\r", ""}},
      {"SiiNunit\n{\n a: 1\n}",
       {{3, "} // last"}, {0, "first"}},
       {"first", "{", " a: 1", "} // last"}},
      {"SiiNunit\n{\n a: 1\n b: 2\n c: 3\n}\n",
       {{4, "C"}, {2, "A"}, {4, "CC"}, {3, ""}},
       {"SiiNunit", "{", "A", "", "CC", "}", ""}},
      {"SiiNunit\n\n\n", {{1, "x"}, {2, "y"}}, {"SiiNunit", "x", "y", ""}},
  };
  for (const auto& c : cases) {
    auto index = index_of(c.text);
    ASSERT_TRUE(index.has_value()) << c.text;
    for (const auto& [line, text] : c.rewrites) index->lines.replace(line, text);
    ASSERT_EQ(index->lines.size(), c.lines_after.size()) << c.text;
    std::string expected;
    for (std::size_t i = 0; i < c.lines_after.size(); ++i) {
      EXPECT_EQ(index->lines[i], c.lines_after[i]) << c.text << " line " << i;
      expected += (i ? "\n" : "") + c.lines_after[i];
    }
    std::string joined;
    for (std::string_view piece : index->lines.pieces()) joined += piece;
    EXPECT_EQ(joined, expected) << c.text;
  }
}

// Only some line starts are kept, and the lines between them are counted a run at a time: far
// into a save, with runs of empty lines (a block of nothing but line feeds), long lines and both
// line ends, every line is the one of the text, a unit there gives and rewrites its fields, and
// rewrites next to the kept starts give the file back.
TEST(SaveReader, LinesFarIntoTheSaveAreFoundAndRewritten) {
  std::string text = "SiiNunit\n{\n";
  for (int k = 0; k < 40; ++k) {
    text += std::string(k % 3 == 0 ? 130 : k % 5, '\n');
    text += "delivery_log_entry : _nameless.d" + std::to_string(k) + " {\r\n";
    text += " params: " + std::string(static_cast<std::size_t>(k) * 9, 'p') + "\r\n}\r\n";
    text += "job_offer_data : _nameless.o" + std::to_string(k) + " {\n cargo: cargo.c" +
            std::to_string(k) + "\n" + std::string(k % 4 == 0 ? 70 : 0, '\n') + "  target: \"t" +
            std::to_string(k) + "\"\r\n}\n";
  }
  text += "}\n";
  std::vector<std::string> expected;
  for (std::size_t at = 0;;) {
    std::size_t lf = text.find('\n', at);
    expected.emplace_back(text.substr(at, lf == std::string::npos ? lf : lf - at));
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  ASSERT_GT(expected.size(), 2100u);
  auto index = index_of(text);
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(index->lines[i], expected[i]) << "line " << i;
  ASSERT_EQ(index->offer_units.size(), 40u);
  for (int k = 0; k < 40; ++k) {
    const std::string name = "_nameless.o" + std::to_string(k);
    const UnitLines& unit = index->offer_units.at(name);
    EXPECT_EQ(expected[unit.open], "job_offer_data : " + name + " {") << name;
    EXPECT_EQ(expected[unit.close], "}") << name;
    EXPECT_EQ(unit_field(*index, name, "target"), "\"t" + std::to_string(k) + "\"") << name;
  }
  ASSERT_TRUE(set_unit_field(*index, "_nameless.o39", "target", "\"x.y\"").has_value());
  const std::size_t target = index->offer_units.at("_nameless.o39").close - 1;
  expected[target] = "  target: \"x.y\"\r";
  for (std::size_t i :
       {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{127},
        std::size_t{128}, std::size_t{2047}, std::size_t{2048}, expected.size() - 1}) {
    expected[i] = "rewritten " + std::to_string(i);
    index->lines.replace(i, expected[i]);
  }
  std::string joined, whole;
  for (std::string_view piece : index->lines.pieces()) joined += piece;
  for (std::size_t i = 0; i < expected.size(); ++i) whole += (i ? "\n" : "") + expected[i];
  EXPECT_EQ(joined, whole);
}

// The offer units are found by name in a table of their own: names that differ only in their
// last byte, names that begin other names, names of every length around eight-byte words, and a
// later unit of a name given twice replacing the earlier one, its place kept.
TEST(SaveReader, OfferUnitsByName) {
  std::vector<std::string> names;
  for (std::size_t length = 1; length <= 19; ++length) names.push_back(std::string(length, 'n'));
  for (int k = 0; k < 300; ++k) names.push_back("_nameless.2a0." + std::to_string(1000 + k));
  names.push_back("_nameless.2a0.1000.0");
  std::string text = "SiiNunit\n{\ncompany : company.volatile.tradeaux.paris {\n";
  for (std::size_t k = 0; k < names.size(); ++k)
    text += " job_offer[" + std::to_string(k) + "]: " + names[k] + "\n";
  text += "}\n";
  for (const auto& name : names) text += "job_offer_data : " + name + " {\n cargo: first\n}\n";
  text += "job_offer_data : nnn {\n cargo: again\n}\n}\n";
  auto index = index_of(text);
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->companies.size(), 1u);
  EXPECT_EQ(index->companies[0].offers, names);
  ASSERT_EQ(index->offer_units.size(), names.size());
  std::size_t k = 0;
  for (const auto& [name, unit] : index->offer_units) {
    ASSERT_EQ(name, names[k]);
    EXPECT_EQ(unit_field(*index, name, "cargo"), name == "nnn" ? "again" : "first") << name;
    ++k;
  }
  for (const char* absent : {"", "nnnnnnnnnnnnnnnnnnnn", "_nameless.2a0.100", "_nameless.2a0.13000",
                             "_nameless.2a0.1000.", "m", "_nameless.2a0.1300"})
    EXPECT_FALSE(index->offer_units.contains(absent)) << absent;
}

// The names of an index are views of the save's bytes: they hold wherever the index is moved,
// and a copy of the lines keeps the bytes after the index is gone.
TEST(SaveReader, NamesHoldWhenTheIndexMoves) {
  std::optional<SaveIndex> moved;
  std::optional<SaveLines> lines;
  {
    auto index = index_of(
        "SiiNunit\n{\ncompany : company.volatile.tradeaux.paris {\n job_offer[0]: _n.a\n}\n"
        "job_offer_data : _n.a {\n cargo: cargo.milk\n}\n}\n");
    ASSERT_TRUE(index.has_value());
    moved.emplace(std::move(*index));
    lines.emplace(moved->lines);
  }
  SaveIndex again = std::move(*moved);
  moved.reset();
  ASSERT_EQ(again.companies.size(), 1u);
  EXPECT_EQ(again.companies[0].company, "tradeaux");
  EXPECT_EQ(again.companies[0].city, "paris");
  EXPECT_EQ(again.companies[0].offers, std::vector<std::string>{"_n.a"});
  EXPECT_EQ(unit_field(again, again.companies[0].offers[0], "cargo"), "cargo.milk");
  SaveIndex gone = std::move(again);
  gone = SaveIndex{};
  EXPECT_EQ((*lines)[6], " cargo: cargo.milk");
}

// The check reads blocks of 64 bytes: every sequence is tried at every position against those
// block boundaries, and at the very end of the file, where a cut sequence must fail.
TEST(SaveReader, Utf8CheckAtEveryAlignment) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},          {"\xE2\x82\xAC", true},  {"\xF0\x9D\x84\x9E", true},
      {"\xC2\xA0\xC3\xA9", true},  {"\xC3(", false},        {"\xE2\x82", false},
      {"\xC0\xAF", false},         {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false}, {"\x80", false},         {"\xFF", false},
      {"\xF0\x9D\x84", false},
  };
  for (const auto& c : cases)
    for (std::size_t pad = 0; pad < 72; ++pad)
      for (const char* after : {"", "\nabcdefghijklmnop"}) {
        const std::string text = "SiiNunit\n" + std::string(pad, 'x') + c.bytes + after;
        EXPECT_EQ(text::is_valid_utf8(text), c.valid) << pad << " " << after;
        auto index = index_of(text);
        EXPECT_EQ(index.has_value(), c.valid) << pad << " " << after;
        if (!c.valid) {
          EXPECT_TRUE(std::holds_alternative<NotText>(index.error()));
        }
      }
}

// The bytes are read in blocks: the same units give the same index wherever the block
// boundaries fall, in the middle of a line, right before or after a line feed or a brace, and
// for a brace whose line ends in a later block.
TEST(SaveReader, SameIndexWhereverTheBlocksFall) {
  const std::string units =
      "economy : _nameless.e {\r\n"
      " companies[0]: company.volatile.tradeaux.paris\r\n"
      " game_time: 4012345\r\n"
      "}\r\n"
      "company : company.volatile.tradeaux.paris {" +
      std::string(70, ' ') +
      "\r\n"
      " job_offer[0]: _nameless.1a2b.3c4d\r\n"
      " job_offer[1]: _nameless.ffff\r\n"
      " note: \"a { and a } inside a line that runs on for more than one block of bytes\"\r\n"
      "}\n"
      "job_offer_data : _nameless.1a2b.3c4d {\n"
      " cargo: cargo.apples\n"
      "}" +
      std::string(90, '\t') +
      "\n"
      "job_offer_data : _nameless.ffff {\n"
      " target: \"wilnet.lyon\"\n"
      "}\n"
      "}";
  for (std::size_t pad = 0; pad < 140; ++pad) {
    const std::string text = "SiiNunit" + std::string(pad, ' ') + "\n{\n" + units;
    auto index = index_of(text);
    ASSERT_TRUE(index.has_value()) << pad;
    EXPECT_EQ(index->game_time, 4012345u) << pad;
    ASSERT_EQ(index->companies.size(), 1u) << pad;
    EXPECT_EQ(index->companies[0].offers,
              (std::vector<std::string>{"_nameless.1a2b.3c4d", "_nameless.ffff"}))
        << pad;
    ASSERT_EQ(index->offer_units.size(), 2u) << pad;
    EXPECT_EQ(index->offer_units.at("_nameless.1a2b.3c4d").open, 11u) << pad;
    EXPECT_EQ(index->offer_units.at("_nameless.1a2b.3c4d").close, 13u) << pad;
    EXPECT_EQ(unit_field(*index, "_nameless.ffff", "target"), "\"wilnet.lyon\"") << pad;
    std::vector<std::string_view> expected;
    for (std::size_t at = 0;;) {
      std::size_t lf = text.find('\n', at);
      expected.push_back(std::string_view(text).substr(at, lf - at));
      if (lf == std::string::npos) break;
      at = lf + 1;
    }
    ASSERT_EQ(index->lines.size(), expected.size()) << pad;
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(index->lines[i], expected[i]) << pad << " line " << i;
  }
}

// A save of some megabytes is read and indexed chunk by chunk: the index is the one of the
// whole text, with characters of several bytes cut at every possible place by the chunks, and a
// byte that is not UTF-8 deep into the file still makes it no text save.
TEST(SaveReader, ReadingInChunksGivesTheIndexOfTheWholeText) {
  std::string text = "SiiNunit\r\n{\r\n";
  for (std::size_t i = 0; text.size() < 3'000'000; ++i) {
    const std::string name = "_nameless." + std::to_string(i);
    text += "company : company.volatile.caf\xC3\xA9" + std::to_string(i) + ".k\xC3\xB8" +
            "benhavn {\r\n job_offer[0]: " + name + "\r\n}\r\n";
    text += "job_offer_data : " + name + " {\r\n cargo: \xE2\x82\xAC" + std::string(i % 7, 'x') +
            "\r\n}\n";
  }
  text += "}\r\n";
  test_support::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "game.sii", text).has_value());
  auto read = read_save(dir / "game.sii");
  auto whole = index_of(text);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(read->lines.bytes(), text);
  ASSERT_EQ(read->lines.size(), whole->lines.size());
  for (std::size_t i = 0; i < whole->lines.size(); ++i)
    ASSERT_EQ(read->lines[i], whole->lines[i]) << i;
  ASSERT_EQ(read->companies.size(), whole->companies.size());
  for (std::size_t i = 0; i < whole->companies.size(); ++i) {
    EXPECT_EQ(read->companies[i].company, whole->companies[i].company);
    EXPECT_EQ(read->companies[i].city,
              "k\xC3\xB8"
              "benhavn");
    EXPECT_EQ(read->companies[i].offers, whole->companies[i].offers);
  }
  ASSERT_EQ(read->offer_units.size(), whole->offer_units.size());
  for (const auto& [name, unit] : whole->offer_units) {
    ASSERT_TRUE(read->offer_units.contains(name)) << name;
    EXPECT_EQ(read->offer_units.at(name).open, unit.open) << name;
    EXPECT_EQ(read->offer_units.at(name).close, unit.close) << name;
  }

  text[2'000'001] = '\xFF';
  ASSERT_TRUE(platform::write_file(dir / "game.sii", text).has_value());
  auto broken = read_save(dir / "game.sii");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(std::holds_alternative<NotText>(broken.error()));
}

// Trimming removes Unicode white space, so a brace or a field may be followed or preceded by
// some; a line that ends with any other character never opens or closes a unit.
TEST(SaveReader, UnicodeWhiteSpaceAroundUnits) {
  const std::string text =
      "SiiNunit\r\n{\r\n"
      "job_offer_data : _nameless.u {\xC2\xA0\r\n"  // no-break space after the brace
      " note: caf\xC3\xA9\r\n"                      // ends with a letter of two bytes
      " cargo:\xE3\x80\x80"
      "cargo.x\xE3\x80\x80\r\n"  // ideographic spaces around the value
      " target: }\r\n"
      "\xE2\x80\x83}\xC2\x85\r\n"                     // em space, brace, next line
      "company : company.volatile.a.b \xC3\xA9{\r\n"  // the name ends with a letter
      "}\r\n}\r\n";
  auto index = index_of(text);
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(index->offer_units.contains("_nameless.u"));
  EXPECT_EQ(index->offer_units.at("_nameless.u").open, 2u);
  EXPECT_EQ(index->offer_units.at("_nameless.u").close, 6u);
  EXPECT_EQ(unit_field(*index, "_nameless.u", "cargo"), "cargo.x");
  EXPECT_EQ(unit_field(*index, "_nameless.u", "note"), "caf\xC3\xA9");
  ASSERT_EQ(index->companies.size(), 1u);
  EXPECT_EQ(index->companies[0].company, "a");
  EXPECT_EQ(index->companies[0].city, "b \xC3\xA9");
}

TEST(SaveReader, TextSaveDetection) {
  EXPECT_TRUE(index_of("\xEF\xBB\xBF\xEF\xBB\xBFSiiNunit\n{\n}\n").has_value());
  EXPECT_FALSE(index_of("BSII\x01\x02\x03\x04\x05").has_value());
  EXPECT_FALSE(index_of(std::string("\xFF\xFES\0i\0i\0N\0u\0n\0i\0t\0", 18)).has_value());
  EXPECT_FALSE(index_of("SiiNunit\n\xC3(").has_value());
  EXPECT_FALSE(index_of("SiiNuni").has_value());
  auto not_text = index_of("Hello world");
  ASSERT_FALSE(not_text.has_value());
  EXPECT_TRUE(std::holds_alternative<NotText>(not_text.error()));
  auto missing = read_save("/nonexistent/game.sii");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(std::get<Unusable>(missing.error())
                  .message.starts_with("Lecture de /nonexistent/game.sii impossible : "));
}

TEST(SaveReader, NewestSaveFirstFoundOnTies) {
  test_support::TempDir docs;
  auto make = [&](const std::string& rel) {
    fs::create_directories((docs / rel).parent_path());
    EXPECT_TRUE(platform::write_file(docs / rel, "SiiNunit\n").has_value());
    return docs / rel;
  };
  EXPECT_TRUE(std::holds_alternative<NoSave>(find_newest_save(docs.path()).error()));
  EXPECT_TRUE(std::holds_alternative<NoSave>(find_newest_save(std::nullopt).error()));
  auto a = make("profiles/p1/save/1/game.sii");
  auto b = make("steam_profiles/p2/save/2/game.sii");
  auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(a, t);
  fs::last_write_time(b, t);
  EXPECT_EQ(find_newest_save(docs.path()).value(), a);
  fs::last_write_time(b, t + std::chrono::seconds(1));
  EXPECT_EQ(find_newest_save(docs.path()).value(), b);
  fs::create_directories(docs / "profiles/p3/save/empty");  // a save folder without game.sii
  EXPECT_EQ(find_newest_save(docs.path()).value(), b);
}

TEST(SaveReader, DisplayName) {
  test_support::TempDir docs;
  auto folder = docs / "autosave_7";
  fs::create_directories(folder);
  auto game = folder / "game.sii";
  struct Case {
    const char* info;
    const char* name;
  } cases[] = {
      {"SiiNunit\r\n{\r\nsave_container : _nameless.1 {\r\n name: \"Route du Sud\"\r\n name: "
       "x\r\n}\r\n",
       "Route du Sud"},
      {"SiiNunit\n{\n name: \"@@autosave@@\"\n}\n", "autosave_7"},
      {"SiiNunit\n{\n name: \"\"\n}\n", "autosave_7"},
      {"SiiNunit\n{\n name: A\n}\n", "A"},
      {"SiiNunit\n{\n names: B\n}\n", "autosave_7"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::write_file(folder / "info.sii", c.info).has_value());
    EXPECT_EQ(save_display_name(game), c.name) << c.info;
  }
  fs::remove(folder / "info.sii");
  EXPECT_EQ(save_display_name(game), "autosave_7");
}

// A damaged disk shows a save of a terabyte: the reading message, never a buffer of its size.
TEST(SaveReader, AHugeSaveIsUnusableUnread) {
  test_support::TempDir docs;
  auto folder = docs / "autosave_7";
  fs::create_directories(folder);
  ASSERT_TRUE(platform::make_sparse_file(folder / "game.sii", std::uint64_t{1} << 40).has_value());
  ASSERT_TRUE(platform::make_sparse_file(folder / "info.sii", std::uint64_t{1} << 40).has_value());
  auto read = read_save(folder / "game.sii");
  ASSERT_FALSE(read.has_value());
  ASSERT_TRUE(std::holds_alternative<Unusable>(read.error()));
  const std::string& message = std::get<Unusable>(read.error()).message;
  EXPECT_TRUE(message.starts_with("Lecture de ")) << message;
  EXPECT_TRUE(
      message.ends_with("game.sii impossible : fichier trop volumineux (plus de "
                        "1073741824 octets)"))
      << message;
  EXPECT_EQ(save_display_name(folder / "game.sii"), "autosave_7");
}

}  // namespace
}  // namespace korvalen::savegame
