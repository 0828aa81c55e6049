// The calls of KernelReadOne (kernel_read.h) for many files through one io_uring, up to
// `depth` files in flight: the io_uring experiment beside the same calls on threads. Built
// only where liburing is found (Debian liburing-dev).
#pragma once

#include <liburing.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel_read.h"

namespace quillon::bench {

// Each file in flight owns one slot of the ring's fixed file table and goes through two steps:
//   1. openat into its slot, statx of its name in the folder, the DOS header: linked, so each
//      runs only when the one before it succeeded;
//   2. when those say PE: the NT bytes at e_lfanew and the slot's close, hard-linked (the close
//      runs even when the read fails); otherwise only the close.
// Step 2 waits for step 1's results, since e_lfanew says where to read.
class UringReader {
 public:
  // error() says whether the kernel took the ring. (IORING_SETUP_SINGLE_ISSUER with
  // DEFER_TASKRUN, or COOP_TASKRUN, made no difference outside the noise here.)
  explicit UringReader(unsigned depth) : slots_(depth) {
    error_ = io_uring_queue_init(depth * 3, &ring_, 0);
    if (error_ < 0) return;
    ready_ = true;
    error_ = io_uring_register_files_sparse(&ring_, depth);
  }
  ~UringReader() {
    if (ready_) io_uring_queue_exit(&ring_);
  }
  UringReader(const UringReader&) = delete;
  UringReader& operator=(const UringReader&) = delete;

  // 0, or the negative errno with which the kernel refused the ring or its file table.
  int error() const { return error_; }

  // Reads files 0 to count - 1: file i is name(i) in the folder open as folder(i), which must
  // stay open until done(i, code) has been called with KernelReadOne's code for it. Gives the
  // negative errno of a failed io_uring_enter, or 0.
  template <class Folder, class Name, class Done>
  int Run(std::size_t count, Folder&& folder, Name&& name, Done&& done) {
    if (error_ != 0) return error_;
    std::size_t next = 0;
    std::size_t finished = 0;
    for (unsigned s = 0; s < slots_.size() && next < count; ++s, ++next) {
      Start(s, next, folder(next), name(next));
    }
    while (finished < count) {
      const int submitted = io_uring_submit_and_wait(&ring_, 1);
      if (submitted < 0 && submitted != -EINTR) return submitted;
      unsigned head;
      unsigned seen = 0;
      io_uring_cqe* cqe;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        ++seen;
        const auto s = static_cast<unsigned>(cqe->user_data >> 3);
        Slot& slot = slots_[s];
        slot.res[cqe->user_data & 7] = cqe->res;
        if (--slot.pending > 0 || !Advance(s)) continue;
        done(slot.file, slot.code);
        ++finished;
        if (next < count) {
          Start(s, next, folder(next), name(next));
          ++next;
        }
      }
      io_uring_cq_advance(&ring_, seen);
    }
    return 0;
  }

 private:
  enum Op { kOpen, kStatx, kDos, kNt, kClose };
  struct Slot {
    std::size_t file = 0;
    int step = 0;     // 1: open, statx, DOS header; 2: NT bytes (when readNt) and close
    int pending = 0;  // requests not back yet
    bool readNt = false;
    int code = -1;
    int res[5] = {};
    struct statx facts {};
    unsigned char dos[kDosSize] = {};
    unsigned char nt[kNtSize] = {};
  };

  io_uring_sqe* Sqe() { return io_uring_get_sqe(&ring_); }  // never null: 3 a slot at most

  // After the prep call (which clears the flags): whose request it is, and its flags.
  void Tag(io_uring_sqe* sqe, unsigned s, Op op, unsigned flags) {
    io_uring_sqe_set_data64(sqe, static_cast<std::uint64_t>(s) << 3 | op);
    io_uring_sqe_set_flags(sqe, flags);
    ++slots_[s].pending;
  }

  void Start(unsigned s, std::size_t file, int folder, const char* name) {
    Slot& slot = slots_[s];
    slot.file = file;
    slot.step = 1;
    slot.code = -1;
    // O_CLOEXEC is refused for a fixed file slot (it has no descriptor to close on exec).
    io_uring_sqe* sqe = Sqe();
    io_uring_prep_openat_direct(sqe, folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, s);
    Tag(sqe, s, kOpen, IOSQE_IO_LINK);
    sqe = Sqe();
    io_uring_prep_statx(sqe, folder, name, 0, STATX_TYPE | STATX_SIZE | STATX_BTIME, &slot.facts);
    Tag(sqe, s, kStatx, IOSQE_IO_LINK);
    sqe = Sqe();
    io_uring_prep_read(sqe, static_cast<int>(s), slot.dos, kDosSize, 0);
    Tag(sqe, s, kDos, IOSQE_FIXED_FILE);
  }

  // Once all of a slot's requests are back: queues its step 2 and gives false, or gives true
  // when its file is done (slot.code set).
  bool Advance(unsigned s) {
    Slot& slot = slots_[s];
    if (slot.step == 2) {
      slot.code =
          slot.readNt && slot.res[kNt] == static_cast<int>(kNtSize) ? CodeOfNt(slot.nt) : -1;
      return true;
    }
    if (slot.res[kOpen] < 0) {
      slot.code = -2;
      return true;
    }
    slot.step = 2;
    std::uint64_t at = 0;
    slot.readNt = slot.res[kStatx] == 0 && slot.res[kDos] == static_cast<int>(kDosSize) &&
                  NtBytesAt(slot.facts, slot.dos, at);
    io_uring_sqe* sqe;
    if (slot.readNt) {
      sqe = Sqe();
      io_uring_prep_read(sqe, static_cast<int>(s), slot.nt, kNtSize, at);
      Tag(sqe, s, kNt, IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK);
    }
    sqe = Sqe();
    io_uring_prep_close_direct(sqe, s);
    Tag(sqe, s, kClose, 0);
    return false;
  }

 private:
  io_uring ring_{};
  bool ready_ = false;
  int error_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace quillon::bench
