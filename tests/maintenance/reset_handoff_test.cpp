// The hand-off to the reset program with the real stand-in Corvane.exe: under a private Xvfb
// its window is found by class, and without a display its process stands for the window.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "maintenance/reset_handoff.h"
#include "platform/window_lookup.h"
#include "tests/maintenance/maintenance_support.h"
#include "tests/support/store_fixture.h"

namespace kestrane::maintenance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinFolder = std::string(KESTRANE_BIN_DIR) + "/";

// Polls `condition` until it holds or `limit` has passed (a bound against hanging, not a
// measurement).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A private X server for the test process, on the first free display number.
class PrivateXServer {
 public:
  bool start(std::string* whyNot) {
    if (!fs::exists("/usr/bin/Xvfb")) return fail(whyNot, "Xvfb is not installed");
    int fds[2];
    if (pipe(fds) != 0) return fail(whyNot, "pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      freopen("/dev/null", "w", stderr);
      // -noreset: by default the server resets when its last client goes, and refuses the
      // next stand-in that connects during the reset.
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
            "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return fail(whyNot, "Xvfb did not report a display");
    display_ = ":" + number;
    return true;
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  static bool fail(std::string* whyNot, const std::string& why) {
    *whyNot = why;
    return false;
  }
  pid_t pid_ = -1;
  std::string display_;
};

TEST(ResetCommandLine, ProgramFolderThenCorvaneWithZeroAndOne) {
  EXPECT_EQ(resetCommandLine("/opt/kestrane/"), "/opt/kestrane/Corvane.exe 0 1");
}

class ResetHandoffOnX11 : public ::testing::Test {
 protected:
  // One X server for the suite: restarting it between tests raced with its own shutdown.
  static void SetUpTestSuite() {
    x = new PrivateXServer;
    if (!x->start(&whyNot)) {
      delete x;
      x = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete x;
    x = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(kBinFolder + "Corvane.exe")) << "build the corvane target";
    if (!x) GTEST_SKIP() << whyNot;
    // xdotool (installed with the X tools) clicks and counts the stand-in's windows.
    if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
    display.emplace("DISPLAY", x->display());
    ASSERT_FALSE(resetProgramWindowExists());
  }

  void TearDown() override {
    // No stand-in of this test may keep the next one waiting.
    std::system("pkill -x Corvane.exe >/dev/null 2>&1");
    if (x) eventually([] { return !resetProgramWindowExists(); });
  }

  // Clicks the Close button of a stand-in; the button spans the bottom of its window.
  static bool clickClose() {
    return std::system(
               "eval $(xdotool search --class '^TFormCorvane$' getwindowgeometry "
               "--shell %1) && xdotool mousemove --window \"$WINDOW\" $((WIDTH / 2)) "
               "$((HEIGHT - 20)) click 1") == 0;
  }

  // The stand-in windows on the display (-1 when they cannot be counted).
  static int standInWindows() {
    FILE* pipe = popen("xdotool search --class '^TFormCorvane$' 2>/dev/null | wc -l", "r");
    int count = -1;
    if (pipe && std::fscanf(pipe, "%d", &count) != 1) count = -1;
    if (pipe) pclose(pipe);
    return count;
  }

  static inline PrivateXServer* x = nullptr;
  static inline std::string whyNot;
  std::optional<test::ScopedEnv> display;
  // The test run may ask Qt for the offscreen platform; the stand-in must show a real window.
  test::ScopedEnv platform{"QT_QPA_PLATFORM", std::string("xcb")};
  // A safety net: no stand-in outlives its test by long.
  test::ScopedEnv closeAfter{"CORVANE_CLOSE_AFTER_MS", std::string("60000")};
};

TEST_F(ResetHandoffOnX11, TheStandInsWindowIsFoundByItsClassUntilItsButtonClosesIt) {
  startResetProgram(kBinFolder);
  ASSERT_TRUE(eventually(resetProgramWindowExists));
  // The class is matched, not the instance name ("Corvane.exe") or a prefix.
  EXPECT_EQ(platform::topLevelWindowOfClassExists("Corvane.exe"), false);
  EXPECT_EQ(platform::topLevelWindowOfClassExists("TFormCorvan"), false);
  // It stays while the stand-in is open: a tick one interval later still waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(kResetPollMilliseconds));
  EXPECT_TRUE(resetProgramWindowExists());

  ASSERT_TRUE(clickClose());
  EXPECT_TRUE(eventually([] { return !resetProgramWindowExists(); }));
}

TEST_F(ResetHandoffOnX11, TheWaitEndsWhenTheStandInClosesByItself) {
  // Long enough to be seen on a loaded machine, short enough to end by itself.
  test::ScopedEnv soon("CORVANE_CLOSE_AFTER_MS", std::string("5000"));
  startResetProgram(kBinFolder);
  ASSERT_TRUE(eventually(resetProgramWindowExists));
  EXPECT_TRUE(eventually([] { return !resetProgramWindowExists(); }));
}

TEST_F(ResetHandoffOnX11, AnyWindowOfTheClassKeepsTheWaitGoing) {
  startResetProgram(kBinFolder);  // stays for a minute
  ASSERT_TRUE(eventually([] { return standInWindows() == 1; }));
  {
    test::ScopedEnv soon("CORVANE_CLOSE_AFTER_MS", std::string("1000"));
    startResetProgram(kBinFolder);  // a second click during the wait
  }
  ASSERT_TRUE(eventually([] { return standInWindows() == 2; }));
  ASSERT_TRUE(eventually([] { return standInWindows() == 1; }));
  // The later one has closed; the earlier one still holds the wait.
  EXPECT_TRUE(resetProgramWindowExists());
  ASSERT_TRUE(clickClose());
  EXPECT_TRUE(eventually([] { return !resetProgramWindowExists(); }));
}

TEST_F(ResetHandoffOnX11, AMissingCorvaneIsNeverSeen) {
  test::TempDir empty;
  startResetProgram(empty.path() + "/");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(resetProgramWindowExists());
}

TEST(ResetHandoffWithoutDisplay, TheRunningStandInStandsForItsWindow) {
  ASSERT_TRUE(fs::exists(kBinFolder + "Corvane.exe")) << "build the corvane target";
  test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
  test::ScopedEnv offscreen("QT_QPA_PLATFORM", std::string("offscreen"));
  test::ScopedEnv soon("CORVANE_CLOSE_AFTER_MS", std::string("2000"));
  EXPECT_EQ(platform::topLevelWindowOfClassExists(kResetWindowClass), std::nullopt);
  ASSERT_FALSE(resetProgramWindowExists());
  startResetProgram(kBinFolder);
  ASSERT_TRUE(eventually(resetProgramWindowExists));
  EXPECT_TRUE(eventually([] { return !resetProgramWindowExists(); }));
}

}  // namespace
}  // namespace kestrane::maintenance
