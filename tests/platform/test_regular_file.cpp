// The one open of a regular file and the one whole-file replace, on Linux and
// under Wine: what each finds at a path, how each fails, and paths outside
// ASCII (UTF-8 on both systems, whatever the process's code page).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/RegularFile.h"
#ifdef _WIN32
#include "platform/win32/WideText.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace files = tessera::files;

namespace {

std::filesystem::path Fs(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(tessera::wintext::WideFromUtf8(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

class RegularFiles : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    m_dir = tessera::wintext::Utf8FromWide(std::filesystem::temp_directory_path().wstring());
#else
    m_dir = std::filesystem::temp_directory_path().string() + "/";
#endif
    // Short: a socket's path has little room.
    m_dir += "tessera_files_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::filesystem::create_directories(Fs(m_dir));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Fs(m_dir), ignored);
  }
  std::string At(const std::string& name) const { return m_dir + "/" + name; }
  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(Fs(At(name)), std::ios::binary) << text;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Fs(At(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string m_dir;
};

std::string ReadAll(FILE* f) {
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace

// What stands at the path decides: only a regular file is opened, and
// nothing waits (a FIFO without a writer, a device that never ends).
TEST_F(RegularFiles, OpensOnlyARegularFileAndSaysWhatElseStandsThere) {
  Put("plain", "twelve bytes");
  std::filesystem::create_directory(Fs(At("folder")));
  struct Case {
    std::string path;
    files::Kind kind;
    int error;
  } cases[] = {
      {At("plain"), files::Kind::Regular, 0},
      {At("missing"), files::Kind::Missing, ENOENT},
      {At("no folder/missing"), files::Kind::Missing, ENOENT},
      {At("folder"), files::Kind::Folder, 0},
#ifdef _WIN32
      {"NUL", files::Kind::Device, 0},
#else
      {"/dev/zero", files::Kind::Device, 0},
      {At("fifo"), files::Kind::Fifo, 0},
      {At("socket"), files::Kind::Socket, 0},
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", At("socket").c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    files::RegularFile file = files::OpenRegular(c.path, files::Access::Read);
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(file.error, c.error);
    EXPECT_EQ(file.stream != nullptr, c.kind == files::Kind::Regular);
    if (file.stream) {
      EXPECT_EQ(file.size, 12u);
      EXPECT_EQ(ReadAll(file.stream), "twelve bytes");
      std::fclose(file.stream);
    }
  }
  EXPECT_STREQ(files::KindName(files::Kind::Fifo), "a FIFO");
  EXPECT_STREQ(files::KindName(files::Kind::Folder), "a folder");
#ifndef _WIN32
  close(listener);
#endif
}

// A file made afresh is never opened through what stands at its name.
TEST_F(RegularFiles, ANewFileIsRefusedWhereAnythingStands) {
  Put("plain", "kept");
#ifndef _WIN32
  ASSERT_EQ(symlink(At("plain").c_str(), At("link").c_str()), 0);
  ASSERT_EQ(symlink(At("nowhere").c_str(), At("dangling").c_str()), 0);
#endif
  for (const char* name : {"plain", "link", "dangling"}) {
#ifdef _WIN32
    if (std::string(name) != "plain") continue;
#endif
    SCOPED_TRACE(name);
    files::RegularFile file = files::OpenRegular(At(name), files::Access::CreateNew);
    EXPECT_EQ(file.stream, nullptr);
    EXPECT_EQ(file.error, EEXIST);
  }
  EXPECT_EQ(Get("plain"), "kept");
  EXPECT_FALSE(std::filesystem::exists(Fs(At("nowhere"))));
}

// The file is whole or as it was: a writer that fails leaves the old bytes
// and no temporary file; a temporary file left by a process that ended
// mid-write is replaced, not written through.
TEST_F(RegularFiles, WriteWholeReplacesAllOrNothing) {
  Put("file", "old");
  int error = 0;
  auto writes = [](const char* text) {
    return [text](FILE* f) { return std::fputs(text, f) >= 0; };
  };
  EXPECT_FALSE(files::WriteWhole(At("file"), At("file.new"), [](FILE*) {
    errno = ENOSPC;
    return false;
  }, &error));
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(Get("file"), "old");
  EXPECT_FALSE(std::filesystem::exists(Fs(At("file.new"))));

  Put("file.new", "left over");
#ifndef _WIN32
  Put("target", "a link's target");
  std::filesystem::remove(At("file.new"));
  ASSERT_EQ(symlink(At("target").c_str(), At("file.new").c_str()), 0);
#endif
  ASSERT_TRUE(files::WriteWhole(At("file"), At("file.new"), writes("new"), &error)) << error;
  EXPECT_EQ(Get("file"), "new");
  EXPECT_FALSE(std::filesystem::exists(Fs(At("file.new"))));
#ifndef _WIN32
  EXPECT_EQ(Get("target"), "a link's target");
#endif
  ASSERT_TRUE(files::WriteWhole(At("fresh"), At("fresh.new"), writes("made"), &error)) << error;
  EXPECT_EQ(Get("fresh"), "made");
}

// Letters of two scripts, one of which is outside any single-byte code page
// the process runs in: each file is made, found, read and replaced by its
// UTF-8 name.
TEST_F(RegularFiles, NamesOutsideAsciiReachTheirFiles) {
  for (const char* name : {"r\u00e9sum\u00e9", "\u0416\u0443\u0440\u043d\u0430\u043b \u00e9"}) {
    SCOPED_TRACE(name);
    const std::string path = At(name), temp = path + ".new";
    int error = 0;
    ASSERT_TRUE(files::WriteWhole(path, temp, [](FILE* f) { return std::fputs("first", f) >= 0; }, &error));
    ASSERT_TRUE(files::WriteWhole(path, temp, [](FILE* f) { return std::fputs("second", f) >= 0; }, &error));
    EXPECT_EQ(files::KindAt(path), files::Kind::Regular);
    files::RegularFile file = files::OpenRegular(path, files::Access::Read);
    ASSERT_NE(file.stream, nullptr) << file.error;
    EXPECT_EQ(ReadAll(file.stream), "second");
    std::fclose(file.stream);
    EXPECT_TRUE(files::SyncFile(path));
    EXPECT_TRUE(std::filesystem::exists(Fs(path)));
    EXPECT_TRUE(files::Remove(path));
    EXPECT_EQ(files::KindAt(path), files::Kind::Missing);
  }
  EXPECT_TRUE(files::IsFolder(m_dir));
  EXPECT_FALSE(files::IsFolder(At("none")));
}
