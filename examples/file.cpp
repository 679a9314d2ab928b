// SPDX-License-Identifier: Apache-2.0
// file.cpp: whole-file and directory helpers.
//
// They answer with bool (or a count) and log why a call failed under the utility label. One
// answer to know: SaveStringToFile(path, "") returns true and leaves the file as it was; to
// empty a file, truncate it yourself.
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "file/directory_util.h"
#include "file/file_util.h"

int main() {
  const std::string dir = example::ScratchDir();
  const std::string path = dir + "/a/b/notes.txt";

  CHECK(ZELT::ForceCreateDirectory(dir + "/a/b"));
  CHECK(ZELT::SaveStringToFile(path, "hello\n"));          // replaces the file
  CHECK(ZELT::SaveStringToFile(path, "Hello again\n", false));  // appends

  std::string text;
  CHECK(ZELT::LoadStringFromFile(path, text));
  CHECK(text == "hello\nHello again\n");
  CHECK(ZELT::CountStrInFile(path, "hello", false) == 2);  // case-insensitive
  CHECK(ZELT::CountStrInFile(path, "hello") == 1);

  // Empty content: true, and the old content stays.
  CHECK(ZELT::SaveStringToFile(path, ""));
  CHECK(ZELT::LoadStringFromFile(path, text) && text == "hello\nHello again\n");

  // A file that does not exist: false, and the output is left as it was.
  std::string untouched = "keep";
  CHECK(!ZELT::LoadStringFromFile(dir + "/missing.txt", untouched));
  CHECK(untouched == "keep");

  CHECK(ZELT::ExtractFileName(path) == "notes.txt");
  CHECK(ZELT::ExtractFilePath(path) == dir + "/a/b/");
  std::vector<std::string> files;
  ZELT::GetDirFiles(dir, files);
  CHECK((files == std::vector<std::string>{path}));
  CHECK(ZELT::GetFolderSize(dir) == text.size());

  CHECK(ZELT::ForceRemoveDirectory(dir));
  CHECK(!ZELT::FileExists(dir));

  std::printf("file: ok\n");
  return example::ExitCode();
}
