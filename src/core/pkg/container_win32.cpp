// pkg::OpenContainer for the Windows build: ZIP and its family through our own reader
// (zip_reader.h), CAB through cabinet.dll's FDI (MSZIP, LZX and Quantum, as the system decodes
// them), reading the cabinet from the pe::ByteSource through FDI's I/O callbacks: no temporary
// file, nothing written to disk. Tar, gzip and 7z are not read on Windows: OpenContainer says
// so ("not read on Windows") and the walk reports the gap. pkg::OpenCompoundFile is our own
// reader (compound_file_reader.h).
//
// FDICopy pushes (it calls back for each file and writes its data), the walk pulls
// (ContainerEntries). A CAB is read by one FDICopy on a thread of its own, in step with the
// walk: for each file it hands the header over and waits until the walk either reads it (its
// data then comes through a queue of at most kQueueBytes) or moves on (skipped; data already
// under way is dropped). So a cabinet is decoded once, front to back, and an entry costs at most
// the queue in memory, however large it is. Destroying the reader stops FDICopy at its next
// callback (every read of the cabinet is one) and joins the thread. The reader itself is used
// by one thread, as container.h says; the source is read only by the FDI thread, handed over
// under the mutex.
#include <windows.h>
#include <fcntl.h>
#include <fdi.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/compound_file_reader.h"
#include "pkg/container.h"
#include "pkg/zip_reader.h"
#include "text/text.h"

namespace quillon::pkg {

namespace {

// Decoded data waiting for the walk, at most (FDI writes a block of up to 32 KB at a time).
constexpr std::size_t kQueueBytes = std::size_t{1} << 20;

class CabEntries;

// What FDI's handles point to: the cabinet being read, or the entry being written.
struct Handle {
  enum class Kind : std::uint8_t { Cabinet, Entry } kind;
  explicit Handle(Kind k) : kind(k) {}
};

struct CabinetHandle : Handle {
  explicit CabinetHandle(CabEntries& owner) : Handle(Kind::Cabinet), owner(owner) {}
  CabEntries& owner;
  std::uint64_t position = 0;
};

struct EntryHandle : Handle {
  explicit EntryHandle(CabEntries& owner) : Handle(Kind::Entry), owner(owner) {}
  CabEntries& owner;
};

std::u16string FdiErrorText(int code) {
  switch (code) {
    case FDIERROR_NOT_A_CABINET:
      return u"not a cabinet";
    case FDIERROR_UNKNOWN_CABINET_VERSION:
      return u"an unknown cabinet version";
    case FDIERROR_CORRUPT_CABINET:
      return u"a corrupt cabinet";
    case FDIERROR_ALLOC_FAIL:
      return u"out of memory";
    case FDIERROR_BAD_COMPR_TYPE:
      return u"a compression type cabinet.dll does not read";
    case FDIERROR_MDI_FAIL:
      return u"corrupt compressed data";
    case FDIERROR_RESERVE_MISMATCH:
      return u"a corrupt cabinet (reserved sizes)";
    case FDIERROR_WRONG_CABINET:
    case FDIERROR_CABINET_NOT_FOUND:
      return u"continues in another cabinet: not read";
    default:
      return u"cannot read the cabinet (FDI error " + Decimal(code) + u")";
  }
}

// A name as the cabinet keeps it: UTF-8 when flagged so, else the ANSI code page of the
// tools that wrote it; '\' separates folders.
std::u16string CabName(const char* name, USHORT attributes) {
  std::u16string text;
  if ((attributes & _A_NAME_IS_UTF) != 0) {
    text = Utf8ToUtf16(name);
  } else {
    const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (n > 1) {
      std::wstring wide(static_cast<std::size_t>(n), L'\0');
      MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), n);
      wide.resize(static_cast<std::size_t>(n - 1));
      text.assign(wide.begin(), wide.end());
    }
  }
  for (char16_t& c : text)
    if (c == u'\\') c = u'/';
  return text;
}

class CabEntries final : public ContainerEntries {
 public:
  explicit CabEntries(const pe::ByteSource& source) : source_(source) {}
  CabEntries(const CabEntries&) = delete;
  CabEntries& operator=(const CabEntries&) = delete;

  ~CabEntries() override {
    {
      const std::lock_guard lock(mutex_);
      abort_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (fdi_ != nullptr) FDIDestroy(fdi_);
  }

  // The FDI context and a first look at the header (FDIIsCabinet), on the caller's thread.
  bool Open(std::u16string& error) {
    fdi_ = FDICreate(Alloc, Free, OpenCallback, ReadCallback, WriteCallback, CloseCallback,
                     SeekCallback, cpuUNKNOWN, &erf_);
    if (fdi_ == nullptr) {
      error = u"cabinet.dll cannot start";
      return false;
    }
    if (source_.Size() > static_cast<std::uint64_t>(LONG_MAX)) {
      error = u"larger than a cabinet can be";
      return false;
    }
    CabinetHandle& probe = NewCabinetHandle();
    FDICABINETINFO info{};
    const BOOL isCabinet = FDIIsCabinet(fdi_, reinterpret_cast<INT_PTR>(&probe), &info);
    if (!isCabinet) {
      error = u"not a cabinet";
      return false;
    }
    return true;
  }

  NextStatus Next(ContainerEntry& entry, std::u16string& error) override {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable() && !Start(error)) return NextStatus::Error;
    // The current entry, if any, is done with: skipped, or the rest of its data dropped.
    if (state_ == State::Offered) state_ = State::Skipped;
    if (state_ == State::Reading) state_ = State::Dropped;
    if (state_ == State::Written) state_ = State::Done;
    queue_.clear();
    queued_ = 0;
    frontRead_ = 0;
    changed_.notify_all();
    changed_.wait(lock, [&] { return state_ == State::Offered || finished_; });
    if (state_ != State::Offered) {
      if (!failure_.empty()) {
        error = failure_;
        return NextStatus::Error;
      }
      return NextStatus::End;
    }
    entry = offered_;
    return NextStatus::Entry;
  }

  std::int64_t Read(std::span<unsigned char> buffer, std::u16string& error, bool& fatal) override {
    fatal = false;
    std::unique_lock lock(mutex_);
    if (state_ == State::Offered) {
      state_ = State::Reading;
      written_ = 0;
      changed_.notify_all();
    }
    if (state_ != State::Reading && state_ != State::Written) {
      error = u"no entry";
      return -1;
    }
    changed_.wait(lock, [&] { return !queue_.empty() || state_ == State::Written || finished_; });
    if (queue_.empty()) {
      if (state_ != State::Written) {
        error = failure_.empty() ? u"cut short" : failure_;
        fatal = true;
        return -1;
      }
      if (written_ != offered_.size) {
        // FDI may close a file it could not decode whole and fail after: its failure says
        // more, and that the cabinet cannot go on.
        changed_.wait(lock, [&] { return finished_ || offerWaiting_; });
        if (finished_ && !failure_.empty()) {
          error = failure_;
          fatal = true;
          return -1;
        }
        error = written_ < offered_.size ? u"shorter than its header says"
                                         : u"larger than its header says";
        return -1;
      }
      return 0;
    }
    std::vector<unsigned char>& front = queue_.front();
    const std::size_t n = std::min(buffer.size(), front.size() - frontRead_);
    std::copy_n(front.data() + frontRead_, n, buffer.data());
    frontRead_ += n;
    if (frontRead_ == front.size()) {
      queued_ -= front.size();
      queue_.pop_front();
      frontRead_ = 0;
      changed_.notify_all();
    }
    return static_cast<std::int64_t>(n);
  }

 private:
  // Offered: a file's header waits for the walk; Reading: its data is wanted; Written: all of
  // it came; Skipped/Dropped/Done: the walk moved on before, while or after it was written.
  enum class State : std::uint8_t { None, Offered, Reading, Written, Skipped, Dropped, Done };

  bool Start(std::u16string& error) {
    try {
      thread_ = std::thread([this] { Decode(); });
    } catch (const std::system_error&) {
      error = u"cannot start a thread";
      return false;
    }
    return true;
  }

  // The FDI thread: one FDICopy over the whole cabinet.
  void Decode() {
    // FDI opens the cabinet by name: ours names this reader.
    char name[32];
    std::snprintf(name, sizeof name, "quillon-cab:%p", static_cast<void*>(this));
    char path[1] = {'\0'};
    const BOOL copied = FDICopy(fdi_, name, path, 0, Notify, nullptr, this);
    const std::lock_guard lock(mutex_);
    if (!copied && failure_.empty() && !abort_) failure_ = FdiErrorText(erf_.erfOper);
    if (!copied && failure_.empty()) failure_ = u"cannot read the cabinet";
    finished_ = true;
    changed_.notify_all();
  }

  CabinetHandle& NewCabinetHandle() {
    cabinets_.push_back(std::make_unique<CabinetHandle>(*this));
    return *cabinets_.back();
  }

  // fdintCOPY_FILE: a file's header; what the walk makes of it decides what FDI does.
  INT_PTR OfferFile(const FDINOTIFICATION& note) {
    std::unique_lock lock(mutex_);
    // Not before the walk is done with the file before.
    offerWaiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] {
      return abort_ || state_ == State::None || state_ == State::Skipped ||
             state_ == State::Dropped || state_ == State::Done;
    });
    offerWaiting_ = false;
    if (abort_) return -1;
    offered_ = ContainerEntry{};
    offered_.name = CabName(note.psz1 != nullptr ? note.psz1 : "", note.attribs);
    offered_.size = static_cast<std::uint64_t>(static_cast<std::uint32_t>(note.cb));
    offered_.mtime = DosDateTimeToUnix(note.date, note.time);
    state_ = State::Offered;
    changed_.notify_all();
    changed_.wait(lock, [&] { return state_ != State::Offered || abort_; });
    if (abort_) return -1;
    if (state_ == State::Skipped) return 0;
    return reinterpret_cast<INT_PTR>(&entryHandle_);
  }

  // FDI's write of the wanted file: queued for the walk, waiting while the queue is full.
  UINT Write(const void* data, UINT n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [&] { return queued_ < kQueueBytes || state_ != State::Reading || abort_; });
    if (abort_) return static_cast<UINT>(-1);
    if (state_ != State::Reading) return n;  // the walk moved on: dropped
    const auto* bytes = static_cast<const unsigned char*>(data);
    queue_.emplace_back(bytes, bytes + n);
    queued_ += n;
    written_ += n;
    changed_.notify_all();
    return n;
  }

  void FileClosed() {
    const std::lock_guard lock(mutex_);
    if (state_ == State::Reading) state_ = State::Written;
    changed_.notify_all();
  }

  bool Aborted() {
    const std::lock_guard lock(mutex_);
    return abort_;
  }

  static FNALLOC(Alloc) { return std::malloc(cb); }
  static FNFREE(Free) { std::free(pv); }

  static FNOPEN(OpenCallback) {
    (void)oflag;
    (void)pmode;
    void* owner = nullptr;
    if (pszFile == nullptr || std::sscanf(pszFile, "quillon-cab:%p", &owner) != 1 ||
        owner == nullptr)
      return -1;
    return reinterpret_cast<INT_PTR>(&static_cast<CabEntries*>(owner)->NewCabinetHandle());
  }

  static FNREAD(ReadCallback) {
    auto* handle = reinterpret_cast<Handle*>(hf);
    if (handle == nullptr || handle->kind != Handle::Kind::Cabinet) return static_cast<UINT>(-1);
    auto& cabinet = *static_cast<CabinetHandle*>(handle);
    // Every block FDI decodes is read here: where a reader that is going away stops it.
    if (cabinet.owner.Aborted()) return static_cast<UINT>(-1);
    const std::uint64_t size = cabinet.owner.source_.Size();
    const std::uint64_t left = cabinet.position < size ? size - cabinet.position : 0;
    const auto n = static_cast<UINT>(std::min<std::uint64_t>(cb, left));
    if (n != 0 && !cabinet.owner.source_.ReadAt(cabinet.position, pv, n))
      return static_cast<UINT>(-1);
    cabinet.position += n;
    return n;
  }

  static FNWRITE(WriteCallback) {
    auto* handle = reinterpret_cast<Handle*>(hf);
    if (handle == nullptr || handle->kind != Handle::Kind::Entry) return static_cast<UINT>(-1);
    return static_cast<EntryHandle*>(handle)->owner.Write(pv, cb);
  }

  static FNCLOSE(CloseCallback) {
    auto* handle = reinterpret_cast<Handle*>(hf);
    if (handle == nullptr) return -1;
    // Cabinet handles are freed with the reader (FDI may leave one open on an error); the
    // entry's handle is the reader's own.
    return 0;
  }

  static FNSEEK(SeekCallback) {
    auto* handle = reinterpret_cast<Handle*>(hf);
    if (handle == nullptr || handle->kind != Handle::Kind::Cabinet) return -1;
    auto& cabinet = *static_cast<CabinetHandle*>(handle);
    const auto size = static_cast<std::int64_t>(cabinet.owner.source_.Size());
    std::int64_t base = 0;
    if (seektype == SEEK_CUR) base = static_cast<std::int64_t>(cabinet.position);
    if (seektype == SEEK_END) base = size;
    const std::int64_t to = base + dist;
    if (to < 0 || to > LONG_MAX) return -1;
    cabinet.position = static_cast<std::uint64_t>(to);
    return static_cast<__LONG32>(to);
  }

  static FNFDINOTIFY(Notify) {
    auto& self = *static_cast<CabEntries*>(pfdin->pv);
    switch (fdint) {
      case fdintCOPY_FILE:
        return self.OfferFile(*pfdin);
      case fdintCLOSE_FILE_INFO:
        self.FileClosed();
        return TRUE;
      case fdintNEXT_CABINET: {
        // A set of cabinets: only this one is at hand.
        const std::lock_guard lock(self.mutex_);
        self.failure_ = u"continues in another cabinet: not read";
        return -1;
      }
      default:
        return 0;  // the cabinet's own header, a file begun in an earlier cabinet
    }
  }

  const pe::ByteSource& source_;
  HFDI fdi_ = nullptr;
  ERF erf_{};                                             // where FDI says why a call failed
  std::vector<std::unique_ptr<CabinetHandle>> cabinets_;  // the FDI thread's, once started
  EntryHandle entryHandle_{*this};

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  State state_ = State::None;
  ContainerEntry offered_;
  std::deque<std::vector<unsigned char>> queue_;
  std::size_t frontRead_ = 0;
  std::size_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool offerWaiting_ = false;  // FDI has the next file's header
  bool finished_ = false;
  bool abort_ = false;
  std::u16string failure_;

  std::thread thread_;
};

}  // namespace

std::unique_ptr<ContainerEntries> OpenContainer(ContainerKind kind, const pe::ByteSource& source,
                                                std::u16string& error) {
  switch (kind) {
    case ContainerKind::Zip:
      return OpenZip(source, error);
    case ContainerKind::Cab: {
      auto entries = std::make_unique<CabEntries>(source);
      if (!entries->Open(error)) return nullptr;
      return entries;
    }
    default:
      error = u"not read on Windows";
      return nullptr;
  }
}

std::unique_ptr<CompoundFile> OpenCompoundFile(const pe::ByteSource& source,
                                               std::u16string& error) {
  return OpenOwnCompoundFile(source, error);
}

}  // namespace quillon::pkg
