/*
 * Checks what a process can still do once seal_decoder_process() has taken effect. Each case gives
 * in_sealed_child a captureless lambda that tries one operation and returns 0 if the outcome is
 * the wanted one; the child's exit status carries that answer back to the parent. The first test
 * wants refusals with a particular errno, the second wants file reading, threads and memory to go
 * on working.
 */
#include "playback/decoder_seal_gst.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

namespace velmor {
namespace {

// Each check runs in a child of its own: the filter holds for the process for good.
int in_sealed_child(int (*check)()) {
  pid_t pid = fork();
  // The child leaves through _exit, so it neither carries on with the remaining tests nor runs the
  // exit handlers it inherited from the parent.
  if (pid == 0) {
    // 100 keeps a seal that could not be applied apart from a check's own 1 or 2.
    if (!seal_decoder_process()) _exit(100);
    _exit(check());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status; 200 stands for that, so a filter that kills
  // instead of returning an error fails the comparison with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(DecoderSeal, RefusesWhatADecoderNeverDoes) {
  EXPECT_EQ(in_sealed_child(+[] { return socket(AF_INET, SOCK_STREAM, 0) < 0 && errno == EPERM ? 0 : 1; }), 0) << "a socket";
  EXPECT_EQ(in_sealed_child(+[] { return socket(AF_UNIX, SOCK_STREAM, 0) < 0 && errno == EPERM ? 0 : 1; }), 0) << "a local socket";
  EXPECT_EQ(in_sealed_child(+[] {
              char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
              execv("/bin/true", argv);
              return errno == EPERM ? 0 : 1;
            }),
            0)
      << "starting a program";
  EXPECT_EQ(in_sealed_child(+[] {
              std::string path = "/tmp/velmor-seal-" + std::to_string(getpid());
              int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
              return fd < 0 && errno == EPERM ? 0 : 1;
            }),
            0)
      << "writing a file";
  // File permissions alone would give EACCES, so EPERM points to the filter.
  EXPECT_EQ(in_sealed_child(+[] { return open("/etc/hostname", O_RDWR) < 0 && errno == EPERM ? 0 : 1; }), 0)
      << "opening for writing";
  EXPECT_EQ(in_sealed_child(+[] {
              // openat2 carries its flags in memory the filter cannot read: refused whatever they are.
              struct {
                unsigned long long flags, mode, resolve;
              } how{O_WRONLY | O_CREAT, 0600, 0};
              std::string path = "/tmp/velmor-seal2-" + std::to_string(getpid());
              // ENOSYS is what a kernel without openat2 answers, so a caller that knows this can
              // fall back to openat, whose flags are plain arguments.
              long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
              return fd < 0 && errno == ENOSYS ? 0 : 1;
            }),
            0)
      << "opening through openat2";
  // The file need not exist: without the filter unlink would fail with ENOENT, not EPERM.
  EXPECT_EQ(in_sealed_child(+[] { return unlink("/tmp/velmor-seal-nothing") < 0 && errno == EPERM ? 0 : 1; }), 0)
      << "removing a file";
  EXPECT_EQ(in_sealed_child(+[] { return unshare(CLONE_NEWUSER) < 0 && errno == EPERM ? 0 : 1; }), 0) << "a namespace";
}

TEST(DecoderSeal, LeavesWhatDecodingNeeds) {
  EXPECT_EQ(in_sealed_child(+[] {
              int fd = open("/proc/self/status", O_RDONLY);
              if (fd < 0) return 1;
              char buffer[64];
              bool read_ok = read(fd, buffer, sizeof buffer) > 0;
              close(fd);
              return read_ok ? 0 : 2;
            }),
            0)
      << "reading a file";
  EXPECT_EQ(in_sealed_child(+[] {
              int value = 0;
              std::thread worker([&] { value = 7; });
              worker.join();
              void* memory = std::malloc(64 << 20);
              std::free(memory);
              return value == 7 ? 0 : 1;
            }),
            0)
      << "threads and memory";
}

}  // namespace
}  // namespace velmor
