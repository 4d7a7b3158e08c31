/*
 * Parses INI text, reads and edits it through IniDocument, and compares the resulting text byte
 * for byte. Lookups ignore case and surrounding blanks, while Text() keeps the spelling, comments,
 * line endings and unreadable lines of the input. Such lines are listed in badLines() with a line
 * number and a reason, and do not stop the rest from being read. The editing tests check that Set
 * and Remove touch only the lines they must, and that a refused Set changes nothing.
 */
#include "platform/ini_document.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using hx5::IniDocument;
using testing::ElementsAre;

TEST(IniDocumentTest, TextComesBackByteForByte) {
  // The explicit length 11 keeps the NUL and what follows it; built from the bare literal, the
  // string would end after "nul=".
  const std::string texts[] = {
      "; comment\r\n[Main]\r\n  Name = Value  \r\n\r\n# other\r\njunk line\r\n[Next]\r\nx=1",
      "[a]\nk=v\r\nmixed=endings\n[broken\nlast=line without newline\r",
      std::string("[s]\nnul=\0x\n", 11),
      "",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(IniDocument::Parse(text).Text(), text);
  }
}

TEST(IniDocumentTest, GetIgnoresCaseAndBlanksAndTakesTheFirstOfDuplicates) {
  IniDocument doc = IniDocument::Parse(
      "before=section\n"
      "[Main]\n"
      "\tName =  Value with = and ; inside \t\n"
      "name=second\n"
      "; Hidden=comment\n"
      "[ Other ]\n"
      "x=\n"
      "[MAIN]\n"
      "late=found\n");
  EXPECT_EQ(doc.Get("main", "NAME"), "Value with = and ; inside");
  EXPECT_EQ(doc.Get(" Main ", " name "), "Value with = and ; inside");
  // A name with nothing after '=' is present with an empty value, which differs from the nullopt
  // of a missing name.
  EXPECT_EQ(doc.Get("other", "x"), "");
  EXPECT_EQ(doc.Get("Main", "late"), "found");
  EXPECT_EQ(doc.Get("Main", "Hidden"), std::nullopt);
  // A value ahead of the first header belongs to no section, and an empty section name does not
  // reach it either.
  EXPECT_EQ(doc.Get("", "before"), std::nullopt);
  EXPECT_EQ(doc.Get("Other", "name"), std::nullopt);
  EXPECT_EQ(doc.LineNumber("MAIN", "late"), 9);
  EXPECT_EQ(doc.LineNumber("MAIN", "none"), 0);
  // A repeated header continues the earlier section: [MAIN] adds "late" to Main, and the first
  // spelling is the one listed.
  EXPECT_THAT(doc.SectionNames(), ElementsAre("Main", "Other"));
  EXPECT_THAT(doc.ValueNames("main"), ElementsAre("Name", "late"));
  EXPECT_TRUE(doc.badLines().empty());
}

TEST(IniDocumentTest, TrailByteBracketsAndBackslashesStayInNames) {
  // "ゾ" ends in the byte of ']', "表" in that of '\'.
  IniDocument doc = IniDocument::Parse("[ゾ表]\nキー=値\n[ゾ\nx=1\n");
  EXPECT_EQ(doc.Get("ゾ表", "キー"), "値");
  ASSERT_EQ(doc.badLines().size(), 1u);
  EXPECT_EQ(doc.badLines()[0].lineNumber, 3);
  EXPECT_EQ(doc.badLines()[0].reason, "no ']'");
}

TEST(IniDocumentTest, BadLinesReadAsAbsentAndTheRestStaysReadable) {
  struct Case {
    std::string line;
    const char* reason;
  };
  // The long line exceeds the limit by the four bytes of "bad=". The NUL case needs its length of
  // 7, or the string would stop at "bad=a".
  const Case cases[] = {
      {"no equals sign here", "no '='"},
      {"bad=" + std::string(IniDocument::kMaxLineLength, 'x'), "line too long"},
      {"bad=a\x01z", "control bytes"},
      {std::string("bad=a\0z", 7), "control bytes"},
      {"bad=a\rz", "control bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The bad line is always the third, between two good ones, so a parser that stops there or
    // loses count fails below. A CR within the line is a control byte; only the one before LF
    // belongs to the ending.
    const std::string text = "[s]\nbefore=1\n" + c.line + "\r\nafter=2\n";
    IniDocument doc = IniDocument::Parse(text);
    EXPECT_EQ(doc.Get("s", "before"), "1");
    EXPECT_EQ(doc.Get("s", "after"), "2");
    EXPECT_EQ(doc.Get("s", "bad"), std::nullopt);
    ASSERT_EQ(doc.badLines().size(), 1u);
    EXPECT_EQ(doc.badLines()[0].lineNumber, 3);
    EXPECT_EQ(doc.badLines()[0].reason, c.reason);
    EXPECT_EQ(doc.Text(), text);
  }
}

TEST(IniDocumentTest, ValuesAfterABrokenHeaderBelongToNoSection) {
  IniDocument doc = IniDocument::Parse("[a]\nx=1\n[b\ny=2\n[c]\nz=3\n");
  EXPECT_EQ(doc.Get("a", "x"), "1");
  EXPECT_EQ(doc.Get("a", "y"), std::nullopt);  // not taken for a's value
  EXPECT_EQ(doc.Get("c", "z"), "3");
}

TEST(IniDocumentTest, SetPlacesValuesAndKeepsTheDocumentsEndings) {
  struct Case {
    const char* before;
    const char* section;
    const char* name;
    const char* value;
    const char* after;
  };
  // In the first case "; c" is part of the old value, since a semicolon after '=' starts no
  // comment, so it goes when the value is replaced. Added lines take the ending the document
  // already uses, and LF if it has none.
  const Case cases[] = {
      // Replaced in place, the file's spelling of the name kept.
      {"[S]\r\n Key = old ; c\r\n", "s", "KEY", "new", "[S]\r\nKey=new\r\n"},
      // After the section's last value, before its trailing comment.
      {"[a]\r\nx=1\r\n\r\n; about b\r\n[b]\r\n", "A", "y", "2",
       "[a]\r\nx=1\r\ny=2\r\n\r\n; about b\r\n[b]\r\n"},
      {"[a]\n; only a comment\n[b]\n", "a", "y", "2", "[a]\ny=2\n; only a comment\n[b]\n"},
      // New section at the end; a last line without an ending gets one.
      {"[a]\r\nx=1", "b", "y", "2", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
      {"", "b", "y", "2", "[b]\ny=2\n"},
      {"junk\n", "b", "y", "", "junk\n[b]\ny=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    IniDocument doc = IniDocument::Parse(c.before);
    ASSERT_TRUE(doc.Set(c.section, c.name, c.value));
    EXPECT_EQ(doc.Text(), c.after);
    // The edited document must give the new value at once, without being parsed again.
    EXPECT_EQ(doc.Get(c.section, c.name), c.value);
  }
}

TEST(IniDocumentTest, SetRefusesTextThatWouldNotReadBack) {
  struct Case {
    const char* section;
    const char* name;
    std::string value;
  };
  // Written out, these would read back as something else: "k=v" as the name k with the value
  // "v=v", "[k" as a header, ";k" as a comment. In the last case the value alone fills the line
  // limit, so "k=" puts it two bytes over.
  const Case cases[] = {
      {"s", "k", "two\nlines"},
      {"s", "k", "cr\r"},
      {"s", "k", std::string("nul\0", 4)},
      {"a]b", "k", "v"},
      {"s", "k=v", "v"},
      {"s", "[k", "v"},
      {"s", ";k", "v"},
      {"s", "k", std::string(IniDocument::kMaxLineLength, 'v')},
  };
  const char* text = "[s]\nk=old\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    IniDocument doc = IniDocument::Parse(text);
    EXPECT_FALSE(doc.Set(c.section, c.name, c.value));
    // Refusal must come before any change, so the old value is still there.
    EXPECT_EQ(doc.Text(), text);
  }
}

TEST(IniDocumentTest, RemoveTakesEveryCopy) {
  // Get returns the first copy, so removing only k=1 would bring K=2 to light instead of making
  // the name absent.
  IniDocument doc = IniDocument::Parse("[s]\nk=1\nK=2\nother=3\n");
  EXPECT_TRUE(doc.Remove("S", "k"));
  EXPECT_EQ(doc.Get("s", "k"), std::nullopt);
  EXPECT_EQ(doc.Text(), "[s]\nother=3\n");
  EXPECT_FALSE(doc.Remove("s", "k"));
  EXPECT_FALSE(doc.Remove("none", "other"));
}

TEST(IniDocumentTest, RemoveSectionKeepsOtherSectionsAndBrokenHeaders) {
  // Both spellings of the section go, with the comment inside the first. The broken header ends
  // [gone], so d=4 is not part of it and stays, as does the comment above the first header.
  IniDocument doc = IniDocument::Parse(
      "; top\r\n[Gone]\r\na=1\r\n; inside\r\n[Kept]\r\nb=2\r\n[gone]\r\nc=3\r\n[broken\r\nd=4\r\n");
  EXPECT_TRUE(doc.RemoveSection("GONE"));
  EXPECT_EQ(doc.Text(), "; top\r\n[Kept]\r\nb=2\r\n[broken\r\nd=4\r\n");
  EXPECT_FALSE(doc.RemoveSection("gone"));
  EXPECT_THAT(doc.SectionNames(), ElementsAre("Kept"));
}

}  // namespace
