// Packages' own signatures: cabinets and MSIs signed at test time (make_signed_packages.sh:
// gcab, wixl, osslsigncode and throwaway certificates), then changed, each verdict compared
// with `osslsigncode verify`'s; the Windows build (under Wine) runs the same tables on the
// same packages. Where the format keeps its signature and what its digest covers; and the
// signatures MSIX/APPX and NuGet packages keep as a ZIP entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pe/byte_source.h"
#include "pkg/container.h"
#include "test_support.h"
#include "verify/package_signature.h"
#include "verify/signature.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace quillon {
namespace {

test::Bytes ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return test::Bytes(std::istreambuf_iterator<char>(in), {});
}

// A cabinet's header with a signature reserve, as signing leaves it: cFolders folders, no
// optional names, the PKCS #7 (size bytes) at offset.
test::Bytes CabinetHeader(std::uint16_t folders, std::uint32_t offset, std::uint32_t size) {
  test::Bytes b(60 + 8 * folders, 0);
  std::copy_n("MSCF", 4, b.begin());
  const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(8, offset, 4);             // cbCabinet
  put(16, 60 + 8 * folders, 4);  // coffFiles
  b[24] = 3, b[25] = 1;          // version
  put(26, folders, 2);           // cFolders
  put(30, 0x0004, 2);            // a reserve
  put(36, 20, 4);                // cbCFHeader 20, cbCFFolder and cbCFData 0
  put(40, 0x00100000, 4);        // the signature's mark
  put(44, offset, 4);
  put(48, size, 4);
  b.resize(offset, 0xCC);
  b.resize(offset + size, 0x30);
  return b;
}

// Where the signature is and what the digest covers, and what is not a signature at all.
TEST(CabinetSignature, WhereAndWhatIsCovered) {
  std::string why;
  const test::Bytes cab = CabinetHeader(2, 200, 50);
  const auto found = detail::FindCabinetSignature(pe::MemorySource(cab), why);
  ASSERT_TRUE(found) << why;
  EXPECT_EQ(found->offset, 200u);
  EXPECT_EQ(found->size, 50u);
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(found->digestRanges, (Ranges{{0, 4}, {8, 34}, {56, 200}}));

  const struct {
    const char* name;
    std::function<void(test::Bytes&)> change;
    bool malformed;  // else: no signature
  } cases[] = {
      {"no reserve", [](test::Bytes& b) { b[30] = 0; }, false},
      {"another reserve's size", [](test::Bytes& b) { b[36] = 24; }, false},
      {"a reserve per folder", [](test::Bytes& b) { b[38] = 4; }, false},
      {"no signature's mark", [](test::Bytes& b) { b[42] = 0; }, false},
      {"no signature in the reserve", [](test::Bytes& b) { std::fill_n(&b[44], 8, 0); }, false},
      {"not a cabinet", [](test::Bytes& b) { b[0] = 'X'; }, false},
      {"too short for a header", [](test::Bytes& b) { b.resize(30); }, false},
      {"the signature does not end the file", [](test::Bytes& b) { b.push_back(0); }, true},
      {"the signature runs past the end", [](test::Bytes& b) { b.resize(b.size() - 1); }, true},
      {"the signature inside the header", [](test::Bytes& b) { b[44] = 10; }, true},
      {"an empty signature", [](test::Bytes& b) { std::fill_n(&b[48], 4, 0); }, true},
      {"coffFiles elsewhere", [](test::Bytes& b) { b[16] += 8; }, true},
      {"a folder more than coffFiles counts", [](test::Bytes& b) { b[26] = 3; }, true},
  };
  for (const auto& c : cases) {
    test::Bytes changed = cab;
    c.change(changed);
    why.clear();
    EXPECT_FALSE(detail::FindCabinetSignature(pe::MemorySource(changed), why)) << c.name;
    EXPECT_EQ(!why.empty(), c.malformed) << c.name << ": " << why;
  }
}

TEST(SignatureEntryKind, ByTheEntrysPath) {
  const std::pair<std::u16string, std::optional<SignatureEntryKind>> cases[] = {
      {u"AppxSignature.p7x", SignatureEntryKind::Appx},
      {u"appxsignature.P7X", SignatureEntryKind::Appx},
      {u".signature.p7s", SignatureEntryKind::NuGet},
      {u".SIGNATURE.P7S", SignatureEntryKind::NuGet},
      {u"sub/.signature.p7s", std::nullopt},
      {u"AppxSignature.p7x.bak", std::nullopt},
      {u"AppxMetadata/AppxSignature.p7x", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& [path, kind] : cases)
    EXPECT_EQ(SignatureEntryKindOf(path), kind) << std::string(path.begin(), path.end());
}

// A compound file given as its directory: the digest's order of streams and CLSIDs.
class FakeCompoundFile final : public pkg::CompoundFile {
 public:
  explicit FakeCompoundFile(std::vector<pkg::CompoundEntry> entries)
      : entries_(std::move(entries)) {}
  const std::vector<pkg::CompoundEntry>& Entries() const override { return entries_; }
  bool ReadStream(std::size_t, std::vector<unsigned char>&, std::uint64_t,
                  std::u16string& error) const override {
    error = u"not read here";
    return false;
  }

 private:
  std::vector<pkg::CompoundEntry> entries_;
};

TEST(CompoundSignature, DigestOrder) {
  const auto stream = [](std::u16string name, std::uint64_t size) {
    pkg::CompoundEntry e;
    e.name = std::move(name);
    e.size = size;
    return e;
  };
  const auto storage = [](std::u16string name, std::vector<std::size_t> children) {
    pkg::CompoundEntry e;
    e.name = std::move(name);
    e.storage = true;
    e.children = std::move(children);
    return e;
  };
  const std::u16string signature =
      u"\x05"
      u"DigitalSignature";
  const std::u16string extended =
      u"\x05"
      u"MsiDigitalSignatureEx";
  // Names compared as UTF-16LE bytes with the terminating zero: U+0100 ("\0\1") before
  // "A" ("A\0\0\0"), which is before "AB" ("A\0B\0") and "B" ("B\0").
  std::vector<pkg::CompoundEntry> entries = {
      storage(u"Root Entry", {1, 2, 3, 4, 5, 6}),
      stream(u"B", 3),
      stream(u"\u0100", 4),
      stream(u"A", 5),
      stream(u"AB", 6),
      stream(signature, 100),
      storage(u"S", {7, 8}),
      stream(u"empty", 0),
      stream(u"y", 7),
  };
  std::string why;
  const auto found = detail::FindCompoundSignature(FakeCompoundFile(entries), why);
  ASSERT_TRUE(found) << why;
  EXPECT_EQ(found->signature, 5u);
  EXPECT_FALSE(found->extended);
  std::vector<std::pair<std::size_t, bool>> steps;
  for (const auto& step : found->steps) steps.emplace_back(step.entry, step.clsid);
  // Then the storage "S" with its stream ("empty" adds nothing) and its CLSID; the root's
  // CLSID last; the signature not at all.
  const std::vector<std::pair<std::size_t, bool>> expected = {
      {2, false}, {3, false}, {4, false}, {1, false}, {8, false}, {6, true}, {0, true}};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(found->bytes, 4u + 6 + 5 + 3 + 7);
  // The pre-hash's order: the same, each storage before its entries, the empty stream too.
  const std::vector<std::size_t> metadata = {0, 2, 3, 4, 1, 6, 7, 8};
  EXPECT_EQ(found->metadata, metadata);

  // The extended signature beside it: found (and left out of the digest).
  entries[0].children.push_back(9);
  entries.push_back(stream(extended, 32));
  const auto withExtended = detail::FindCompoundSignature(FakeCompoundFile(entries), why);
  ASSERT_TRUE(withExtended) << why;
  EXPECT_EQ(withExtended->extended, 9u);
  EXPECT_EQ(withExtended->steps.size(), expected.size());
  EXPECT_EQ(withExtended->metadata, metadata);

  // Unsigned: the signature's name only below the root does not count.
  std::vector<pkg::CompoundEntry> unsigned_ = entries;
  unsigned_[0].children = {1, 6};
  unsigned_[6].children = {5};
  why.clear();
  EXPECT_FALSE(detail::FindCompoundSignature(FakeCompoundFile(unsigned_), why));
  EXPECT_TRUE(why.empty()) << why;

  // A directory that cannot be walked: an entry reached twice, one outside the directory.
  for (const std::vector<std::size_t>& children :
       {std::vector<std::size_t>{1, 5, 1}, std::vector<std::size_t>{5, 6, 42},
        std::vector<std::size_t>{5, 0}}) {
    std::vector<pkg::CompoundEntry> bad = entries;
    bad[0].children = children;
    why.clear();
    EXPECT_FALSE(detail::FindCompoundSignature(FakeCompoundFile(bad), why));
    EXPECT_FALSE(why.empty());
  }
}

std::uint32_t Le32(const test::Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The packages, made once for the suite: on Linux by the suite itself, for the Windows build on
// the host by the suite's fixture (make_signed_packages.sh), seen through Wine's drive Z:.
class SignedPackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifndef _WIN32
    dir_ = std::filesystem::temp_directory_path() /
           ("quillon-signed-packages-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    const std::string command = "'" QUILLON_TEST_SOURCE_DIR "/make_signed_packages.sh' '" +
                                dir_.string() + "' >'" + (dir_.string() + ".log") + "' 2>&1";
    const int status = std::system(command.c_str());
    made_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    const char* folder = std::getenv("QUILLON_SIGNED_PACKAGES");
    if (folder != nullptr) dir_ = folder;
    made_ = folder != nullptr && std::filesystem::exists(dir_ / "signed.cab") ? 0 : 77;
#endif
    if (made_ == 0) {
      std::string error;
      system_ = SignatureVerifier::Create({}, error);
      trusting_ = SignatureVerifier::Create({dir_ / "root.pem"}, error);
    }
  }
  static void TearDownTestSuite() {
    system_.reset();
    trusting_.reset();
#ifndef _WIN32
    std::filesystem::remove_all(dir_);
    std::filesystem::remove(dir_.string() + ".log");
#endif
  }
  void SetUp() override {
    if (made_ == 77) GTEST_SKIP() << "a signing tool is missing (scripts/setup.sh installs them)";
    std::ifstream log(dir_.string() + ".log");
    ASSERT_EQ(made_, 0) << std::string(std::istreambuf_iterator<char>(log), {});
    ASSERT_TRUE(system_ && trusting_);
  }

  // The package's own signature, read from memory as a package's entry would be.
  static SignatureCheck Check(const SignatureVerifier& verifier,
                              const std::filesystem::path& file) {
    const test::Bytes bytes = ReadAll(file);
    const pe::MemorySource source(bytes);
    if (file.extension() == ".cab") return verifier.VerifyCabinet(source);
    std::u16string error;
    const auto compound = pkg::OpenCompoundFile(source, error);
    EXPECT_TRUE(compound) << file << ": " << std::string(error.begin(), error.end());
    return compound ? verifier.VerifyCompoundFile(*compound) : SignatureCheck{};
  }

#ifndef _WIN32
  // Whether osslsigncode, trusting the test's root, says the package verifies.
  static bool OsslsigncodeAccepts(const std::filesystem::path& file) {
    const std::string root = (dir_ / "root.pem").string();
    const std::string command = "osslsigncode verify -in '" + file.string() + "' -CAfile '" + root +
                                "' -TSA-CAfile '" + root + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
#endif
  // That osslsigncode agrees. The Windows build runs the same tables, so its verdicts agree
  // with osslsigncode's as Linux's do.
  static void ExpectOsslsigncode(const std::filesystem::path& file, bool accepts) {
#ifndef _WIN32
    EXPECT_EQ(OsslsigncodeAccepts(file), accepts) << file;
#else
    (void)file;
    (void)accepts;
#endif
  }

  // A cabinet's signature read from its file rather than from memory.
  static SignatureCheck CabinetFromFile(const SignatureVerifier& verifier,
                                        const std::filesystem::path& file) {
    const std::uintmax_t size = std::filesystem::file_size(file);
#ifndef _WIN32
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    const SignatureCheck check = verifier.VerifyCabinet(pe::FileSource(fd, size));
    ::close(fd);
#else
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << file;
    const SignatureCheck check =
        verifier.VerifyCabinet(pe::FileSource(reinterpret_cast<std::intptr_t>(handle), size));
    CloseHandle(handle);
#endif
    return check;
  }

  // A copy of a package with one change.
  static std::filesystem::path Changed(const std::string& from, const std::string& to,
                                       const std::function<void(test::Bytes&)>& change) {
    test::Bytes bytes = ReadAll(dir_ / from);
    change(bytes);
    test::WriteBytes(dir_ / to, bytes);
    return dir_ / to;
  }

  // Where the last RSA signature value (an OCTET STRING of 256 bytes) starts.
  static std::size_t LastSignatureValue(const test::Bytes& b) {
    const unsigned char rsa[] = {0x04, 0x82, 0x01, 0x00};
    const auto found = std::find_end(b.begin(), b.end(), rsa, rsa + 4);
    EXPECT_NE(found, b.end());
    return static_cast<std::size_t>(found - b.begin()) + 4;
  }
  static std::size_t Find(const test::Bytes& b, std::string_view what) {
    const auto found = std::search(b.begin(), b.end(), what.begin(), what.end());
    EXPECT_NE(found, b.end()) << what;
    return static_cast<std::size_t>(found - b.begin());
  }

  static inline std::filesystem::path dir_;
  static inline int made_ = -1;
  static inline std::unique_ptr<SignatureVerifier> system_;
  static inline std::unique_ptr<SignatureVerifier> trusting_;
};

struct Verdicts {
  std::string file;
  SignatureVerdict withSystemStore, withTestRoot;
  std::string digest;
  bool timestamped;
  std::size_t others;
};

// A compound file's directory and streams from another, without the entries' state bits and
// times (as libgsf gives them).
class WithoutMetadata final : public pkg::CompoundFile {
 public:
  explicit WithoutMetadata(const pkg::CompoundFile& file) : file_(file) {}
  const std::vector<pkg::CompoundEntry>& Entries() const override { return file_.Entries(); }
  bool ReadStream(std::size_t index, std::vector<unsigned char>& out, std::uint64_t limit,
                  std::u16string& error) const override {
    return file_.ReadStream(index, out, limit, error);
  }

 private:
  const pkg::CompoundFile& file_;
};

// The packages as signed: each verdict, and osslsigncode agrees on which verify.
TEST_F(SignedPackages, Verdicts) {
  const std::string signer = "O=Example Ltd, CN=Quillon Package Signer";
  const std::vector<Verdicts> cases = {
      {"unsigned.cab", SignatureVerdict::None, SignatureVerdict::None, "", false, 0},
      {"signed.cab", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", false, 0},
      {"sha1.cab", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha1", false, 0},
      {"timestamped.cab", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", true, 0},
      {"stranger.cab", SignatureVerdict::Untrusted, SignatureVerdict::Untrusted, "sha256", false,
       0},
      {"nested.cab", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", false, 1},
      {"unsigned.msi", SignatureVerdict::None, SignatureVerdict::None, "", false, 0},
      {"signed.msi", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", false, 0},
      {"timestamped.msi", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", true, 0},
      {"stranger.msi", SignatureVerdict::Untrusted, SignatureVerdict::Untrusted, "sha256", false,
       0},
      {"nested.msi", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", false, 1},
      {"extended.msi", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", false, 0},
      {"extended-times.msi", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", false,
       0},
  };
  // When the script ran: the timestamps' time.
  std::int64_t now = 0;
  std::ifstream(dir_ / "now.txt") >> now;
  ASSERT_GT(now, 0);
  for (const Verdicts& c : cases) {
    const SignatureCheck bySystem = Check(*system_, dir_ / c.file);
    const SignatureCheck byRoot = Check(*trusting_, dir_ / c.file);
    EXPECT_EQ(bySystem.primary.verdict, c.withSystemStore)
        << c.file << ": " << bySystem.primary.reason;
    EXPECT_EQ(byRoot.primary.verdict, c.withTestRoot) << c.file << ": " << byRoot.primary.reason;
    EXPECT_EQ(byRoot.primary.digest, c.digest) << c.file;
    EXPECT_EQ(byRoot.primary.signedAt,
              c.timestamped ? std::optional<std::int64_t>(now) : std::nullopt)
        << c.file;
    ASSERT_EQ(byRoot.others.size(), c.others) << c.file;
    if (c.others > 0) {
      EXPECT_EQ(byRoot.others[0].verdict, SignatureVerdict::Valid) << c.file;
      EXPECT_EQ(byRoot.others[0].digest, "sha1") << c.file;
    }
    if (c.withTestRoot != SignatureVerdict::None) {
      EXPECT_EQ(byRoot.primary.signer,
                c.file.rfind("stranger", 0) == 0 ? "O=Elsewhere, CN=Stranger" : signer)
          << c.file;
    }
    ExpectOsslsigncode(dir_ / c.file, c.withTestRoot == SignatureVerdict::Valid);
  }
  // MsiDigitalSignatureEx without the entries' times to check it by: unchecked, and why.
  {
    const test::Bytes bytes = ReadAll(dir_ / "extended.msi");
    const pe::MemorySource source(bytes);
    std::u16string error;
    const auto compound = pkg::OpenCompoundFile(source, error);
    ASSERT_TRUE(compound);
    EXPECT_TRUE(compound->HasEntryMetadata());
    const SignatureCheck check = trusting_->VerifyCompoundFile(WithoutMetadata(*compound));
    EXPECT_EQ(check.primary.verdict, SignatureVerdict::Unchecked);
    EXPECT_NE(check.primary.reason.find("MsiDigitalSignatureEx"), std::string::npos);
  }
  // A cabinet read from its file gives what its bytes in memory give.
  for (const char* name : {"signed.cab", "nested.cab", "unsigned.cab"})
    EXPECT_EQ(CabinetFromFile(*trusting_, dir_ / name), Check(*trusting_, dir_ / name)) << name;
}

// Changed after signing, one byte each: what the digest covers, what it leaves out, the
// signature itself, the layout; osslsigncode agrees on each.
TEST_F(SignedPackages, Tampered) {
  const test::Bytes cab = ReadAll(dir_ / "signed.cab");
  const std::uint32_t signatureAt = Le32(cab, 44);
  const test::Bytes msi = ReadAll(dir_ / "signed.msi");
  // The embedded cabinet's stream, and the root's CLSID in its directory entry.
  const std::size_t embedded = Find(msi, "MSCF");
  const std::size_t root = Find(msi, std::string_view("R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0", 20));
  // A stream's modification time in its directory entry: MsiDigitalSignatureEx covers it, the
  // plain signature does not.
  const auto modified = [](test::Bytes& b) {
    b[Find(b, std::string_view("\5\0S\0u\0m\0m\0a\0r\0y\0", 16)) + 0x6C] ^= 1;
  };
  const struct {
    const char* from;
    const char* name;
    std::function<void(test::Bytes&)> change;
    SignatureVerdict verdict;
  } cases[] = {
      {"signed.cab", "data.cab", [&](test::Bytes& b) { b[signatureAt - 10] ^= 1; },
       SignatureVerdict::BadDigest},
      {"signed.cab", "set.cab", [](test::Bytes& b) { b[32] ^= 1; }, SignatureVerdict::BadDigest},
      {"signed.cab", "reserve-tail.cab", [](test::Bytes& b) { b[57] ^= 1; },
       SignatureVerdict::BadDigest},
      // iCabinet is not covered.
      {"signed.cab", "index.cab", [](test::Bytes& b) { b[34] ^= 1; }, SignatureVerdict::Valid},
      {"signed.cab", "signature.cab", [](test::Bytes& b) { b[LastSignatureValue(b) + 100] ^= 1; },
       SignatureVerdict::BadSignature},
      {"signed.cab", "cut.cab", [](test::Bytes& b) { b.resize(b.size() - 40); },
       SignatureVerdict::Malformed},
      {"signed.cab", "garbage.cab",
       [&](test::Bytes& b) { std::fill_n(b.begin() + signatureAt, 32, 0xEE); },
       SignatureVerdict::Malformed},
      {"signed.msi", "stream.msi", [&](test::Bytes& b) { b[embedded + 40] ^= 1; },
       SignatureVerdict::BadDigest},
      {"signed.msi", "clsid.msi", [&](test::Bytes& b) { b[root + 0x50] ^= 1; },
       SignatureVerdict::BadDigest},
      {"signed.msi", "signature.msi", [](test::Bytes& b) { b[LastSignatureValue(b) + 100] ^= 1; },
       SignatureVerdict::BadSignature},
      {"signed.msi", "time.msi", modified, SignatureVerdict::Valid},
      {"extended.msi", "extended-time.msi", modified, SignatureVerdict::BadDigest},
      {"extended.msi", "extended-stream.msi", [](test::Bytes& b) { b[Find(b, "MSCF") + 40] ^= 1; },
       SignatureVerdict::BadDigest},
  };
  for (const auto& c : cases) {
    const std::filesystem::path file = Changed(c.from, c.name, c.change);
    const SignatureCheck check = Check(*trusting_, file);
    EXPECT_EQ(check.primary.verdict, c.verdict) << c.name << ": " << check.primary.reason;
    ExpectOsslsigncode(file, c.verdict == SignatureVerdict::Valid);
  }
}

// Readers share one verifier: packages and signature entries checked from several threads at
// once get the answer one thread gets (the TSan preset runs this; each thread opens its own
// compound files, as a package's reader does).
TEST_F(SignedPackages, ManyReadersShareOneVerifier) {
  const std::vector<std::string> files = {"signed.cab",      "timestamped.cab", "nested.msi",
                                          "timestamped.msi", "timestamped.p7x", "signed.p7s",
                                          "stranger.p7s"};
  const auto check = [](const SignatureVerifier& verifier, const std::string& file) {
    if (file.ends_with(".p7x") || file.ends_with(".p7s"))
      return verifier.VerifySignatureEntry(
          file.ends_with(".p7x") ? SignatureEntryKind::Appx : SignatureEntryKind::NuGet,
          ReadAll(dir_ / file));
    return Check(verifier, dir_ / file);
  };
  std::string error;
  const auto shared = SignatureVerifier::Create({dir_ / "root.pem"}, error);
  ASSERT_TRUE(shared) << error;
  std::vector<std::vector<SignatureCheck>> seen(4);
  std::vector<std::thread> readers;
  for (auto& mine : seen)
    readers.emplace_back([&, out = &mine] {
      for (int round = 0; round < 2; ++round)
        for (const std::string& file : files) out->push_back(check(*shared, file));
    });
  for (std::thread& reader : readers) reader.join();
  for (const auto& mine : seen)
    for (std::size_t i = 0; i < mine.size(); ++i)
      EXPECT_EQ(mine[i], check(*trusting_, files[i % files.size()])) << files[i % files.size()];
}

#ifndef _WIN32

// The signature entries of MSIX/APPX (osslsigncode signed the packages; the whole package
// verifies with it) and NuGet packages (`openssl cms -sign`; `openssl cms -verify` agrees on the
// chain): signer, issuer, time and what is checked; never valid, as the package's files are not
// compared with the signature.
TEST_F(SignedPackages, SignatureEntries) {
  const std::string signer = "O=Example Ltd, CN=Quillon Package Signer";
  const std::string issuer = "O=Quillon Tests, CN=Quillon Package Root";
  const struct {
    const char* file;
    SignatureEntryKind kind;
    SignatureVerdict withSystemStore, withTestRoot;
    bool timestamped;
  } cases[] = {
      {"signed.p7x", SignatureEntryKind::Appx, SignatureVerdict::Untrusted,
       SignatureVerdict::Unchecked, false},
      {"timestamped.p7x", SignatureEntryKind::Appx, SignatureVerdict::Untrusted,
       SignatureVerdict::Unchecked, true},
      {"stranger.p7x", SignatureEntryKind::Appx, SignatureVerdict::Untrusted,
       SignatureVerdict::Untrusted, false},
      // NuGet's signingTime: a time without a timestamp.
      {"signed.p7s", SignatureEntryKind::NuGet, SignatureVerdict::Untrusted,
       SignatureVerdict::Unchecked, true},
      {"stranger.p7s", SignatureEntryKind::NuGet, SignatureVerdict::Untrusted,
       SignatureVerdict::Untrusted, true},
  };
  // When the script ran: the timestamps' time, and before the NuGet signatures' signingTime.
  std::int64_t now = 0;
  std::ifstream(dir_ / "now.txt") >> now;
  ASSERT_GT(now, 0);
  for (const auto& c : cases) {
    const test::Bytes bytes = ReadAll(dir_ / c.file);
    const SignatureCheck bySystem = system_->VerifySignatureEntry(c.kind, bytes);
    const SignatureCheck byRoot = trusting_->VerifySignatureEntry(c.kind, bytes);
    EXPECT_EQ(bySystem.primary.verdict, c.withSystemStore)
        << c.file << ": " << bySystem.primary.reason;
    EXPECT_EQ(byRoot.primary.verdict, c.withTestRoot) << c.file << ": " << byRoot.primary.reason;
    const bool stranger = std::string(c.file).rfind("stranger", 0) == 0;
    EXPECT_EQ(byRoot.primary.signer, stranger ? "O=Elsewhere, CN=Stranger" : signer) << c.file;
    EXPECT_EQ(byRoot.primary.issuer, stranger ? "O=Elsewhere, CN=Nobody's Root" : issuer) << c.file;
    EXPECT_EQ(byRoot.primary.digest, "sha256") << c.file;
    EXPECT_EQ(byRoot.primary.signedAt.has_value(), c.timestamped) << c.file;
    if (byRoot.primary.signedAt && c.kind == SignatureEntryKind::Appx) {
      EXPECT_EQ(*byRoot.primary.signedAt, now) << c.file;
    } else if (byRoot.primary.signedAt) {
      EXPECT_GE(*byRoot.primary.signedAt, now) << c.file;
    }
    if (c.withTestRoot == SignatureVerdict::Unchecked) {
      EXPECT_NE(byRoot.primary.reason.find("not compared"), std::string::npos) << c.file;
    }
    EXPECT_TRUE(byRoot.others.empty()) << c.file;
  }
  // The independent readers: osslsigncode on the whole APPX (its files' digests too), and
  // openssl on the NuGet signature's chain.
  for (const char* name : {"signed", "timestamped", "stranger"}) {
    EXPECT_EQ(OsslsigncodeAccepts(dir_ / (std::string(name) + ".appx")),
              std::string(name) != "stranger")
        << name;
  }
  for (const char* name : {"signed", "stranger"}) {
    const std::string root = (dir_ / "root.pem").string();
    const std::string command = "openssl cms -verify -binary -inform DER -in '" +
                                (dir_ / (std::string(name) + ".p7s")).string() + "' -CAfile '" +
                                root + "' -purpose any -out /dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, std::string(name) == "signed") << name;
  }
}

// Signature entries changed or not what their name says.
TEST_F(SignedPackages, SignatureEntriesTampered) {
  const test::Bytes appx = ReadAll(dir_ / "signed.p7x");
  const test::Bytes nuget = ReadAll(dir_ / "signed.p7s");
  const std::size_t hash = Find(nuget, "-Hash:");
  const struct {
    const char* name;
    SignatureEntryKind kind;
    const test::Bytes* from;
    std::function<void(test::Bytes&)> change;
    SignatureVerdict verdict;
  } cases[] = {
      {"appx signature value", SignatureEntryKind::Appx, &appx,
       [](test::Bytes& b) { b[LastSignatureValue(b) + 100] ^= 1; }, SignatureVerdict::BadSignature},
      {"appx content digest", SignatureEntryKind::Appx, &appx,
       [&](test::Bytes& b) { b[Find(b, "APPX") + 10] ^= 1; }, SignatureVerdict::BadSignature},
      {"appx without PKCX", SignatureEntryKind::Appx, &appx,
       [](test::Bytes& b) { b.erase(b.begin(), b.begin() + 4); }, SignatureVerdict::Malformed},
      {"appx cut short", SignatureEntryKind::Appx, &appx,
       [](test::Bytes& b) { b.resize(b.size() / 2); }, SignatureVerdict::Malformed},
      {"nuget package hash", SignatureEntryKind::NuGet, &nuget,
       [&](test::Bytes& b) { b[hash + 8] ^= 1; }, SignatureVerdict::BadSignature},
      {"nuget signature value", SignatureEntryKind::NuGet, &nuget,
       [](test::Bytes& b) { b[LastSignatureValue(b) + 100] ^= 1; }, SignatureVerdict::BadSignature},
      {"nuget cut short", SignatureEntryKind::NuGet, &nuget,
       [](test::Bytes& b) { b.resize(b.size() / 2); }, SignatureVerdict::Malformed},
      {"an appx signature as nuget's", SignatureEntryKind::NuGet, &appx,
       [](test::Bytes& b) { b.erase(b.begin(), b.begin() + 4); }, SignatureVerdict::Malformed},
      {"nuget's as an appx signature", SignatureEntryKind::Appx, &nuget,
       [](test::Bytes& b) {
         b.insert(b.begin(), {'P', 'K', 'C', 'X'});
       },
       SignatureVerdict::Malformed},
      {"empty", SignatureEntryKind::NuGet, &nuget, [](test::Bytes& b) { b.clear(); },
       SignatureVerdict::Malformed},
  };
  for (const auto& c : cases) {
    test::Bytes bytes = *c.from;
    c.change(bytes);
    const SignatureCheck check = trusting_->VerifySignatureEntry(c.kind, bytes);
    EXPECT_EQ(check.primary.verdict, c.verdict) << c.name << ": " << check.primary.reason;
  }
}

#else

// The signature entries of MSIX/APPX and NuGet packages on Windows: the signer named, not
// judged (signature.h says why).
TEST_F(SignedPackages, SignatureEntriesNamedNotJudged) {
  for (const auto& [name, kind] : {std::pair{"signed.p7x", SignatureEntryKind::Appx},
                                   std::pair{"signed.p7s", SignatureEntryKind::NuGet}}) {
    const SignatureCheck entry = trusting_->VerifySignatureEntry(kind, ReadAll(dir_ / name));
    EXPECT_EQ(entry.primary.verdict, SignatureVerdict::Unchecked) << name;
    EXPECT_EQ(entry.primary.signer, "O=Example Ltd, CN=Quillon Package Signer") << name;
    EXPECT_EQ(entry.primary.issuer, "O=Quillon Tests, CN=Quillon Package Root") << name;
  }
  EXPECT_EQ(trusting_->VerifySignatureEntry(SignatureEntryKind::Appx, ReadAll(dir_ / "signed.p7s"))
                .primary.verdict,
            SignatureVerdict::Malformed);
}

#endif

}  // namespace
}  // namespace quillon
