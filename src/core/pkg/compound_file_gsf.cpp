// Compound files (MSI, MSM, MSP) read by libgsf (Debian's libgsf-1-dev) on Linux. libgsf
// reads from a GsfInput; ours (SourceInput below) reads a pe::ByteSource, so that a package on
// disk is read in place and one in memory (an MSI inside a ZIP) the same way, and nothing is
// copied to disk. The storage tree is listed once when the file is opened; streams are read
// when asked. One thread uses a CompoundFile at a time (libgsf's inputs keep a position). An
// MSI with MsiDigitalSignatureEx is handed to our own reader (OpenCompoundFile says why).
#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-impl.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "pkg/compound_file_reader.h"
#include "pkg/container.h"
#include "text/text.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUILLON_ADDRESS_SANITIZER)
// libgsf's directory reader drops, without freeing them, the few entries of a directory it
// rejects (bytes per broken file, found by our fuzzer): its leak, not ours, and not one that
// grows with anything but broken files. Built in, as the thread sanitizer's suppression is.
// GLib is built without frame pointers, so the sanitizer's fast unwinder stops at GLib's
// allocators: those are named too (nothing else here allocates through GLib).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgsf-1.so\nleak:g_malloc\nleak:g_utf16_to_utf8\n";
}
#endif

namespace {

// A GsfInput over a pe::ByteSource. Plain C-style GObject type, as libgsf's own inputs are.
struct QuillonSourceInput {
  GsfInput base;
  const quillon::pe::ByteSource* source;
  guint8* buffer;
  std::size_t bufferSize;
};
struct QuillonSourceInputClass {
  GsfInputClass base;
};

GType quillon_source_input_get_type();

QuillonSourceInput* NewSourceInput(const quillon::pe::ByteSource& source) {
  auto* input =
      static_cast<QuillonSourceInput*>(g_object_new(quillon_source_input_get_type(), nullptr));
  input->source = &source;
  gsf_input_set_size(&input->base, static_cast<gsf_off_t>(source.Size()));
  return input;
}

GsfInput* SourceInputDup(GsfInput* input, GError**) {
  return &NewSourceInput(*reinterpret_cast<QuillonSourceInput*>(input)->source)->base;
}

const guint8* SourceInputRead(GsfInput* input, std::size_t n, guint8* buffer) {
  auto* self = reinterpret_cast<QuillonSourceInput*>(input);
  if (buffer == nullptr) {
    if (self->bufferSize < n) {
      g_free(self->buffer);
      self->buffer = static_cast<guint8*>(g_try_malloc(n));
      self->bufferSize = self->buffer == nullptr ? 0 : n;
      if (self->buffer == nullptr) return nullptr;
    }
    buffer = self->buffer;
  }
  if (!self->source->ReadAt(static_cast<std::uint64_t>(input->cur_offset), buffer, n))
    return nullptr;
  return buffer;
}

// libgsf keeps the position itself and asks only whether the move is possible.
gboolean SourceInputSeek(GsfInput*, gsf_off_t, GSeekType) { return FALSE; }

void SourceInputFinalize(GObject* object) {
  auto* self = reinterpret_cast<QuillonSourceInput*>(object);
  g_free(self->buffer);
  self->buffer = nullptr;
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void SourceInputClassInit(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = SourceInputFinalize;
  auto* input = reinterpret_cast<GsfInputClass*>(klass);
  input->Dup = SourceInputDup;
  input->Read = SourceInputRead;
  input->Seek = SourceInputSeek;
}

GType quillon_source_input_get_type() {
  static const GType type = [] {
    gsf_init();
    // libgsf warns on stderr of every broken directory it meets; a broken file is said once,
    // as a gap, by the walk. Its infile warns without a domain ("Unable to get child[4] ...
    // insufficient blocks"): warnings without one are dropped too, but never criticals, which
    // would mean a call made wrong.
    const auto drop = [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {};
    for (const char* domain : {"libgsf:msole", "libgsf"})
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), drop, nullptr);
    g_log_set_handler(nullptr,
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      drop, nullptr);
    GTypeInfo info{};
    info.class_size = sizeof(QuillonSourceInputClass);
    info.class_init = SourceInputClassInit;
    info.instance_size = sizeof(QuillonSourceInput);
    return g_type_register_static(GSF_INPUT_TYPE, "QuillonSourceInput", &info, GTypeFlags{});
  }();
  return type;
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using InputRef = std::unique_ptr<GsfInput, Unref>;

}  // namespace

namespace quillon::pkg {

namespace {

// Bounds on what a compound file may make us hold: MSIs have a few hundred streams.
constexpr std::size_t kMaxCompoundEntries = 100000;
constexpr int kMaxStorageDepth = 32;

// A stream read in place: libgsf follows its sector chain for each read.
class GsfStreamSource final : public pe::ByteSource {
 public:
  GsfStreamSource(GsfInput* input, std::uint64_t size) : input_(input), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n == 0) return true;
    return !gsf_input_seek(input_, static_cast<gsf_off_t>(offset), G_SEEK_SET) &&
           gsf_input_read(input_, n, static_cast<guint8*>(out)) != nullptr;
  }

 private:
  GsfInput* input_;
  std::uint64_t size_;
};

class GsfCompoundFile final : public CompoundFile {
 public:
  explicit GsfCompoundFile(const pe::ByteSource& source) : source_(source) {}

  bool Open(std::u16string& error) {
    GError* gerror = nullptr;
    source_input_.reset(&NewSourceInput(source_)->base);
    GsfInfile* root = gsf_infile_msole_new(source_input_.get(), &gerror);
    if (root == nullptr) {
      error = gerror != nullptr && gerror->message != nullptr ? Utf8ToUtf16(gerror->message)
                                                              : u"not a readable compound file";
      if (gerror != nullptr) g_error_free(gerror);
      return false;
    }
    entries_.push_back({});
    inputs_.emplace_back(GSF_INPUT(root));
    entries_[0].storage = true;
    return List(0, 0, error);
  }

  const std::vector<CompoundEntry>& Entries() const override { return entries_; }

  bool ReadStream(std::size_t index, std::vector<unsigned char>& out, std::uint64_t limit,
                  std::u16string& error) const override {
    if (index >= entries_.size() || entries_[index].storage) {
      error = u"no such stream";
      return false;
    }
    if (entries_[index].size > limit) {
      error = u"a stream too large to read";
      return false;
    }
    GsfInput* input = inputs_[index].get();
    out.resize(static_cast<std::size_t>(entries_[index].size));
    if (!gsf_input_seek(input, 0, G_SEEK_SET) &&
        (out.empty() || gsf_input_read(input, out.size(), out.data()) != nullptr))
      return true;
    out.clear();
    error = u"a stream's sectors cannot be read";
    return false;
  }

  std::unique_ptr<pe::ByteSource> StreamSource(std::size_t index, std::uint64_t,
                                               std::u16string& error) const override {
    if (index >= entries_.size() || entries_[index].storage) {
      error = u"no such stream";
      return nullptr;
    }
    return std::make_unique<GsfStreamSource>(inputs_[index].get(), entries_[index].size);
  }

 private:
  bool List(std::size_t at, int depth, std::u16string& error) {
    GsfInfile* storage = GSF_INFILE(inputs_[at].get());
    if (GSF_IS_INFILE_MSOLE(storage)) {
      guint8 clsid[16];
      if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage), clsid))
        std::memcpy(entries_[at].clsid.data(), clsid, 16);
    }
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
      if (entries_.size() >= kMaxCompoundEntries) {
        error = u"more than 100000 storages and streams";
        return false;
      }
      GsfInput* child = gsf_infile_child_by_index(storage, i);
      if (child == nullptr) {
        error = u"a directory entry cannot be read";
        return false;
      }
      const std::size_t index = entries_.size();
      inputs_.emplace_back(child);
      entries_.push_back({});
      entries_[at].children.push_back(index);
      CompoundEntry& entry = entries_[index];
      if (const char* name = gsf_input_name(child)) entry.name = Utf8ToUtf16(name);
      entry.storage = GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
      if (entry.storage) {
        if (depth + 1 >= kMaxStorageDepth) {
          error = u"storages nest too deep";
          return false;
        }
        if (!List(index, depth + 1, error)) return false;
      } else {
        entry.size = static_cast<std::uint64_t>(std::max<gsf_off_t>(gsf_input_size(child), 0));
      }
    }
    return true;
  }

  const pe::ByteSource& source_;
  InputRef source_input_;
  std::vector<CompoundEntry> entries_;
  std::vector<InputRef> inputs_;  // one per entry, the root's first
};

}  // namespace

std::unique_ptr<CompoundFile> OpenCompoundFile(const pe::ByteSource& source,
                                               std::u16string& error) {
  auto file = std::make_unique<GsfCompoundFile>(source);
  if (!file->Open(error)) return nullptr;
  // An MSI signed with MsiDigitalSignatureEx: its signature covers the entries' state bits and
  // times, which libgsf does not give, so our own reader (the one Windows uses) reads it for
  // the walk and the signature alike; libgsf's stays when ours refuses the file.
  const std::vector<CompoundEntry>& entries = file->Entries();
  const bool extended = std::any_of(
      entries[0].children.begin(), entries[0].children.end(), [&entries](std::size_t child) {
        return !entries[child].storage && entries[child].name == u"\x05MsiDigitalSignatureEx";
      });
  std::u16string ownError;
  if (extended)
    if (std::unique_ptr<CompoundFile> own = OpenOwnCompoundFile(source, ownError)) return own;
  return file;
}

}  // namespace quillon::pkg
