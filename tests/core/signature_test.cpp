// Authenticode verdicts on images signed at test time (make_signed_images.sh: osslsigncode and
// throwaway certificates), then tampered with; and the certificate table's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "pe/byte_source.h"
#include "verify/authenticode_layout.h"
#include "verify/signature.h"
#include "verify/signature_detail.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#endif

namespace quillon {
namespace {

TEST(SignatureText, VerdictsAndTimes) {
  EXPECT_STREQ(SignatureVerdictName(SignatureVerdict::BadDigest), "bad_digest");
  EXPECT_STREQ(SignatureVerdictName(SignatureVerdict::Untrusted), "untrusted");
  EXPECT_STREQ(SignatureVerdictName(SignatureVerdict::Unchecked), "unchecked");
  const std::pair<std::int64_t, const char*> times[] = {
      {0, "1970-01-01T00:00:00Z"},         {1590969600, "2020-06-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"}, {4107542399, "2100-02-28T23:59:59Z"},
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : times) EXPECT_EQ(SignedAtText(seconds), text) << seconds;
}

TEST(AuthenticodeLayout, DigestSkipsChecksumDirectoryAndTable) {
  const detail::AuthenticodeLayout layout{0x58, 0x98, 0x400, 0x100};
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(detail::DigestRanges(layout, 0x500), (Ranges{{0, 0x58}, {0x5C, 0x98}, {0xA0, 0x400}}));
  // Bytes after the table are covered too; a table that runs past the end covers the rest.
  EXPECT_EQ(detail::DigestRanges(layout, 0x600),
            (Ranges{{0, 0x58}, {0x5C, 0x98}, {0xA0, 0x400}, {0x500, 0x600}}));
  EXPECT_EQ(detail::DigestRanges(layout, 0x480), (Ranges{{0, 0x58}, {0x5C, 0x98}, {0xA0, 0x400}}));
  // Unsigned: only the checksum and the directory entry are left out.
  EXPECT_EQ(detail::DigestRanges({0x58, 0x98, 0, 0}, 0x200),
            (Ranges{{0, 0x58}, {0x5C, 0x98}, {0xA0, 0x200}}));
  // What the cap counts: the bytes of those ranges.
  EXPECT_EQ(detail::DigestedBytes(layout, 0x600), 0x600u - 4 - 8 - 0x100);
  EXPECT_EQ(detail::DigestedBytes(layout, std::uint64_t{20} << 30),
            (std::uint64_t{20} << 30) - 4 - 8 - 0x100);
}

// DER for the name cases: a tag and its contents.
std::string Der(unsigned char tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  if (contents.size() < 0x80) {
    out += static_cast<char>(contents.size());
  } else {
    std::string length;
    for (std::size_t n = contents.size(); n != 0; n >>= 8)
      length.insert(length.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | length.size());
    out += length;
  }
  return out + contents;
}

// A Name: its parts in DER order, each part one or more (OID contents, value tag, value).
struct Ava {
  std::string oid;  // the OID's contents
  unsigned char tag;
  std::string value;
};
std::string NameDer(const std::vector<std::vector<Ava>>& rdns) {
  std::string sets;
  for (const auto& rdn : rdns) {
    std::string pairs;
    for (const Ava& ava : rdn) pairs += Der(0x30, Der(0x06, ava.oid) + Der(ava.tag, ava.value));
    sets += Der(0x31, pairs);
  }
  return Der(0x30, sets);
}

const std::string kCn = "\x55\x04\x03", kO = "\x55\x04\x0A", kOu = "\x55\x04\x0B",
                  kSt = "\x55\x04\x08", kC = "\x55\x04\x06", kSerial = "\x55\x04\x05",
                  kStreet = "\x55\x04\x09", kEmail = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01",
                  kDc = "\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19",
                  kJurisdictionC = "\x2B\x06\x01\x04\x01\x82\x37\x3C\x02\x01\x03",
                  kUnknown = "\x2A\x03\x04";
constexpr unsigned char kUtf8 = 0x0C, kPrintable = 0x13, kT61 = 0x14, kIa5 = 0x16, kBmp = 0x1E,
                        kUniversal = 0x1C;

struct NameCase {
  std::vector<std::vector<Ava>> rdns;
  std::string text;
};
// Names as Windows' CertNameToStr would write them otherwise (S=, E=, SERIALNUMBER=, STREET=,
// OID.1.2.3=, quotes), each as both platforms now write them.
const std::vector<NameCase>& NameCases() {
  static const std::vector<NameCase> cases = {
      {{{{kCn, kUtf8, "Quillon Test Signer"}}, {{kO, kUtf8, "Example Ltd"}}},
       "O=Example Ltd, CN=Quillon Test Signer"},
      {{{{kC, kPrintable, "US"}}, {{kSt, kUtf8, "Washington"}}, {{kCn, kPrintable, "Signer"}}},
       "CN=Signer, ST=Washington, C=US"},
      {{{{kEmail, kIa5, "a@example.com"}},
        {{kSerial, kPrintable, "12345"}},
        {{kStreet, kUtf8, "1 Main St"}}},
       "street=1 Main St, serialNumber=12345, emailAddress=a@example.com"},
      {{{{kDc, kIa5, "com"}}, {{kDc, kIa5, "example"}}, {{kJurisdictionC, kPrintable, "DE"}}},
       "jurisdictionC=DE, DC=example, DC=com"},
      // An attribute without a short name: its OID and its value's DER.
      {{{{kUnknown, kUtf8, "abc"}}}, "1.2.3.4=#0C03616263"},
      // A multi-valued part keeps its values together, in reverse as the parts are.
      {{{{kO, kUtf8, "Org"}}, {{kCn, kUtf8, "a"}, {kOu, kUtf8, "b"}}}, "OU=b + CN=a, O=Org"},
      // RFC 2253's escapes; a control character as its hex.
      {{{{kCn, kUtf8, "a,b+c\"d\\e<f>g;h"}}}, "CN=a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h"},
      {{{{kCn, kUtf8, "#x y "}}}, "CN=\\#x y\\ "},
      {{{{kCn, kUtf8, " "}}, {{kO, kUtf8, "#"}}}, "O=#, CN=\\ "},
      {{{{kCn, kUtf8, "tab\there"}}}, "CN=tab\\09here"},
      // Other string types, in UTF-8: Latin-1 (T61String), UTF-16 (BMPString), UCS-4.
      {{{{kCn, kUtf8, "Z\xC3\xBCrich"}},
        {{kO, kT61, "Z\xFCrich"}},
        {{kOu, kBmp, std::string("\0Z\0\xFC", 4)}}},
       "OU=Z\xC3\xBC, O=Z\xC3\xBCrich, CN=Z\xC3\xBCrich"},
      {{{{kCn, kUniversal, std::string("\0\0\0A\0\x01\xF6\x00", 8)}}}, "CN=A\xF0\x9F\x98\x80"},
      // A value of no string type: its DER.
      {{{{kCn, 0x02, "\x05"}}}, "CN=#020105"},
  };
  return cases;
}

TEST(SignatureName, SameTextFromTheDerOnEveryPlatform) {
  for (const NameCase& c : NameCases())
    EXPECT_EQ(detail::DistinguishedNameText(NameDer(c.rdns)), c.text) << c.text;
  EXPECT_EQ(detail::DistinguishedNameText(""), "");
  EXPECT_EQ(detail::DistinguishedNameText("\x30\x05\x31"), "");  // cut short
}

// The files --trust refuses: a device, a FIFO, one larger than 16 MB (sparse); each with why,
// at once (a FIFO without a writer would block a plain open).
TEST(SignatureTrust, OnlyRegularFilesOfAtMost16Mb) {
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(::getpid());
#endif
  // One folder per process: the suite may run in several builds at once.
  const auto dir =
      std::filesystem::temp_directory_path() / ("quillon-trust-kinds-" + std::to_string(process));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto big = dir / "big.pem";
  std::ofstream(big) << "-----BEGIN CERTIFICATE-----\n";
  std::filesystem::resize_file(big, detail::kMaxTrustFile + 1);
  std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {big, "is larger than 16 MB"}};
#ifdef _WIN32
  // A named pipe no one writes to: reading it would wait, as a FIFO's would.
  const std::wstring pipeName = L"\\\\.\\pipe\\quillon-trust-" + std::to_wstring(process);
  const std::unique_ptr<void, decltype(&CloseHandle)> pipe(
      CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                       4096, 0, nullptr),
      &CloseHandle);
  ASSERT_NE(pipe.get(), INVALID_HANDLE_VALUE);
  cases.push_back({pipeName, "is not a regular file"});
#else
  const auto fifo = dir / "fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, "is not a regular file"});
  cases.push_back({"/dev/zero", "is not a regular file"});
#endif
  for (const auto& [path, why] : cases) {
    std::string error;
    EXPECT_EQ(SignatureVerifier::Create({path}, error), nullptr) << path;
    EXPECT_NE(error.find(why), std::string::npos) << path << ": " << error;
    EXPECT_NE(error.find(path.filename().string()), std::string::npos) << error;
  }
  std::filesystem::remove_all(dir);
}

TEST(AuthenticodeLayout, CertificateEntries) {
  const auto entry = [](std::uint32_t length, std::uint16_t type) {
    std::string e(8, '\0');
    for (int i = 0; i < 4; ++i) e[i] = static_cast<char>(length >> (8 * i));
    e[4] = 0x00, e[5] = 0x02, e[6] = static_cast<char>(type), e[7] = static_cast<char>(type >> 8);
    return e + std::string(length - 8, 'x');
  };
  // Two entries, the first padded to eight bytes; an X.509 entry (type 1) is passed over.
  const std::string table = entry(13, 2) + std::string(3, '\0') + entry(16, 1) + entry(9, 2);
  const detail::CertificateEntries split = detail::SplitCertificateTable(table);
  ASSERT_EQ(split.signedData.size(), 2u);
  EXPECT_EQ(split.signedData[0], "xxxxx");
  EXPECT_EQ(split.signedData[1], "x");
  EXPECT_FALSE(split.malformed);
  // A length past the table, a length below the header, nothing signed: malformed.
  EXPECT_TRUE(detail::SplitCertificateTable(entry(16, 2).substr(0, 12)).malformed);
  std::string shortLength = entry(8, 2);
  shortLength[0] = 4;
  EXPECT_TRUE(detail::SplitCertificateTable(shortLength).malformed);
  EXPECT_TRUE(detail::SplitCertificateTable(entry(16, 1)).malformed);
  EXPECT_TRUE(detail::SplitCertificateTable("").malformed);
}

// Bytes in memory that set a verifier's stop flag once a read goes past their first megabyte
// (the window's details reader moving on while a large file's digest is read), noting how far
// the reads went.
class StoppingSource final : public pe::ByteSource {
 public:
  StoppingSource(const test::Bytes& bytes, std::atomic<bool>& stop) : memory_(bytes), stop_(stop) {}
  std::uint64_t Size() const override { return memory_.Size(); }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    furthest = std::max<std::uint64_t>(furthest, offset + n);
    if (offset + n > (std::uint64_t{1} << 20)) stop_.store(true);
    return memory_.ReadAt(offset, out, n);
  }
  mutable std::uint64_t furthest = 0;

 private:
  pe::MemorySource memory_;
  std::atomic<bool>& stop_;
};

#ifndef _WIN32

// OpenSSL's own text of a name, with the flags this code used before it wrote names itself;
// nothing when OpenSSL cannot read or write it.
std::optional<std::string> OpenSslNameText(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
      d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())), &X509_NAME_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> mem(BIO_new(BIO_s_mem()), &BIO_free);
  const unsigned long flags =
      (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
  if (!name || !mem || X509_NAME_print_ex(mem.get(), name.get(), 0, flags) < 0) return std::nullopt;
  char* data = nullptr;
  const long length = BIO_get_mem_data(mem.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

TEST(SignatureName, AgreesWithOpenSsl) {
  for (const NameCase& c : NameCases()) {
    const std::string der = NameDer(c.rdns);
    if (const auto theirs = OpenSslNameText(der)) {
      EXPECT_EQ(detail::DistinguishedNameText(der), *theirs) << c.text;
    }
  }
  // Every character at the start, inside, at the end and alone: Latin-1 (T61String) and
  // ASCII in UTF-8.
  for (unsigned byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    for (const unsigned char tag : {kT61, kUtf8}) {
      if (tag == kUtf8 && byte >= 0x80) continue;
      for (const std::string& value : {std::string(1, c), std::string("a") + c + "a",
                                       c + std::string("a"), "a" + std::string(1, c)}) {
        const std::string der = NameDer({{{kCn, tag, value}}});
        EXPECT_EQ(detail::DistinguishedNameText(der), OpenSslNameText(der).value_or("?"))
            << byte << " in " << int(tag);
      }
    }
  }
  // The attribute names: OpenSSL's where this code names the attribute, else the dotted OID.
  std::size_t named = 0;
  for (const char* base :
       {"2.5.4.", "1.2.840.113549.1.9.", "0.9.2342.19200300.100.1.", "1.3.6.1.4.1.311.60.2.1."}) {
    for (int arc = 0; arc <= 100; ++arc) {
      const std::string dotted = base + std::to_string(arc);
      std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj(dotted.c_str(), 1),
                                                                    &ASN1_OBJECT_free);
      ASSERT_TRUE(oid) << dotted;
      const std::string contents(reinterpret_cast<const char*>(OBJ_get0_data(oid.get())),
                                 OBJ_length(oid.get()));
      const std::string der = NameDer({{{contents, kUtf8, "v"}}});
      const std::string ours = detail::DistinguishedNameText(der);
      if (ours.rfind(dotted + "=", 0) == 0) {
        EXPECT_EQ(ours, dotted + "=#0C0176");
      } else {
        EXPECT_EQ(ours, OpenSslNameText(der).value_or("?")) << dotted;
        ++named;
      }
    }
  }
  EXPECT_GE(named, 30u);
}

// The signed images, made once for the suite.
class SignedImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ =
        std::filesystem::temp_directory_path() / ("quillon-signed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    test::ImageSpec x86;
    x86.machine = 0x014c;
    test::WriteBytes(dir_ / "unsigned32.exe", test::BuiltImage(x86));
    test::ImageSpec x64;
    x64.dll = true;
    x64.imports = {"KERNEL32.dll"};
    test::WriteBytes(dir_ / "unsigned64.dll", test::BuiltImage(x64));
    const std::string command = "'" QUILLON_TEST_SOURCE_DIR "/make_signed_images.sh' '" +
                                dir_.string() + "' 2>" + (dir_ / "log").string();
    const int status = std::system(command.c_str());
    made_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (made_ == 0) {
      std::string error;
      system_ = SignatureVerifier::Create({}, error);
      trusting_ = SignatureVerifier::Create({dir_ / "root.pem"}, error);
    }
  }
  static void TearDownTestSuite() {
    system_.reset();
    trusting_.reset();
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    if (made_ == 77)
      GTEST_SKIP() << "openssl or osslsigncode is not installed (scripts/setup.sh installs them)";
    std::ifstream log(dir_ / "log");
    ASSERT_EQ(made_, 0) << std::string(std::istreambuf_iterator<char>(log), {});
    ASSERT_TRUE(system_ && trusting_);
  }
  static test::Bytes Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return test::Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // A copy of a signed image with a change.
  static std::filesystem::path Changed(const std::string& from, const std::string& to,
                                       const std::function<void(test::Bytes&)>& change) {
    test::Bytes bytes = Read(from);
    change(bytes);
    test::WriteBytes(dir_ / to, bytes);
    return dir_ / to;
  }
  using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;
  // Where data directory 4 (PE32+) and the certificate table are.
  static std::size_t DirectoryOf(const test::Bytes& bytes) {
    const std::uint32_t lfanew = bytes[60] | bytes[61] << 8;
    return lfanew + 24 + 112 + 4 * 8;
  }
  static std::uint32_t Le32(const test::Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }
  // The PKCS #7 of the table's first entry.
  static Pkcs7Ptr SignedDataOf(const test::Bytes& bytes) {
    const std::uint32_t tableAt = Le32(bytes, DirectoryOf(bytes));
    const unsigned char* der = bytes.data() + tableAt + 8;
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &der, Le32(bytes, tableAt) - 8), &PKCS7_free);
  }
  // The table again: one entry holding p7, padded to eight bytes, and its new size in the
  // directory.
  static void PutSignedData(test::Bytes& bytes, PKCS7* p7) {
    const std::size_t directory = DirectoryOf(bytes);
    const std::uint32_t tableAt = Le32(bytes, directory);
    unsigned char* signedDer = nullptr;
    const int signedLength = i2d_PKCS7(p7, &signedDer);
    ASSERT_GT(signedLength, 0);
    const std::uint32_t length = 8 + static_cast<std::uint32_t>(signedLength);
    const std::uint32_t padded = (length + 7) & ~7u;
    bytes.resize(tableAt);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(length >> (8 * i)));
    bytes.insert(bytes.end(), {0x00, 0x02, 0x02, 0x00});
    bytes.insert(bytes.end(), signedDer, signedDer + signedLength);
    bytes.resize(tableAt + padded);
    OPENSSL_free(signedDer);
    for (int i = 0; i < 4; ++i)
      bytes[directory + 4 + i] = static_cast<unsigned char>(padded >> (8 * i));
  }
  static inline std::filesystem::path dir_;
  static inline int made_ = -1;
  static inline std::unique_ptr<SignatureVerifier> system_;
  static inline std::unique_ptr<SignatureVerifier> trusting_;
};

TEST_F(SignedImages, Verdicts) {
  struct Case {
    std::string file;
    SignatureVerdict withSystemStore, withTestRoot;
    std::string digest, signer;
    bool timestamped;
  };
  const std::string signer = "O=Example Ltd, CN=Quillon Test Signer";
  const std::vector<Case> cases = {
      {"unsigned64.dll", SignatureVerdict::None, SignatureVerdict::None, "", "", false},
      {"signed64.dll", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", signer,
       false},
      {"signed32.exe", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", signer,
       false},
      {"sha1.dll", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha1", signer, false},
      {"timestamped.dll", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256", signer,
       true},
      // Expired since: valid only with a timestamp from while it was valid.
      {"expired.dll", SignatureVerdict::Untrusted, SignatureVerdict::Untrusted, "sha256",
       "O=Example Ltd, CN=Expired Signer", false},
      {"expired-timestamped.dll", SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha256",
       "O=Example Ltd, CN=Expired Signer", true},
      // Another root, and a certificate for servers only.
      {"stranger.dll", SignatureVerdict::Untrusted, SignatureVerdict::Untrusted, "sha256",
       "O=Elsewhere, CN=Stranger", false},
      {"server.dll", SignatureVerdict::Untrusted, SignatureVerdict::Untrusted, "sha256",
       "O=Example Ltd, CN=Just A Server", false},
  };
  for (const Case& c : cases) {
    const SignatureCheck bySystem = system_->VerifyFile(dir_ / c.file);
    const SignatureCheck byRoot = trusting_->VerifyFile(dir_ / c.file);
    EXPECT_EQ(bySystem.primary.verdict, c.withSystemStore)
        << c.file << ": " << bySystem.primary.reason;
    EXPECT_EQ(byRoot.primary.verdict, c.withTestRoot) << c.file << ": " << byRoot.primary.reason;
    EXPECT_EQ(byRoot.primary.digest, c.digest) << c.file;
    EXPECT_EQ(byRoot.primary.signer, c.signer) << c.file;
    EXPECT_EQ(byRoot.primary.signedAt.has_value(), c.timestamped) << c.file;
    EXPECT_TRUE(byRoot.others.empty()) << c.file;
    if (c.withTestRoot != SignatureVerdict::None) {
      EXPECT_EQ(byRoot.primary.issuer, c.file.rfind("stranger", 0) == 0
                                           ? "O=Elsewhere, CN=Nobody's Root"
                                           : "O=Quillon Tests, CN=Quillon Test Root");
    }
  }
  // An independent reader agrees on which of them verify: osslsigncode, given the same root
  // for the signatures and their timestamps.
  for (const Case& c : cases) {
    const std::string command = "osslsigncode verify -in '" + (dir_ / c.file).string() +
                                "' -CAfile '" + (dir_ / "root.pem").string() + "' -TSA-CAfile '" +
                                (dir_ / "root.pem").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0,
              c.withTestRoot == SignatureVerdict::Valid)
        << c.file;
  }
  EXPECT_EQ(trusting_->VerifyFile(dir_ / "expired-timestamped.dll").primary.signedAt, 1590969600);
  EXPECT_NE(trusting_->VerifyFile(dir_ / "server.dll").primary.reason.find("code signing"),
            std::string::npos);
  // The stranger's root given as well: valid.
  std::string error;
  const auto both = SignatureVerifier::Create({dir_ / "root.pem", dir_ / "other-root.pem"}, error);
  ASSERT_TRUE(both) << error;
  EXPECT_EQ(both->VerifyFile(dir_ / "stranger.dll").primary.verdict, SignatureVerdict::Valid);
}

// Readers share one verifier: a fresh one, checked from several threads at once, gives each
// file the answer one thread gives (the TSan preset runs this to find races in the chain check).
TEST_F(SignedImages, ManyReadersShareOneVerifier) {
  const std::vector<std::string> files = {
      "signed64.dll", "timestamped.dll", "expired-timestamped.dll", "nested.dll", "stranger.dll",
      "server.dll",   "expired.dll"};
  std::string error;
  const auto shared = SignatureVerifier::Create({dir_ / "root.pem"}, error);
  ASSERT_TRUE(shared) << error;
  std::vector<std::vector<SignatureCheck>> seen(4);
  std::vector<std::thread> readers;
  for (auto& mine : seen)
    readers.emplace_back([&, out = &mine] {
      for (int round = 0; round < 3; ++round)
        for (const std::string& file : files) out->push_back(shared->VerifyFile(dir_ / file));
    });
  for (std::thread& reader : readers) reader.join();
  for (const auto& mine : seen)
    for (std::size_t i = 0; i < mine.size(); ++i)
      EXPECT_EQ(mine[i], trusting_->VerifyFile(dir_ / files[i % files.size()]))
          << files[i % files.size()];
}

TEST_F(SignedImages, NestedSignaturesAreEachChecked) {
  const SignatureCheck check = trusting_->VerifyFile(dir_ / "nested.dll");
  EXPECT_EQ(check.primary.verdict, SignatureVerdict::Valid);
  EXPECT_EQ(check.primary.digest, "sha256");
  ASSERT_EQ(check.others.size(), 1u);
  EXPECT_EQ(check.others[0].verdict, SignatureVerdict::Valid);
  EXPECT_EQ(check.others[0].digest, "sha1");
}

// A PKCS #9 countersignature, the timestamp older signing tools add (osslsigncode makes one
// only with a timestamp server on the network): added here with OpenSSL to the signature of
// the signer that expired, by the test's timestamp authority, at a time it was valid.
TEST_F(SignedImages, CountersignatureGivesTheSigningTime) {
  test::Bytes bytes = Read("expired.dll");
  const Pkcs7Ptr p7 = SignedDataOf(bytes);
  ASSERT_TRUE(p7);
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  ASSERT_NE(signer, nullptr);

  const auto pem = [](const std::filesystem::path& file) {
    return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_file(file.c_str(), "r"), &BIO_free);
  };
  std::unique_ptr<X509, decltype(&X509_free)> tsa(
      PEM_read_bio_X509(pem(dir_ / "tsa.pem").get(), nullptr, nullptr, nullptr), &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(pem(dir_ / "tsa.key").get(), nullptr, nullptr, nullptr),
      &EVP_PKEY_free);
  ASSERT_TRUE(tsa && key);
  PKCS7_SIGNER_INFO* counter = PKCS7_SIGNER_INFO_new();
  ASSERT_EQ(PKCS7_SIGNER_INFO_set(counter, tsa.get(), key.get(), EVP_sha256()), 1);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(signer->enc_digest->data, static_cast<std::size_t>(signer->enc_digest->length), digest,
             &digestLength, EVP_sha256(), nullptr);
  ASN1_OCTET_STRING* imprint = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(imprint, digest, static_cast<int>(digestLength));
  PKCS7_add_signed_attribute(counter, NID_pkcs9_contentType, V_ASN1_OBJECT,
                             OBJ_nid2obj(NID_pkcs7_data));
  PKCS7_add_signed_attribute(counter, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, imprint);
  PKCS7_add_signed_attribute(counter, NID_pkcs9_signingTime, V_ASN1_UTCTIME,
                             ASN1_UTCTIME_set(nullptr, 1590969600));
  ASSERT_EQ(PKCS7_SIGNER_INFO_sign(counter), 1);
  unsigned char* counterDer = nullptr;
  const int counterLength = i2d_PKCS7_SIGNER_INFO(counter, &counterDer);
  PKCS7_SIGNER_INFO_free(counter);
  ASN1_STRING* sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, counterDer, counterLength);
  OPENSSL_free(counterDer);
  PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence);
  PKCS7_add_certificate(p7.get(), tsa.get());

  PutSignedData(bytes, p7.get());
  test::WriteBytes(dir_ / "countersigned.dll", bytes);

  const SignatureCheck check = trusting_->VerifyFile(dir_ / "countersigned.dll");
  EXPECT_EQ(check.primary.verdict, SignatureVerdict::Valid) << check.primary.reason;
  EXPECT_EQ(check.primary.signedAt, 1590969600);
  // The system's store trusts neither authority nor signer: the time is still shown.
  const SignatureCheck untrusted = system_->VerifyFile(dir_ / "countersigned.dll");
  EXPECT_EQ(untrusted.primary.verdict, SignatureVerdict::Untrusted);
  EXPECT_EQ(untrusted.primary.signedAt, 1590969600);
}

// The elements of DER contents, each whole, and an element's contents.
std::vector<std::string> Elements(std::string_view contents) {
  std::vector<std::string> out;
  while (contents.size() >= 2) {
    std::size_t header = 2, length = static_cast<unsigned char>(contents[1]);
    if (length & 0x80) {
      header += length & 0x7F;
      length = 0;
      for (std::size_t i = 2; i < header; ++i)
        length = length << 8 | static_cast<unsigned char>(contents[i]);
    }
    out.emplace_back(contents.substr(0, header + length));
    contents.remove_prefix(std::min(contents.size(), header + length));
  }
  return out;
}
std::string Contents(std::string_view element) {
  const std::size_t length = static_cast<unsigned char>(element[1]);
  return std::string(element.substr(2 + ((length & 0x80) ? (length & 0x7F) : 0)));
}

// An RFC 3161 token (ContentInfo { OID, [0] SignedData }) with a version 1 attribute
// certificate ([1] in the certificates' SET) beside the authority's certificates, as
// Microsoft's authorities send: the certificates are not signed, so the token still verifies.
std::string WithAttributeCertificate(const std::string& token) {
  const std::string holder = NameDer({{{kCn, kUtf8, "Quillon Test TSA"}}});
  const std::string sha256WithRsa =
      Der(0x30, Der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B") + Der(0x05, ""));
  const std::string info =
      Der(0x30, Der(0xA1, Der(0xA4, holder)) + Der(0x30, Der(0xA4, holder)) + sha256WithRsa +
                    Der(0x02, "\x01") +
                    Der(0x30, Der(0x18, "20190101000000Z") + Der(0x18, "20400101000000Z")) +
                    Der(0x30, ""));
  const std::string attributeCertificate =
      Der(0xA1, info + sha256WithRsa + Der(0x03, std::string(2, '\0')));
  const std::vector<std::string> contentInfo = Elements(Contents(token));
  if (contentInfo.size() != 2) return {};
  std::vector<std::string> fields = Elements(Contents(Elements(Contents(contentInfo[1])).at(0)));
  std::string signedData;
  for (std::string& field : fields) {
    if (static_cast<unsigned char>(field[0]) == 0xA0)
      field = Der(0xA0, Contents(field) + attributeCertificate);
    signedData += field;
  }
  return Der(0x30, contentInfo[0] + Der(0xA0, Der(0x30, signedData)));
}

// The expired signer's timestamp, its token given an attribute certificate: the signing time
// is still read and still moves the chain's check to it; osslsigncode reads the same time.
TEST_F(SignedImages, TimestampTokenWithAnAttributeCertificate) {
  test::Bytes bytes = Read("expired-timestamped.dll");
  const Pkcs7Ptr p7 = SignedDataOf(bytes);
  ASSERT_TRUE(p7);
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  ASSERT_NE(signer, nullptr);
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> tokenOid(
      OBJ_txt2obj("1.3.6.1.4.1.311.3.3.1", 1), &ASN1_OBJECT_free);
  const int at = X509at_get_attr_by_OBJ(signer->unauth_attr, tokenOid.get(), -1);
  ASSERT_GE(at, 0);
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509at_get_attr(signer->unauth_attr, at), 0);
  ASSERT_TRUE(value != nullptr && value->type == V_ASN1_SEQUENCE);
  const std::string token = WithAttributeCertificate(std::string(
      reinterpret_cast<const char*>(value->value.sequence->data), value->value.sequence->length));
  ASSERT_FALSE(token.empty());
  // What the case is about: PKCS #7 cannot read this token, CMS can.
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> asPkcs7(
      d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())), &PKCS7_free);
  EXPECT_FALSE(asPkcs7);
  p = reinterpret_cast<const unsigned char*>(token.data());
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> asCms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size())), &CMS_ContentInfo_free);
  EXPECT_TRUE(asCms);
  ASN1_STRING_set(value->value.sequence, token.data(), static_cast<int>(token.size()));
  PutSignedData(bytes, p7.get());
  test::WriteBytes(dir_ / "attribute-certificate.dll", bytes);

  const SignatureCheck check = trusting_->VerifyFile(dir_ / "attribute-certificate.dll");
  EXPECT_EQ(check.primary.verdict, SignatureVerdict::Valid) << check.primary.reason;
  EXPECT_EQ(check.primary.signedAt, 1590969600);

  const std::string command =
      "osslsigncode verify -in '" + (dir_ / "attribute-certificate.dll").string() + "' -CAfile '" +
      (dir_ / "root.pem").string() + "' -TSA-CAfile '" + (dir_ / "root.pem").string() + "' >'" +
      (dir_ / "verify.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream out(dir_ / "verify.txt");
  const std::string said((std::istreambuf_iterator<char>(out)), {});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  const std::size_t line = said.find("Timestamp time: ");
  ASSERT_NE(line, std::string::npos) << said;
  std::tm tm{};
  ASSERT_NE(::strptime(said.c_str() + line + 16, "%b %d %H:%M:%S %Y GMT", &tm), nullptr) << said;
  EXPECT_EQ(check.primary.signedAt, static_cast<std::int64_t>(::timegm(&tm)))
      << said.substr(line, 50);
}

// A signed image with a 20 GB hole behind it (sparse: no disk spent): the digest would cover
// all of it, so none of it is read, and the verdict says why instead of judging the file.
TEST_F(SignedImages, TooLargeToDigestIsUnchecked) {
  for (const std::string name : {"signed64.dll", "nested.dll"}) {
    const auto file = dir_ / ("huge-" + name);
    std::filesystem::copy_file(dir_ / name, file,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::truncate(file.c_str(), std::int64_t{20} << 30), 0);
    const SignatureCheck check = trusting_->VerifyFile(file);
    std::filesystem::remove(file);
    std::vector<Signature> all{check.primary};
    all.insert(all.end(), check.others.begin(), check.others.end());
    EXPECT_EQ(all.size(), name == "nested.dll" ? 2u : 1u) << name;
    for (const Signature& s : all) {
      EXPECT_EQ(s.verdict, SignatureVerdict::Unchecked) << name;
      EXPECT_NE(s.reason.find("too large to digest"), std::string::npos)
          << name << ": " << s.reason;
      EXPECT_EQ(s.signer, "O=Example Ltd, CN=Quillon Test Signer") << name;
    }
  }
}

TEST_F(SignedImages, TamperedImages) {
  const test::Bytes signedBytes = Read("signed64.dll");
  const std::uint32_t lfanew = signedBytes[60] | signedBytes[61] << 8;
  // The data directory entry of the certificate table (PE32+).
  const std::size_t directory = lfanew + 24 + 112 + 4 * 8;
  const std::uint32_t tableAt = signedBytes[directory] | signedBytes[directory + 1] << 8 |
                                signedBytes[directory + 2] << 16 |
                                static_cast<std::uint32_t>(signedBytes[directory + 3]) << 24;
  ASSERT_GT(tableAt, 0u);
  ASSERT_LT(tableAt, signedBytes.size());
  // The RSA signature value: the last 256-byte OCTET STRING (04 82 01 00) of the table.
  const unsigned char rsa[] = {0x04, 0x82, 0x01, 0x00};
  const auto found = std::find_end(signedBytes.begin() + tableAt, signedBytes.end(), rsa, rsa + 4);
  ASSERT_NE(found, signedBytes.end());
  const std::size_t signatureValue = static_cast<std::size_t>(found - signedBytes.begin()) + 4;

  const struct {
    const char* name;
    std::function<void(test::Bytes&)> change;
    SignatureVerdict verdict;
  } cases[] = {
      {"code.dll", [&](test::Bytes& b) { b[tableAt - 16] ^= 0x01; }, SignatureVerdict::BadDigest},
      {"header.dll", [&](test::Bytes& b) { b[lfanew + 24 + 2] ^= 0x01; },
       SignatureVerdict::BadDigest},
      // The checksum is not covered: changing it changes nothing.
      {"checksum.dll", [&](test::Bytes& b) { b[lfanew + 24 + 64] ^= 0xFF; },
       SignatureVerdict::Valid},
      {"signature.dll", [&](test::Bytes& b) { b[signatureValue + 100] ^= 0x01; },
       SignatureVerdict::BadSignature},
      {"cut.dll", [&](test::Bytes& b) { b.resize(b.size() - 40); }, SignatureVerdict::Malformed},
      {"outside.dll", [&](test::Bytes& b) { b[directory + 3] = 0x7F; },
       SignatureVerdict::Malformed},
      {"garbage.dll",
       [&](test::Bytes& b) { std::fill(b.begin() + tableAt + 8, b.begin() + tableAt + 40, 0xEE); },
       SignatureVerdict::Malformed},
      {"no-entry.dll", [&](test::Bytes& b) { b[tableAt + 6] = 0x01; }, SignatureVerdict::Malformed},
  };
  for (const auto& c : cases) {
    const SignatureCheck check = trusting_->VerifyFile(Changed("signed64.dll", c.name, c.change));
    EXPECT_EQ(check.primary.verdict, c.verdict) << c.name << ": " << check.primary.reason;
    if (c.verdict != SignatureVerdict::Malformed) {
      EXPECT_EQ(check.primary.digest, "sha256") << c.name;
    }
  }
}

// A source over bytes in memory that keeps the largest read it was asked for.
class CountingSource final : public pe::ByteSource {
 public:
  explicit CountingSource(const test::Bytes& bytes) : memory_(bytes) {}
  std::uint64_t Size() const override { return memory_.Size(); }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    largest = std::max(largest, n);
    return memory_.ReadAt(offset, out, n);
  }
  mutable std::size_t largest = 0;

 private:
  pe::MemorySource memory_;
};

// A package's entry is checked from memory: every image of the table above, and some changed
// after signing, give the answer their file gives. An image larger than a block is read in
// blocks of at most 1 MB.
TEST_F(SignedImages, FromMemoryAsFromAFile) {
  std::vector<std::string> files = {
      "unsigned64.dll", "signed64.dll", "signed32.exe", "sha1.dll",   "timestamped.dll",
      "expired.dll",    "stranger.dll", "server.dll",   "nested.dll", "expired-timestamped.dll"};
  const test::Bytes signedBytes = Read("signed64.dll");
  const std::uint32_t tableAt = Le32(signedBytes, DirectoryOf(signedBytes));
  Changed("signed64.dll", "memory-code.dll", [&](test::Bytes& b) { b[tableAt - 16] ^= 0x01; });
  Changed("signed64.dll", "memory-cut.dll", [](test::Bytes& b) { b.resize(b.size() - 40); });
  // 3 MB after the table: covered by the digest, so it no longer matches.
  Changed("signed64.dll", "memory-long.dll",
          [](test::Bytes& b) { b.resize(b.size() + (3 << 20), 0x5A); });
  files.insert(files.end(), {"memory-code.dll", "memory-cut.dll", "memory-long.dll"});
  for (const std::string& file : files) {
    const test::Bytes bytes = Read(file);
    const CountingSource source(bytes);
    const SignatureCheck fromMemory = trusting_->VerifySource(source);
    EXPECT_EQ(fromMemory, trusting_->VerifyFile(dir_ / file)) << file;
    EXPECT_EQ(system_->VerifySource(pe::MemorySource(bytes)), system_->VerifyFile(dir_ / file))
        << file;
    EXPECT_LE(source.largest, std::size_t{1} << 20) << file;
  }
  EXPECT_EQ(trusting_->VerifySource(pe::MemorySource(Read("memory-long.dll"))).primary.verdict,
            SignatureVerdict::BadDigest);
  EXPECT_EQ(trusting_->VerifySource(pe::MemorySource(Read("nested.dll"))).others.size(), 1u);
}

// A check told to stop (the window's details reader, for a newer request or on closing) ends
// between two blocks of the digest and answers unchecked; one never told gives the usual answer.
TEST_F(SignedImages, AStoppedCheckEndsBetweenBlocksAsUnchecked) {
  // 5 MB after the table, all of it digested.
  Changed("signed64.dll", "stopped-long.dll",
          [](test::Bytes& b) { b.resize(b.size() + (5 << 20), 0x5A); });
  const test::Bytes bytes = Read("stopped-long.dll");
  std::string error;
  const std::unique_ptr<SignatureVerifier> verifier =
      SignatureVerifier::Create({dir_ / "root.pem"}, error);
  ASSERT_TRUE(verifier) << error;
  std::atomic<bool> stop{false};
  verifier->StopWhen(&stop);
  const StoppingSource source(bytes, stop);
  const SignatureCheck stopped = verifier->VerifySource(source);
  EXPECT_EQ(stopped.primary.verdict, SignatureVerdict::Unchecked);
  EXPECT_EQ(stopped.primary.reason, SignatureVerifier::StoppedReason());
  EXPECT_LE(source.furthest, std::uint64_t{2} << 20);  // not the 5 MB that follow
  // Never set: the answer of a verifier without a flag (the file changed after signing).
  std::atomic<bool> never{false};
  verifier->StopWhen(&never);
  const SignatureCheck whole = verifier->VerifySource(pe::MemorySource(bytes));
  EXPECT_EQ(whole, trusting_->VerifySource(pe::MemorySource(bytes)));
  EXPECT_EQ(whole.primary.verdict, SignatureVerdict::BadDigest);
}

// An image in memory whose digest would cover more than 4 GiB: unchecked, and the bytes past
// its table are never asked for.
TEST_F(SignedImages, FromMemoryTooLargeToDigestIsUnchecked) {
  class Padded final : public pe::ByteSource {
   public:
    explicit Padded(test::Bytes bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return std::uint64_t{20} << 30; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
      if (offset + n > bytes_.size()) {
        readPast = true;
        return false;
      }
      std::memcpy(out, bytes_.data() + offset, n);
      return true;
    }
    mutable bool readPast = false;

   private:
    test::Bytes bytes_;
  };
  const Padded source(Read("signed64.dll"));
  const SignatureCheck check = trusting_->VerifySource(source);
  EXPECT_EQ(check.primary.verdict, SignatureVerdict::Unchecked) << check.primary.reason;
  EXPECT_EQ(check.primary.signer, "O=Example Ltd, CN=Quillon Test Signer");
  EXPECT_FALSE(source.readPast);
}

// Debian's signed GRUB (scripts/setup.sh unpacks it and Debian's Secure Boot CA from their
// packages): signed by "Debian Secure Boot Signer 2022 - grub2"; the system's store does not
// hold the root, the CA from shim's package does.
TEST(SignatureRealImage, DebianSignedGrub) {
  const std::filesystem::path files = QUILLON_DEBIAN_FILES;
  if (!std::filesystem::exists(files / "grubx64.efi.signed") ||
      !std::filesystem::exists(files / "debian-uefi-ca.der"))
    GTEST_SKIP() << "no " << files.string() << " (scripts/setup.sh downloads it)";
  std::string error;
  const auto system = SignatureVerifier::Create({}, error);
  const auto debian = SignatureVerifier::Create({files / "debian-uefi-ca.der"}, error);
  ASSERT_TRUE(system && debian) << error;
  const SignatureCheck untrusted = system->VerifyFile(files / "grubx64.efi.signed");
  EXPECT_EQ(untrusted.primary.verdict, SignatureVerdict::Untrusted) << untrusted.primary.reason;
  EXPECT_EQ(untrusted.primary.signer, "CN=Debian Secure Boot Signer 2022 - grub2");
  EXPECT_EQ(untrusted.primary.issuer, "CN=Debian Secure Boot CA");
  EXPECT_EQ(untrusted.primary.digest, "sha256");
  const SignatureCheck valid = debian->VerifyFile(files / "grubx64.efi.signed");
  EXPECT_EQ(valid.primary.verdict, SignatureVerdict::Valid) << valid.primary.reason;
  EXPECT_TRUE(valid.others.empty());
}

TEST(SignatureTrust, UnreadableTrustIsAnError) {
  std::string error;
  EXPECT_EQ(SignatureVerifier::Create({"/nonexistent/roots.pem"}, error), nullptr);
  EXPECT_NE(error.find("/nonexistent/roots.pem"), std::string::npos) << error;
  const auto empty = std::filesystem::temp_directory_path() /
                     ("quillon-empty-trust-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  std::ofstream(empty / "notes.txt") << "no certificate here";
  EXPECT_EQ(SignatureVerifier::Create({empty}, error), nullptr);
  std::filesystem::remove_all(empty);
}

#else

// WinVerifyTrust on images signed on the host (make_signed_images.sh, the suite's fixture).
// Wine's WINTRUST checks the digest and the signer's signature but no chain (it trusts any
// root, expired and server-only certificates included), so what the chain decides is asked
// only on Windows itself.
TEST(SignatureWin32, VerdictsFromWinVerifyTrust) {
  const char* folder = std::getenv("QUILLON_SIGNED_IMAGES");
  if (folder == nullptr || !std::filesystem::exists(std::filesystem::path(folder) / "signed64.dll"))
    GTEST_SKIP() << "no images signed on the host (osslsigncode missing?)";
  const std::filesystem::path dir(folder);
  std::string error;
  const auto system = SignatureVerifier::Create({}, error);
  const auto trusting = SignatureVerifier::Create({dir / "root.pem"}, error);
  ASSERT_TRUE(system && trusting) << error;
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;

  EXPECT_EQ(trusting->VerifyFile(dir / "unsigned64.dll").primary.verdict, SignatureVerdict::None);
  const SignatureCheck signed64 = trusting->VerifyFile(dir / "signed64.dll");
  EXPECT_EQ(signed64.primary.verdict, SignatureVerdict::Valid) << signed64.primary.reason;
  EXPECT_EQ(signed64.primary.signer, "O=Example Ltd, CN=Quillon Test Signer");
  EXPECT_EQ(signed64.primary.issuer, "O=Quillon Tests, CN=Quillon Test Root");
  EXPECT_EQ(signed64.primary.digest, "sha256");
  EXPECT_EQ(trusting->VerifyFile(dir / "sha1.dll").primary.digest, "sha1");
  if (!wine) {
    EXPECT_EQ(system->VerifyFile(dir / "signed64.dll").primary.verdict,
              SignatureVerdict::Untrusted);
    EXPECT_EQ(trusting->VerifyFile(dir / "stranger.dll").primary.verdict,
              SignatureVerdict::Untrusted);
  }

  // Changed after signing: a byte of code, a byte of the signature value, the table cut short.
  std::ifstream in(dir / "signed64.dll", std::ios::binary);
  const test::Bytes original((std::istreambuf_iterator<char>(in)), {});
  const unsigned char rsa[] = {0x04, 0x82, 0x01, 0x00};
  const auto value = std::find_end(original.begin(), original.end(), rsa, rsa + 4);
  ASSERT_NE(value, original.end());
  const std::size_t signatureByte = static_cast<std::size_t>(value - original.begin()) + 104;
  const struct {
    const char* name;
    std::function<void(test::Bytes&)> change;
    SignatureVerdict verdict;
  } cases[] = {
      {"code.dll", [](test::Bytes& b) { b[1100] ^= 0x01; }, SignatureVerdict::BadDigest},
      {"signature.dll", [&](test::Bytes& b) { b[signatureByte] ^= 0x01; },
       SignatureVerdict::BadSignature},
      {"cut.dll", [](test::Bytes& b) { b.resize(b.size() - 40); }, SignatureVerdict::Malformed},
  };
  const auto scratch = std::filesystem::temp_directory_path() / "quillon-signature-win32";
  std::filesystem::create_directories(scratch);
  for (const auto& c : cases) {
    test::Bytes bytes = original;
    c.change(bytes);
    test::WriteBytes(scratch / c.name, bytes);
    const SignatureCheck check = trusting->VerifyFile(scratch / c.name);
    EXPECT_EQ(check.primary.verdict, c.verdict) << c.name << ": " << check.primary.reason;
  }
  std::filesystem::remove_all(scratch);
}

// Images in memory (a package's entries) are checked by the core's own CryptoAPI path, chains
// included, so they get the verdicts Linux gives the same images (its table above), where
// Wine's WinVerifyTrust would pass any chain; an image whose file verdict needs no chain rule
// gets its file's answer too.
TEST(SignatureWin32, FromMemoryAsOnLinux) {
  const char* folder = std::getenv("QUILLON_SIGNED_IMAGES");
  if (folder == nullptr || !std::filesystem::exists(std::filesystem::path(folder) / "signed64.dll"))
    GTEST_SKIP() << "no images signed on the host (osslsigncode missing?)";
  const std::filesystem::path dir(folder);
  std::string error;
  const auto system = SignatureVerifier::Create({}, error);
  const auto trusting = SignatureVerifier::Create({dir / "root.pem"}, error);
  const auto both = SignatureVerifier::Create({dir / "root.pem", dir / "other-root.pem"}, error);
  ASSERT_TRUE(system && trusting && both) << error;
  const auto read = [&dir](const std::string& name) {
    std::ifstream file(dir / name, std::ios::binary);
    return test::Bytes((std::istreambuf_iterator<char>(file)), {});
  };
  test::Bytes changed = read("signed64.dll");
  changed[1100] ^= 0x01;
  test::Bytes cut = read("signed64.dll");
  cut.resize(cut.size() - 40);
  test::Bytes longer = read("signed64.dll");
  longer.resize(longer.size() + (3 << 20), 0x5A);  // covered by the digest, past the table
  const struct {
    std::string name;
    test::Bytes bytes;
    SignatureVerdict withSystemStore, withTestRoot;
    std::string digest;
    bool timestamped;
    std::size_t others;
  } cases[] = {
      {"unsigned64.dll", read("unsigned64.dll"), SignatureVerdict::None, SignatureVerdict::None, "",
       false, 0},
      {"signed64.dll", read("signed64.dll"), SignatureVerdict::Untrusted, SignatureVerdict::Valid,
       "sha256", false, 0},
      {"signed32.exe", read("signed32.exe"), SignatureVerdict::Untrusted, SignatureVerdict::Valid,
       "sha256", false, 0},
      {"sha1.dll", read("sha1.dll"), SignatureVerdict::Untrusted, SignatureVerdict::Valid, "sha1",
       false, 0},
      {"timestamped.dll", read("timestamped.dll"), SignatureVerdict::Untrusted,
       SignatureVerdict::Valid, "sha256", true, 0},
      {"expired.dll", read("expired.dll"), SignatureVerdict::Untrusted, SignatureVerdict::Untrusted,
       "sha256", false, 0},
      {"expired-timestamped.dll", read("expired-timestamped.dll"), SignatureVerdict::Untrusted,
       SignatureVerdict::Valid, "sha256", true, 0},
      {"stranger.dll", read("stranger.dll"), SignatureVerdict::Untrusted,
       SignatureVerdict::Untrusted, "sha256", false, 0},
      {"server.dll", read("server.dll"), SignatureVerdict::Untrusted, SignatureVerdict::Untrusted,
       "sha256", false, 0},
      {"nested.dll", read("nested.dll"), SignatureVerdict::Untrusted, SignatureVerdict::Valid,
       "sha256", false, 1},
      {"a byte of code", changed, SignatureVerdict::BadDigest, SignatureVerdict::BadDigest,
       "sha256", false, 0},
      {"3 MB more", longer, SignatureVerdict::BadDigest, SignatureVerdict::BadDigest, "sha256",
       false, 0},
      {"the table cut short", cut, SignatureVerdict::Malformed, SignatureVerdict::Malformed, "",
       false, 0},
  };
  for (const auto& c : cases) {
    const SignatureCheck bySystem = system->VerifySource(pe::MemorySource(c.bytes));
    const SignatureCheck byRoot = trusting->VerifySource(pe::MemorySource(c.bytes));
    EXPECT_EQ(bySystem.primary.verdict, c.withSystemStore)
        << c.name << ": " << bySystem.primary.reason;
    EXPECT_EQ(byRoot.primary.verdict, c.withTestRoot) << c.name << ": " << byRoot.primary.reason;
    EXPECT_EQ(byRoot.primary.digest, c.digest) << c.name;
    EXPECT_EQ(byRoot.primary.signedAt.has_value(), c.timestamped) << c.name;
    ASSERT_EQ(byRoot.others.size(), c.others) << c.name;
    if (c.others > 0) {
      EXPECT_EQ(byRoot.others[0].verdict, SignatureVerdict::Valid) << c.name;
      EXPECT_EQ(byRoot.others[0].digest, "sha1") << c.name;
    }
    if (c.withTestRoot == SignatureVerdict::Valid && c.name != "expired-timestamped.dll") {
      const SignatureCheck fromFile = trusting->VerifyFile(dir / c.name);
      EXPECT_EQ(byRoot.primary.verdict, fromFile.primary.verdict) << c.name;
      EXPECT_EQ(byRoot.primary.signer, fromFile.primary.signer) << c.name;
      EXPECT_EQ(byRoot.primary.issuer, fromFile.primary.issuer) << c.name;
      EXPECT_EQ(byRoot.primary.digest, fromFile.primary.digest) << c.name;
    }
  }
  const SignatureCheck timestamped =
      trusting->VerifySource(pe::MemorySource(read("expired-timestamped.dll")));
  EXPECT_EQ(timestamped.primary.signedAt, 1590969600);
  EXPECT_EQ(timestamped.primary.signer, "O=Example Ltd, CN=Expired Signer");
  EXPECT_NE(trusting->VerifySource(pe::MemorySource(read("server.dll")))
                .primary.reason.find("code signing"),
            std::string::npos);
  EXPECT_EQ(both->VerifySource(pe::MemorySource(read("stranger.dll"))).primary.verdict,
            SignatureVerdict::Valid);
  // Told to stop once its digest passes 1 MB, the check ends there as unchecked, as on Linux.
  std::atomic<bool> stop{false};
  both->StopWhen(&stop);
  const StoppingSource stopping(longer, stop);
  const SignatureCheck stopped = both->VerifySource(stopping);
  EXPECT_EQ(stopped.primary.verdict, SignatureVerdict::Unchecked) << stopped.primary.reason;
  EXPECT_EQ(stopped.primary.reason, SignatureVerifier::StoppedReason());
  EXPECT_LE(stopping.furthest, std::uint64_t{2} << 20);
}

#endif

}  // namespace
}  // namespace quillon
