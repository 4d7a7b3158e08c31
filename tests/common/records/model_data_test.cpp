/*
 * Checks that CHx5mModelData reads and writes its file of two scrambled text fields. ModelFile
 * builds the bytes such a file must hold, and the tests compare them, and the plain text from the
 * getters, with what the record makes of them. The record finds its file through the program
 * folder, so the fixture gives each test a temporary one and clears the cached system info around
 * it.
 */
#include "common/records/model_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/records/byte_scrambler.h"
#include "common/system_info.h"
#include "support/temp_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The file as the installer writes it: each zero-padded field scrambled
// over its whole width.
std::string ModelFile(std::string_view product, std::string_view model, std::size_t size = 46) {
  // The widths 25 and 21 make up the 46 bytes of a full file. The copies below do not check
  // length, so product must fit in 25 bytes and model in 21.
  Bytes productField(25, 0), modelField(21, 0);
  std::copy(product.begin(), product.end(), productField.begin());
  std::copy(model.begin(), model.end(), modelField.begin());
  ScrambleBytes(productField.data(), productField.size());
  ScrambleBytes(modelField.data(), modelField.size());
  std::string file(productField.begin(), productField.end());
  file.append(modelField.begin(), modelField.end());
  return file.substr(0, size);
}

class ModelDataTest : public testing::Test {
 protected:
  // root_ is built before this body runs, so the next folder lookup after the reset finds the new
  // root.
  ModelDataTest() { ResetSystemInfoCache(); }
  ~ModelDataTest() override { ResetSystemInfoCache(); }
  hx5test::TempRoot root_;
};

TEST_F(ModelDataTest, ReadsTheScrambledFields) {
  struct Case {
    std::string product, model;
  };
  const Case cases[] = {
      {"Halvo-NEX", "HX-1500"},
      {"", ""},
      {std::string(24, 'p'), std::string(21, 'M')},  // model field full, no NUL
  };
  for (const Case& c : cases) {
    root_.WriteHomeFile("HX5Status.MFG", ModelFile(c.product, c.model));
    CHx5mModelData model;
    ASSERT_TRUE(model.ReadFile());
    EXPECT_EQ(model.DataLength(), 46u);
    EXPECT_EQ(model.GetProductText(), c.product);
    EXPECT_EQ(model.GetModelText(), c.model);
  }
}

TEST_F(ModelDataTest, WritesWhatTheInstallerWrites) {
  CHx5mModelData model;
  model.SetProductText("Halvo-NEX");
  model.SetModelText("HX-1500 RM with a long name");  // cut to 20 bytes and NUL
  ASSERT_TRUE(model.WriteFile());
  EXPECT_EQ(hx5test::ReadFileText(root_.home() + "HX5Status.MFG"),
            ModelFile("Halvo-NEX", "HX-1500 RM with a lo"));
  EXPECT_EQ(model.GetModelText(), "HX-1500 RM with a lo");  // the record keeps plain text
}

TEST_F(ModelDataTest, ShortFileKeepsTheModelTextItDoesNotReach) {
  root_.WriteHomeFile("hx5status.mfg", ModelFile("Halvo-NEX", "ABCDEFGH", 30));
  CHx5mModelData model;
  // Set beforehand to show what the read leaves alone: 30 - 25 = 5 file bytes replace "HX-90" and
  // the final "0" stays.
  model.SetModelText("HX-900");
  ASSERT_TRUE(model.ReadFile());
  EXPECT_EQ(model.GetProductText(), "Halvo-NEX");
  EXPECT_EQ(model.GetModelText(), "ABCDE0");  // bytes 25-29 from the file, the rest kept
  EXPECT_NE(root_.DiagLogText().find("30"), std::string::npos) << root_.DiagLogText();
}

TEST_F(ModelDataTest, MissingFileIsAFailedRead) {
  CHx5mModelData model;
  EXPECT_FALSE(model.ReadFile());
  EXPECT_EQ(model.GetProductText(), "");
}

}  // namespace
