/*
 * Runs the bundled 7z on archives made for each test and checks what arrives on disk, what error
 * comes back and what is logged. extract_with_progress first judges a file by its leading bytes,
 * and what it does not recognise fails there, before the tool starts or the destination is
 * created. A recognised archive goes to the tool, whose exit status decides the result. The last
 * test calls run_7z directly to cover a tool that is absent or cannot be started.
 */
#include "install/extract.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/process.h"
#include "support/archives.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::LogCapture;
using testing::make_archive;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class ExtractTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LogCapture log_;
};

TEST_F(ExtractTest, RecognisesArchivesByContentNotByName) {
  struct Case {
    std::string kind;
    std::string file_name;
    std::string destination;
  };
  // The first two names contradict their contents, so trusting the extension would pick the wrong
  // format. The third destination would be split or expanded if it passed through a shell
  // unquoted.
  for (const auto& c : std::vector<Case>{
           {"zip", "named-as.7z", "out zip"},
           {"7z", "named-as.zip", "out 7z"},
           {"7z", "plain.7z", "folder with  spaces/and 'quotes' $HOME"},
       }) {
    const auto archive = dir_.path() / c.file_name;
    make_archive(archive, c.kind, {{"top.txt", "top " + c.kind}, {"sub/inner.txt", "inner"}});
    const auto destination = dir_.path() / c.destination;

    auto result = extract_with_progress(bundled_7z(), archive, destination.string(), nullptr);

    ASSERT_TRUE(result) << c.file_name << ": " << result.error();
    EXPECT_EQ(read_file(destination / "top.txt"), "top " + c.kind) << c.file_name;
    EXPECT_EQ(read_file(destination / "sub" / "inner.txt"), "inner") << c.file_name;
  }
  EXPECT_TRUE(log_.contains("[INFO][fetchwell::util] command exit status Some(0)"));
}

TEST_F(ExtractTest, RefusesWhatIsNotAnArchiveWithoutRunningTheTool) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nothing: the file does not exist
    std::string error;
  };
  // "7zXXXXXXXXXX" shares just two bytes with the real 7z signature. The gzip header needs its
  // explicit length of 6, as the literal would otherwise end at its first NUL. Three bytes are too
  // few to be judged at all, while those six are enough to be called unknown.
  for (const auto& c : std::vector<Case>{
           {"text-7z", "7zXXXXXXXXXX", "Unknown file format."},
           {"gzip", std::string("\x1f\x8b\x08\x00\x00\x00", 6), "Unknown file format."},
           {"empty", "", "failed to fill whole buffer"},
           {"three-bytes", "PK\x03", "failed to fill whole buffer"},
           {"missing", std::nullopt,
            "failed to open " + (dir_.path() / "missing").string() + ": No such file or directory"},
       }) {
    const auto archive = dir_.path() / c.name;
    if (c.content) write_file(archive, *c.content);
    const auto destination = dir_.path() / ("out-" + c.name);

    auto result = extract_with_progress(bundled_7z(), archive, destination.string(), nullptr);

    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(destination)) << c.name;
  }
  // The first test sees this message after a run of the tool, so its absence here shows that the
  // tool was not started for these files.
  EXPECT_FALSE(log_.contains("command exit status"));
}

TEST_F(ExtractTest, OnlyACleanExitCountsAndTheToolSaysWhy) {
  const auto archive = dir_.path() / "damaged.7z";
  testing::make_damaged_archive(archive);

  auto result =
      extract_with_progress(bundled_7z(), archive, (dir_.path() / "out").string(), nullptr);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "exec 7z error, error code Some(2)");
  EXPECT_TRUE(log_.has_message("command exit status Some(2)"));
  EXPECT_TRUE(log_.contains("[INFO][fetchwell::util] 7z output: "));
  EXPECT_TRUE(log_.contains("[INFO][fetchwell::util] 7z errors: ")) << log_.text();
}

TEST_F(ExtractTest, FrameworkLinksArriveAsLinksWhateverTheOrderOfEntries) {
  // The links depend on one another: Core leads to Versions/Current/Core and, since Current is
  // "A", on to Versions/A/Core, the real file. Until Current exists, the other two lead nowhere,
  // so extraction must not depend on meeting it first.
  const testing::ArchiveLinks links = {
      {"Core.framework/Versions/Current", "A"},
      {"Core.framework/Core", "Versions/Current/Core"},
      {"Core.framework/Resources/tool", "../Versions/Current/tool"},
  };
  const testing::ArchiveFiles files = {{"Core.framework/Versions/A/Core", "core"},
                                       {"Core.framework/Versions/A/tool", "tool"}};
  for (const std::string kind : {"zip -y", "zip", "7z"}) {
    const auto archive = dir_.path() / "framework";
    make_archive(archive, kind, files, {}, links);
    const auto out = dir_.path() / ("out " + kind);

    auto result = extract_with_progress(bundled_7z(), archive, out.string(), nullptr);

    ASSERT_TRUE(result) << kind << ": " << result.error();
    for (const auto& [name, target] : links) {
      EXPECT_TRUE(std::filesystem::is_symlink(out / name)) << kind << ": " << name;
      // read_symlink returns the stored target without resolving it, so a target rewritten as an
      // absolute path would fail here.
      EXPECT_EQ(std::filesystem::read_symlink(out / name), target) << kind << ": " << name;
    }
    EXPECT_EQ(read_file(out / "Core.framework" / "Core"), "core") << kind;
  }
}

// An archive may hold a link to a folder outside and then an entry beneath the link, hoping the
// tool writes it through the link.
TEST_F(ExtractTest, TheToolNeverWritesThroughALink) {
  const auto outside = dir_.path() / "outside";
  std::filesystem::create_directories(outside);
  const auto archive = dir_.path() / "through.zip";
  // The links go in first, stored as links by -y; -g then appends files beneath the same names to
  // the same archive. The relative link climbs past the root, where further ".." steps have no
  // effect, and then follows the absolute path in $1.
  const std::string script = R"(
    set -e
    mkdir -p links files/abs files/rel
    ln -s "$1" links/abs
    ln -s ../../../../../../../../../../.."$1" links/rel
    echo through > files/abs/file
    echo through > files/rel/file
    (cd links && zip -q -y "$2" abs rel)
    (cd files && zip -q -g "$2" abs/file rel/file))";
  TempDir work;
  // The "sh" after the script becomes $0, so the folder outside is $1, the archive $2 and the work
  // folder $3. Passed as arguments, the paths need no escaping inside the script.
  auto made = run_process("sh", {"-c", "cd \"$3\" && " + script, "sh", outside.string(),
                                 archive.string(), work.path().string()});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());

  auto result =
      extract_with_progress(bundled_7z(), archive, (dir_.path() / "out").string(), nullptr);

  // Skipping the entries quietly is not enough: the extraction must also report failure.
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(ExtractTest, AMissingOrBrokenToolFailsWithTheSameText) {
  const auto archive = dir_.path() / "a.7z";
  make_archive(archive, "7z", {{"a.txt", "a"}});
  const auto args = seven_zip_args(archive, (dir_.path() / "out").string());

  auto absent = run_7z(std::nullopt, args, log::kUtil);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "exec 7z error");
  EXPECT_TRUE(log_.contains("[ERROR][fetchwell::util] failed to create `7z` binary command"));

  // Here the path is given but names no file, so the start itself fails and the system's reason is
  // logged. The caller sees the same error as before. The last argument selects the log target:
  // kUtil gave "fetchwell::util", kMain gives "fetchwell".
  auto unstartable = run_7z(dir_.path() / "no-7z-here", args, log::kMain);
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error(), "exec 7z error");
  EXPECT_TRUE(log_.contains("[INFO][fetchwell] No such file or directory"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out"));
}

}  // namespace
}  // namespace fetchwell
