// hx5data make-config and the shipped alert files: a new program folder
// gets the definitions, the map and the customisation made from them; a
// customisation already there is kept unless replacing is asked for; a
// missing or damaged shipped set writes nothing at all.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "e2e/hx5data_process.h"

namespace {

namespace names = hx5::files;
namespace stdfs = std::filesystem;

// Runs make-config on temporary program folders and compares what it leaves there, byte for byte,
// with the alert files beside the built programs. Two tables drive the checks: the pairs here give
// each customisation and the definition it is made from, and the list after them gives the files
// copied under their own names. Two tests cover good sources, and a parameterised one feeds broken
// copies of the set and expects an untouched folder.
const std::vector<std::pair<std::string, std::string>> kCustomisations = {
    {names::kAlertMainCustom, names::kAlertMainDefinition},
    {names::kAlertMainCustomType3, names::kAlertMainDefinitionType3},
    {names::kAlertCommandCustom, names::kAlertCommandDefinition},
    {names::kAlertEmailCustom, names::kAlertEmailDefinition},
    {names::kAlertModemCustom, names::kAlertModemDefinition},
    {names::kAlertBroadcastCustom, names::kAlertBroadcastDefinition}};

// The definition of each pair above plus the alarm map, which has no customisation and so stands
// only here. CopyShipped also builds its source folders from this list.
const std::vector<std::string> kShipped = {
    names::kAlertMainDefinition,  names::kAlertCommandDefinition,    names::kAlertEmailDefinition,
    names::kAlertModemDefinition, names::kAlertBroadcastDefinition, names::kAlertMainDefinitionType3,
    names::kAlarmMap};

// Has to differ from the shipped definition, otherwise a kept file could not be told from a
// replaced one.
constexpr char kCustomised[] = "357,UPSAlarm,Major,Outbreak,Red,x,Non,Non,Non,Non,0,Normal,HXANTLOG_0357\n";

std::string Shipped(const std::string& name) { return hx5test::ReadFileText(hx5test::BinDir() + "/alerts/" + name); }

class Hx5dataAlertFilesTest : public testing::Test {
 protected:
  std::string Home(const std::string& name) const { return hx5test::ReadFileText(root_.home() + name); }
  bool HomeHas(const std::string& name) const { return stdfs::exists(root_.home() + name); }

  hx5test::TempRoot root_;
};

TEST_F(Hx5dataAlertFilesTest, ANewFolderGetsTheShippedSetAndTheCustomisationMadeFromIt) {
  const auto result = hx5test::RunHx5data({"make-config", "--role", "controller"});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  for (const std::string& name : kShipped) EXPECT_EQ(Home(name), Shipped(name)) << name;
  for (const auto& [custom, definition] : kCustomisations) EXPECT_EQ(Home(custom), Shipped(definition)) << custom;
  EXPECT_NE(result.out.find("alert files made: HXAALT.CFG"), std::string::npos) << result.out;
}

TEST_F(Hx5dataAlertFilesTest, ACustomisationThereIsKeptUnlessReplacingIsAsked) {
  // Only two of the six customisations exist before the run, so one run shows both keeping and
  // making.
  root_.WriteHomeFile(names::kAlertMainCustom, kCustomised);
  root_.WriteHomeFile(names::kAlertCommandCustom, "357,\"/bin/true\"\n");
  const auto kept = hx5test::RunHx5data({"make-config", "--role", "standalone"});
  ASSERT_EQ(kept.exitCode, 0) << kept.out;
  EXPECT_EQ(Home(names::kAlertMainCustom), kCustomised);
  EXPECT_EQ(Home(names::kAlertCommandCustom), "357,\"/bin/true\"\n");
  EXPECT_EQ(Home(names::kAlertMainCustomType3), Shipped(names::kAlertMainDefinitionType3)) << "a missing one is made";
  EXPECT_NE(kept.out.find("kept"), std::string::npos) << kept.out;
  // Both kept names must stand next to each other in the output, the main one first, with a single
  // space between them.
  EXPECT_NE(kept.out.find("HXAALT.CFG HXAALTC.CFG"), std::string::npos) << kept.out;

  // Runs on the folder the first call left, so it has to overwrite the two customised files as
  // well as those just made.
  const auto replaced = hx5test::RunHx5data({"make-config", "--role", "standalone", "--replace-alerts"});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.out;
  for (const auto& [custom, definition] : kCustomisations) EXPECT_EQ(Home(custom), Shipped(definition)) << custom;
}

struct BadSource {
  // A plain function pointer, so the lambdas in the case list must not capture anything; all they
  // need comes in through base.
  const char* what;
  // Makes the source folder in base and names it.
  std::string (*make)(const std::string& base);
  const char* named;  // what the error line names
};

// GoogleTest finds this by argument type and prints the case's text as the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const BadSource& c, std::ostream* os) { *os << c.what; }

// The shipped set copied into base/alerts, less or with one file changed.
std::string CopyShipped(const std::string& base, const std::string& left, const std::string* replacement) {
  const std::string folder = base + "alerts/";
  stdfs::create_directories(folder);
  for (const std::string& name : kShipped) {
    // A null replacement leaves the file out, any other takes its place. With HXAALTB.DEF and
    // null, six of the seven files are copied; with a pointer to an empty string all seven are
    // there, one of them with 0 bytes.
    if (name == left && replacement == nullptr) continue;
    hx5test::WriteFileText(folder + name, name == left ? *replacement : Shipped(name));
  }
  return folder;
}

// Takes WithParamInterface rather than TestWithParam because the fixture already derives from
// testing::Test, which may be a base only once.
class Hx5dataBadSourceTest : public Hx5dataAlertFilesTest, public testing::WithParamInterface<BadSource> {};

TEST_P(Hx5dataBadSourceTest, WritesNothingAndSaysWhichFile) {
  const BadSource& c = GetParam();
  // The source is made under base() and not in home(), so that its files do not count as written
  // by the program in the check at the end.
  const std::string folder = c.make(root_.base());
  // Standard error is joined to the piped output, so the error line can be looked for in output().
  hx5test::ChildProcess child({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller", "--alerts",
                               folder},
                              hx5test::ChildOptions{.stdoutPipe = true, .stderrToStdout = true});
  ASSERT_TRUE(child.Started());
  // Read before waiting for the exit: a child that fills its pipe blocks in the write and would
  // not end.
  child.ReadOutput("", 20000);
  EXPECT_EQ(hx5test::WaitForExit(child), 1);
  EXPECT_NE(child.output().find(c.named), std::string::npos) << child.output();
  std::vector<std::string> written;
  for (const auto& entry : stdfs::directory_iterator(root_.home())) written.push_back(entry.path().filename());
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(written.empty()) << written.front();
}

// Each case breaks one thing, so its message can have only that cause. A missing folder is
// reported through the main definition as "path not found", a single missing file under its own
// name as "file not found".
INSTANTIATE_TEST_SUITE_P(
    Cases, Hx5dataBadSourceTest,
    testing::Values(BadSource{"no such folder", [](const std::string& base) { return base + "nowhere/"; },
                              "HXAALT.DEF cannot be read (path not found)"},
                    BadSource{"no network-message definitions",
                              [](const std::string& base) {
                                return CopyShipped(base, names::kAlertBroadcastDefinition, nullptr);
                              },
                              "HXAALTB.DEF cannot be read (file not found)"},
                    BadSource{"an empty main definition",
                              [](const std::string& base) {
                                // An empty file can still be read, so the refusal has to come from
                                // its contents and the message differs from that of a missing
                                // file.
                                static const std::string empty;
                                return CopyShipped(base, names::kAlertMainDefinition, &empty);
                              },
                              "HXAALT.DEF defines no event"},
                    BadSource{"a map of another version",
                              [](const std::string& base) {
                                static const std::string map = "Ver,1.5\r\nAlarm,Occur,Recover\r\n57,357,657\r\n";
                                return CopyShipped(base, names::kAlarmMap, &map);
                              },
                              "HX5ALT.MAP is not an alarm map"}));

}  // namespace
