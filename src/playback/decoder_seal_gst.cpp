#include "playback/decoder_seal_gst.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace velmor {
namespace {

// What the process may never do once it decodes. Everything else (reading, memory, threads, time)
// it needs, and GStreamer's plugins differ too much for a list of what is allowed. A socket pair
// stays: GStreamer wakes its own threads through one, and it reaches nothing outside.
constexpr int kRefused[] = {
    SYS_execve, SYS_execveat, SYS_fork, SYS_vfork, SYS_ptrace, SYS_process_vm_readv, SYS_process_vm_writev,
    SYS_socket, SYS_connect, SYS_bind, SYS_listen, SYS_accept, SYS_accept4,
    SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot, SYS_unshare, SYS_setns,
    SYS_kexec_load, SYS_kexec_file_load, SYS_init_module, SYS_finit_module, SYS_delete_module,
    SYS_bpf, SYS_perf_event_open, SYS_keyctl, SYS_add_key, SYS_request_key, SYS_userfaultfd,
    SYS_open_by_handle_at, SYS_name_to_handle_at, SYS_io_uring_setup,
    SYS_unlink, SYS_unlinkat, SYS_rename, SYS_renameat, SYS_renameat2, SYS_mkdir, SYS_mkdirat, SYS_rmdir,
    SYS_symlink, SYS_symlinkat, SYS_link, SYS_linkat, SYS_chmod, SYS_fchmodat, SYS_chown, SYS_lchown,
    SYS_fchownat, SYS_truncate, SYS_creat, SYS_mknod, SYS_mknodat,
};

// Opens that could write or create a file.
constexpr unsigned kWritingFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
// CLONE_NEWNS, NEWCGROUP, NEWUTS, NEWIPC, NEWUSER, NEWPID and NEWNET.
constexpr unsigned kNamespaceFlags = 0x7E020000;

}  // namespace


bool seal_decoder_process() {
  std::vector<sock_filter> f;
  auto stmt = [&](unsigned short code, unsigned k) { f.push_back(BPF_STMT(code, k)); };
  auto jump = [&](unsigned short code, unsigned k, unsigned char t, unsigned char e) { f.push_back(BPF_JUMP(code, k, t, e)); };
  const unsigned refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  const unsigned allow = SECCOMP_RET_ALLOW;
  auto load_arg = [&](int i) { stmt(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * i)); };
  // Another architecture's calls (or the x32 numbers) would get past the numbers below.
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1);
  stmt(BPF_RET | BPF_K, refuse);
  for (int nr : kRefused) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1);
    stmt(BPF_RET | BPF_K, refuse);
  }
  // clone3 and openat2 hide their flags in memory: answered as unknown, the C library falls back
  // to clone and openat, whose flags show.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
  // Threads, not namespaces.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4);
  load_arg(0);
  jump(BPF_JMP | BPF_JSET | BPF_K, kNamespaceFlags, 0, 1);
  stmt(BPF_RET | BPF_K, refuse);
  stmt(BPF_RET | BPF_K, allow);
  // open(path, flags) and openat(dir, path, flags): only for reading.
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 2);
  load_arg(1);
  jump(BPF_JMP | BPF_JSET | BPF_K, kWritingFlags, 3, 4);
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3);
  load_arg(2);
  jump(BPF_JMP | BPF_JSET | BPF_K, kWritingFlags, 0, 1);
  stmt(BPF_RET | BPF_K, refuse);
  stmt(BPF_RET | BPF_K, allow);
  sock_fprog program{.len = static_cast<unsigned short>(f.size()), .filter = f.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
}  // namespace velmor
