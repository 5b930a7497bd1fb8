/*
 * Covers the two steps that turn a page's paths into what a file manager is given.
 * `canonical_paths` resolves links and dots against the real file system and fails as a whole with
 * the system's error text; `file_uri` then percent-encodes a path without touching the disk. The
 * file system cases build their own small tree in a `ScratchDir`.
 */
#include "bridge/services/opener/reveal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "unit/bridge/services/opener/scratch_dir.h"

namespace qos::bridge::opener {
namespace {

using testing::ScratchDir;

TEST(CanonicalPaths, ResolvesLinksAndDots) {
  ScratchDir dir;
  const std::filesystem::path real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(real / "sub");
  std::ofstream(real / "sub" / "informe.pdf") << "x";
  std::filesystem::create_symlink(real / "sub", real / "enlace");

  // Order and duplicates are kept: the first two spellings give the same file twice. The trailing
  // slash of "sub/" is dropped.
  Result<std::vector<std::string>> out =
      canonical_paths({dir / "enlace/informe.pdf", dir / "sub/../sub/./informe.pdf", dir / "sub/",
                       dir.path().string()});
  ASSERT_TRUE(out.ok()) << out.error().message;
  const std::string file = (real / "sub" / "informe.pdf").string();
  EXPECT_EQ(*out, (std::vector<std::string>{file, file, (real / "sub").string(), real.string()}));

  Result<std::vector<std::string>> none = canonical_paths({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(CanonicalPaths, FailsWithTheSystemErrorText) {
  ScratchDir dir;
  std::ofstream(dir / "archivo") << "x";
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  // The explicit length of 9 keeps the NUL and "/etc" in the string; without it the literal would
  // end at "/tmp".
  const std::vector<Case> cases = {
      {{dir / "archivo", dir / "no-existe"}, "No such file or directory"},
      {{dir / "archivo/dentro"}, "Not a directory"},
      {{""}, "No such file or directory"},
      {{std::string("/tmp\0/etc", 9)}, "Invalid argument"},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> out = canonical_paths(c.paths);
    ASSERT_FALSE(out.ok()) << c.paths.back();
    EXPECT_EQ(out.error().message, c.error);
  }
}

TEST(FileUri, EncodesAllButUnreservedAndSlash) {
  // Encoding goes byte by byte, so the two bytes of one UTF-8 letter become %C3%B1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ana/informe.pdf", "file:///home/ana/informe.pdf"},
      {"/tmp/a b/c", "file:///tmp/a%20b/c"},
      {"/tmp/a~b_c-d.e", "file:///tmp/a~b_c-d.e"},
      {"/tmp/%#?&+;=", "file:///tmp/%25%23%3F%26%2B%3B%3D"},
      {"/tmp/a\xC3\xB1o", "file:///tmp/a%C3%B1o"},
      {"/", "file:///"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(file_uri(path), uri);
}

}  // namespace
}  // namespace qos::bridge::opener
