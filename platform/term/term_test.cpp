/*
 * Runs the terminal calls against real pseudo terminals, with pipes and /dev/null as the
 * counterexamples. The code under test gets the slave side, while the test types on the master
 * side and reads from it what a screen would show. Calls that block run on a second thread through
 * std::async, and the test thread then supplies the input or the stop that ends them. The last
 * test changes the window size between flushes to see when a ScreenBuffer gives up its contents.
 */
#include "platform/term/term.h"

#include <csignal>
#include <future>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/term/screen.h"

namespace tarnwick::term {
namespace {

// A pseudo terminal: the slave side stands for the user's terminal.
struct Pty {
  int master = -1, slave = -1;
  // EXPECT rather than ASSERT, since ASSERT returns from the function and a constructor cannot
  // hold it.
  Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    close(master);
    close(slave);
  }
  void SetSize(unsigned short rows, unsigned short cols) {
    winsize ws{rows, cols, 0, 0};
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
  }
};

TEST(Terminal, DetectsCharacterDevicesAndTerminals) {
  Pty pty;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_TRUE(IsCharDevice(pty.slave));
  EXPECT_TRUE(IsTerminal(pty.slave));
  EXPECT_FALSE(IsCharDevice(pipefd[1]));
  EXPECT_FALSE(IsTerminal(pipefd[1]));
  int devnull = open("/dev/null", O_WRONLY);
  EXPECT_TRUE(IsCharDevice(devnull));
  // /dev/null tells the two checks apart: fstat reports a character device, but isatty refuses it.
  EXPECT_FALSE(IsTerminal(devnull));
  close(devnull);
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(Terminal, RawModeIsRestored) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  auto state = MakeRaw(pty.slave);
  ASSERT_TRUE(state.ok()) << state.error().Text();
  termios raw{};
  tcgetattr(pty.slave, &raw);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  // An Error converts to true when it holds a failure, so false means the settings were restored.
  ASSERT_FALSE(Restore(pty.slave, *state));
  termios after{};
  tcgetattr(pty.slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(Terminal, ReadPasswordHidesInputAndRestoresEcho) {
  Pty pty;
  // The async policy matters: a deferred call would start only at get(), and the loop below would
  // never see echo go off.
  auto reader = std::async(std::launch::async, [&] { return ReadPassword(pty.slave); });
  // Wait until echo is off before typing, so nothing could be echoed.
  for (int i = 0; i < 1000; ++i) {
    termios t{};
    tcgetattr(pty.slave, &t);
    if ((t.c_lflag & ECHO) == 0) break;
    usleep(1000);
  }
  // ReadPassword sets ICRNL, so the terminal turns this carriage return into the newline that ends
  // the line.
  ASSERT_EQ(write(pty.master, "s3cret\r", 7), 7);
  auto got = reader.get();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "s3cret");

  termios t{};
  tcgetattr(pty.slave, &t);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  // Nothing came back on the terminal's output side.
  fcntl(pty.master, F_SETFL, O_NONBLOCK);
  char buf[32];
  // With nothing echoed, the non-blocking read returns -1 instead of waiting.
  EXPECT_LE(read(pty.master, buf, sizeof buf), 0);
}

TEST(Terminal, ReadPasswordFailsOffATerminal) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  auto line = ReadPassword(pipefd[0]);
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().Text(), "inappropriate ioctl for device");
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(Terminal, WindowSizeAndItsChanges) {
  Pty pty;
  pty.SetSize(24, 80);
  auto size = GetSize(pty.slave);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->rows, 24);
  EXPECT_EQ(size->cols, 80);
  int devnull = open("/dev/null", O_RDONLY);
  EXPECT_FALSE(GetSize(devnull).ok());
  close(devnull);

  ResizeWatcher a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  // raise returns only after the handler has run, so both pipes already hold a byte and neither
  // Wait below blocks.
  raise(SIGWINCH);
  EXPECT_TRUE(a.Wait());
  EXPECT_TRUE(b.Wait());
  auto stopped = std::async(std::launch::async, [&] { return a.Wait(); });
  // The order of Stop and Wait does not matter, because the stop byte stays in its pipe until Wait
  // polls it.
  a.Stop();
  EXPECT_FALSE(stopped.get());
}

TEST(ScreenBuffer, RedrawsOnlyOnATerminal) {
  ScreenBuffer screen;
  screen.Write(CursorUp(3));
  EXPECT_EQ(screen.Contents(), "\x1b[3A");

  // Not a terminal: nothing is written and the movement stays queued.
  int devnull = open("/dev/null", O_WRONLY);
  std::ostringstream out;
  screen.Flush(out, devnull);
  close(devnull);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(screen.Contents(), "\x1b[3A");

  Pty pty;
  pty.SetSize(2, 80);
  screen.Write("\nl1\nl2\nl3");
  // Line 3 is beyond a window of two rows: stop there, buffer kept.
  screen.Flush(out, pty.slave);
  EXPECT_EQ(out.str(), "\x1b[3A\nl1\nl2\n");
  EXPECT_NE(screen.Contents(), "");

  // The cut-off flush kept the whole buffer, so the next one starts again from the cursor
  // movement.
  out.str("");
  pty.SetSize(10, 80);
  screen.Flush(out, pty.slave);
  EXPECT_EQ(out.str(), "\x1b[3A\nl1\nl2\nl3");
  EXPECT_EQ(screen.Contents(), "");
}

}  // namespace
}  // namespace tarnwick::term
