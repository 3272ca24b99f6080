// What a run promises when it meets other runs, links, permissions, lost
// output, kills and terminals, run on the real binary. POSIX only: these need
// real processes, links, users and devices.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/writer_support.h"
#include "fixtures/archive_builder.h"
#include "fixtures/random_bytes.h"

namespace quarlix::e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::BuildArchive;
using fixtures::FixtureArchive;

constexpr std::string_view kAddedClosing = "\nFiles successfully added!\n";

// The stored names of a listing, in order.
std::vector<std::string> ListedNames(const std::string& out) {
  std::vector<std::string> names;
  size_t at = out.find(kListHeader);
  if (at == std::string::npos) return names;
  at += kListHeader.size();
  for (size_t end; (end = out.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
    const std::string row = out.substr(at, end - at);
    names.push_back(row.substr(0, row.find_last_not_of(" 0123456789", row.size() - 1) + 1));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Holds the same advisory lock on a file that a writing run takes.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SafetyTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (UnderLauncher()) GTEST_SKIP() << "processes, links, users and devices are POSIX-only here";
  }

  // A random file of size bytes, so that its encoding takes a while.
  void WriteNoise(const fs::path& path, size_t size) {
    WriteFile(path, RandomBytes<std::string>(size, 7));
  }
};

// Two adds that meet both land, one after the other, and a listing that
// waited prints what it would have printed alone.
TEST_F(SafetyTest, RunsOnOneArchiveTakeTurns) {
  WriteFile("old/a.txt", "old");
  WriteFile("p1/one.txt", "first add");
  WriteFile("p2/two.txt", "second add");
  const RunResult aloneCreate = Run({"-c", "v.qlx", "old"});
  ASSERT_EQ(aloneCreate.exitCode, 0);
  const std::string aloneListing = Run({"-l", "v.qlx"}).out;

  // A listing, and a create that replaces an archive, wait for a writer that
  // is busy, and then print what they would have printed alone.
  struct Waiting {
    std::vector<std::string> args;
    std::string aloneOut;
  };
  for (const Waiting& w :
       {Waiting{{"-l", "v.qlx"}, aloneListing}, Waiting{{"-c", "v.qlx", "old"}, aloneCreate.out}}) {
    HeldLock lock(WorkDir() / "v.qlx");
    BackgroundRun run(WorkDir(), w.args);
    EXPECT_TRUE(run.StillRunningAfter(300)) << w.args[0] << " did not wait for the writer";
    lock.Release();
    const RunResult finished = run.Finish();
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.out, w.aloneOut);
  }

  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Run({"-c", "v.qlx", "old"}).exitCode, 0);
    HeldLock lock(WorkDir() / "v.qlx");
    BackgroundRun first(WorkDir(), {"-a", "v.qlx", "p1"});
    BackgroundRun second(WorkDir(), {"-a", "v.qlx", "p2"});
    EXPECT_TRUE(first.StillRunningAfter(200));
    lock.Release();
    for (BackgroundRun* run : {&first, &second}) {
      const RunResult added = run->Finish();
      EXPECT_EQ(added.exitCode, 0) << added.out;
      EXPECT_TRUE(added.out.ends_with(kAddedClosing)) << added.out;
    }
    const RunResult listed = Run({"-l", "v.qlx"});
    EXPECT_EQ(ListedNames(listed.out),
              (std::vector<std::string>{"old/a.txt", "p1/one.txt", "p2/two.txt"}));
  }
}

// A run that waits for another says so in one line on standard error when
// that is a terminal, and only then; standard output stays what it would be.
TEST_F(SafetyTest, AWaitingRunSaysSoOnATerminal) {
  WriteFile("old/a.txt", "old");
  ASSERT_EQ(Run({"-c", "v.qlx", "old"}).exitCode, 0);
  const std::string alone = Run({"-l", "v.qlx"}).out;
  struct Case {
    bool terminal;
    bool locked;
    std::string notice;
  };
  const Case cases[] = {
      {true, true, "Waiting for another run to finish with 'v.qlx'...\n"},
      {true, false, ""},
      {false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.terminal ? "terminal" : "pipe") + (c.locked ? ", locked" : ""));
    int ends[2] = {-1, -1};  // read, write
    if (c.terminal) {
      ASSERT_TRUE(OpenRawTerminal(ends[0], ends[1]));
    } else {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    }
    auto lock = c.locked ? std::make_unique<HeldLock>(WorkDir() / "v.qlx") : nullptr;
    BackgroundRun run(WorkDir(), {"-l", "v.qlx"}, {.stderrFd = ends[1]});
    if (c.locked) {
      EXPECT_TRUE(run.StillRunningAfter(300));
    }
    lock.reset();
    EXPECT_EQ(run.Finish().out, alone);
    EXPECT_EQ(ReadAvailable(ends[0]), c.notice);
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

// A run that waited while another replaced the archive works on the new one.
TEST_F(SafetyTest, AnAddThatWaitedWorksOnTheReplacedArchive) {
  WriteFile("old/a.txt", "old");
  WriteFile("new/b.txt", "new");
  WriteFile("p1/one.txt", "added");
  ASSERT_EQ(Run({"-c", "v.qlx", "old"}).exitCode, 0);
  ASSERT_EQ(Run({"-c", "replacement.qlx", "new"}).exitCode, 0);

  HeldLock lock(WorkDir() / "v.qlx");
  BackgroundRun add(WorkDir(), {"-a", "v.qlx", "p1"});
  EXPECT_TRUE(add.StillRunningAfter(200));
  // What a create does: the new archive moved over the old, then the lock let go.
  fs::rename(WorkDir() / "replacement.qlx", WorkDir() / "v.qlx");
  lock.Release();
  EXPECT_EQ(add.Finish().exitCode, 0);
  EXPECT_EQ(ListedNames(Run({"-l", "v.qlx"}).out),
            (std::vector<std::string>{"new/b.txt", "p1/one.txt"}));
}

// Nothing is written through a link that leads outside the current directory;
// a link that stays inside may be followed.
TEST_F(SafetyTest, ExtractionNeverLeavesThroughALink) {
  fs::create_directories(Root() / "outside");
  fs::create_directories(WorkDir() / "real");
  fs::create_directories(WorkDir() / "sub");
  fs::create_directory_symlink(Root() / "outside", WorkDir() / "ldir");
  fs::create_directory_symlink("../../../../outside", WorkDir() / "sub" / "up");
  fs::create_directory_symlink("real", WorkDir() / "inside");
  fs::create_directory_symlink(WorkDir() / "real", WorkDir() / "absolute");
  fs::create_directory_symlink(WorkDir(), WorkDir() / "here");
  struct Case {
    std::string name;  // of the entry after "first.txt"
    bool refused;
    std::string landsAt = "";
  };
  const Case cases[] = {
      {"ldir/x.txt", true},
      {"sub/up/x.txt", true},
      {"ldir/deeper/x.txt", true},
      {"inside/y.txt", false, "real/y.txt"},
      // Absolute links to folders inside, followed as the paths they name.
      {"absolute/z.txt", false, "real/z.txt"},
      {"here/absolute/new/w.txt", false, "real/new/w.txt"},
  };
  for (const Case& c : cases) {
    WriteFile("a.qlx", BuildArchive({.entries = {{.name = "first.txt", .content = "1"},
                                                 {.name = c.name, .content = "payload"},
                                                 {.name = "last.txt", .content = "3"}}})
                           .bytes);
    const RunResult run = Run({"-d", "a.qlx"});
    if (c.refused) {
      EXPECT_EQ(run.exitCode, 1) << c.name;
      EXPECT_TRUE(run.out.ends_with("File '" + c.name +
                                    "' would be written through a link that leads outside the "
                                    "current directory! It was not extracted.\n"))
          << run.out;
      EXPECT_FALSE(Exists("last.txt")) << c.name;
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_EQ(ReadFile(c.landsAt), "payload") << c.name;
    }
    EXPECT_EQ(ReadFile("first.txt"), "1") << c.name;  // entries before it stay
    EXPECT_TRUE(fs::is_empty(Root() / "outside")) << c.name;
    fs::remove(WorkDir() / "first.txt");
    fs::remove(WorkDir() / "last.txt");
  }
}

// A replaced file keeps its permission bits, and one the user could not open
// for writing is not replaced.
TEST_F(SafetyTest, ReplacedFilesKeepTheirPermissions) {
  // The unprivileged user must reach the sandbox and write in the work folder.
  for (const fs::path& folder : {Root(), Root() / "o1", Root() / "o1" / "o2"}) {
    fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }
  fs::permissions(WorkDir(), fs::perms::all);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto asUser = AsUnprivilegedUser();
  const auto prepare = [&](const std::string& name, mode_t mode) {
    WriteFile(name, "old");
    fs::permissions(WorkDir() / name, static_cast<fs::perms>(mode));
    if (!asUser.empty()) {
      EXPECT_EQ(::chown((WorkDir() / name).c_str(), 65534, 65534), 0);
    }
  };
  const auto modeOf = [&](const std::string& name) {
    struct stat info;
    EXPECT_EQ(::stat((WorkDir() / name).c_str(), &info), 0);
    return info.st_mode & 07777;
  };
  // An entry with bytes, and an empty one: made only when placed, on its own path.
  for (const std::string& content : {std::string("new"), std::string()}) {
    SCOPED_TRACE(content.empty() ? "an empty entry" : "an entry with bytes");
    WriteFile("a.qlx", BuildArchive({.entries = {{.name = "private.txt", .content = content},
                                                 {.name = "fresh.txt", .content = content}}})
                           .bytes);
    prepare("private.txt", 0600);
    BackgroundRun kept(WorkDir(), {"-d", "a.qlx"}, {.prefix = asUser});
    const RunResult extracted = kept.Finish();
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_EQ(ReadFile("private.txt"), content);
    EXPECT_EQ(modeOf("private.txt"), 0600u);
    EXPECT_EQ(modeOf("fresh.txt"), 0666u & ~mask);

    // A read-only file of the user's own, and, where the tests run as root,
    // another user's file in a folder everyone may write.
    struct Case {
      const char* what;
      mode_t mode;
      bool otherOwner;
    };
    for (const Case& c : {Case{"read-only", 0444, false}, Case{"another's", 0644, true}}) {
      if (c.otherOwner && asUser.empty()) continue;
      prepare("private.txt", c.mode);
      if (c.otherOwner) {
        EXPECT_EQ(::chown((WorkDir() / "private.txt").c_str(), 0, 0), 0);
      }
      BackgroundRun refused(WorkDir(), {"-d", "a.qlx"}, {.prefix = asUser});
      const RunResult run = refused.Finish();
      EXPECT_EQ(run.exitCode, 1) << c.what;
      EXPECT_TRUE(run.out.ends_with("Unable to create file 'private.txt'\n")) << run.out;
      EXPECT_EQ(ReadFile("private.txt"), "old") << c.what;
      EXPECT_EQ(modeOf("private.txt"), c.mode) << c.what;
      EXPECT_TRUE(TemporaryFiles(WorkDir()).empty()) << c.what;
      fs::remove(WorkDir() / "private.txt");
    }
    fs::remove(WorkDir() / "fresh.txt");
  }
}

// A replacing file is made with the old file's permission bits; where the
// umask takes some of them away, or a set-group-ID folder gives new files its
// own group, they are given to it afterwards all the same.
TEST_F(SafetyTest, ReplacedFilesKeepWhatTheUmaskOrTheFolderWouldChange) {
  struct Case {
    const char* what;
    mode_t mode;
    bool setGroupFolder;
  };
  const Case cases[] = {
      {"bits the umask takes away", 0666, false},
      {"a set-group-ID folder of another group", 0644, true},
  };
  const mode_t mask = ::umask(022);
  WriteFile("a.qlx", BuildArchive({.entries = {{.name = "sub/file.txt", .content = "new"}}}).bytes);
  const fs::path folder = WorkDir() / "sub";
  const fs::path path = folder / "file.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directory(folder);
    if (c.setGroupFolder) {
      // Only root may give the folder a group it is not a member of.
      if (::chown(folder.c_str(), static_cast<uid_t>(-1), 65534) != 0) continue;
      ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    }
    WriteFile("sub/file.txt", "old");
    ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const RunResult run = Run({"-d", "a.qlx"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFile("sub/file.txt"), "new");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(info.st_gid, ::getegid());
  }
  ::umask(mask);
}

// Root replacing another user's file leaves it that user's, owner and group,
// with its permission bits; set-id bits are not passed on.
TEST_F(SafetyTest, RootKeepsTheOwnerOfAReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  struct Case {
    uid_t user;
    gid_t group;
    mode_t mode;
    mode_t after;
  };
  const Case cases[] = {
      {65534, 65534, 0600, 0600},
      {0, 65534, 0640, 0640},
      {65534, 0, 06755, 0755},
  };
  WriteFile("a.qlx", BuildArchive({.entries = {{.name = "theirs.txt", .content = "new"}}}).bytes);
  const fs::path path = WorkDir() / "theirs.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + ":" + std::to_string(c.group));
    WriteFile("theirs.txt", "old");
    ASSERT_EQ(::chown(path.c_str(), c.user, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const RunResult run = Run({"-d", "a.qlx"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFile("theirs.txt"), "new");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.user);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(info.st_mode & 07777, c.after);
  }
}

// Output that cannot be written makes the run fail, after its work is done.
TEST_F(SafetyTest, LostOutputIsAFailure) {
  WriteFile("data/a.txt", "hello");
  WriteNoise("data/noise.bin", 1 << 20);
  ASSERT_EQ(Run({"-c", "a.qlx", "data"}).exitCode, 0);
  fs::rename(WorkDir() / "data", WorkDir() / "original");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int closedPipe[2];
  ASSERT_EQ(::pipe2(closedPipe, O_CLOEXEC), 0);
  ::close(closedPipe[0]);
  struct Case {
    std::vector<std::string> args;
    int out;
    bool extracts;
  };
  const Case cases[] = {
      {{"-l", "a.qlx"}, full, false},
      {{"-d", "a.qlx"}, full, true},
      {{"-d", "a.qlx"}, closedPipe[1], true},  // no SIGPIPE death before the files are in place
      {{"-c", "b.qlx", "original"}, full, false},
  };
  for (const Case& c : cases) {
    BackgroundRun run(WorkDir(), c.args, {.stdoutFd = c.out});
    EXPECT_EQ(run.Finish().exitCode, 1) << c.args[0];
    if (c.extracts) {
      EXPECT_EQ(FirstTreeDifference(WorkDir() / "data", WorkDir() / "original"), "");
      fs::remove_all(WorkDir() / "data");
    }
  }
  EXPECT_EQ(Run({"-l", "b.qlx"}).exitCode, 0);  // the archive was made all the same
  ::close(full);
  ::close(closedPipe[1]);
}

// A killed run leaves temporary files behind at most until the next run;
// files of a run still going stay.
TEST_F(SafetyTest, KilledRunsLeaveNothingBehind) {
  WriteNoise("data/big.bin", 24 << 20);
  WriteFile("small/a.txt", "a");
  ASSERT_EQ(Run({"-c", "a.qlx", "small"}).exitCode, 0);

  // A create killed while it writes the new archive leaves a named file.
  {
    BackgroundRun create(WorkDir(), {"-c", "a.qlx", "data"});
    for (int waited = 0; waited < 500 && TemporaryFiles(WorkDir()).empty(); ++waited) {
      ::usleep(10000);
    }
    create.Kill();
    create.Finish();
  }
  // An add killed while it stages leaves nothing new (it may have removed the
  // create's file already): its scratch files have no name.
  const auto afterCreate = TemporaryFiles(WorkDir());
  EXPECT_EQ(afterCreate.size(), 1u) << "the create was not killed while it wrote";
  {
    BackgroundRun add(WorkDir(), {"-a", "a.qlx", "data"});
    ::usleep(300000);
    add.Kill();
    add.Finish();
  }
  for (const auto& name : TemporaryFiles(WorkDir())) {
    EXPECT_NE(std::find(afterCreate.begin(), afterCreate.end(), name), afterCreate.end()) << name;
  }

  // Left by dead runs beside the archive and in an extraction folder, and one
  // of a run still going (held locked).
  WriteFile(".quarlix-00000000000000aa.tmp", "dead");
  WriteFile("out/small/.quarlix-00000000000000bb.tmp", "dead");
  WriteFile(".quarlix-00000000000000cc.tmp", "alive");
  const HeldLock alive(WorkDir() / ".quarlix-00000000000000cc.tmp");
  EXPECT_EQ(Run({"-a", "a.qlx", "small"}).exitCode, 0);
  EXPECT_EQ(TemporaryFiles(WorkDir()), (std::vector<std::string>{".quarlix-00000000000000cc.tmp"}));
  EXPECT_EQ(Run({"-c", "a.qlx", "small"}).exitCode, 0);
  EXPECT_EQ(TemporaryFiles(WorkDir()), (std::vector<std::string>{".quarlix-00000000000000cc.tmp"}));
  BackgroundRun extract(WorkDir() / "out", {"-d", "../a.qlx"});
  EXPECT_EQ(extract.Finish().exitCode, 0);
  EXPECT_TRUE(TemporaryFiles(WorkDir() / "out" / "small").empty());
}

// Control characters of names reach a terminal escaped, and anything else as
// they are stored.
TEST_F(SafetyTest, NamesCannotDriveTheTerminal) {
  const std::string hostile = "title\x1b]0;owned\x07\x7f.txt";
  const std::string shown = "title\\x1B]0;owned\\x07\\x7F.txt";
  const auto built = BuildArchive({.entries = {{.name = hostile, .content = "x"}}});
  WriteFile("a.qlx", built.bytes);
  const std::string table =
      std::string(kBanner) + TypeLine(2) + CountLine(1) + std::string(kListHeader);
  const std::string closing(kListedClosing);

  BackgroundRun onTerminal(WorkDir(), {"-l", "a.qlx"}, {.terminal = true});
  EXPECT_EQ(onTerminal.Finish().out, table + Row(shown, built.cSizes[0], 1) + closing);
  EXPECT_EQ(Run({"-l", "a.qlx"}).out, table + Row(hostile, built.cSizes[0], 1) + closing);

  // A refused name in a message is shown the same way.
  WriteFile("a.qlx", BuildArchive({.entries = {{.name = "../\x1b[2J", .content = "x"}}}).bytes);
  BackgroundRun refused(WorkDir(), {"-d", "a.qlx"}, {.terminal = true});
  EXPECT_TRUE(refused.Finish().out.ends_with(
      "Unsafe file name '../\\x1B[2J' in archive! Nothing was extracted.\n"));
}

}  // namespace
}  // namespace quarlix::e2e
