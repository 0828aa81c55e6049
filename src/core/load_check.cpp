#include "load_check.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace quillon {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // DLL names are ASCII in practice; the loader's comparison folds more, which no import
  // table of ours needs.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The DLLs every Windows (7 and later; 10 for a few graphics and shell ones) has in System32,
// that applications import by name. Compiled from Microsoft's documentation: the KnownDLLs of
// Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs), the
// "DLL" named in the Requirements of the Win32, COM, DirectX and networking functions
// applications call most, and the kernel modules that WDK drivers link against. Runtime
// redistributables (the Visual C++ runtime, the old DirectX extras) are not on it.
constexpr std::string_view kSystemDlls[] = {
    // KnownDLLs
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll", "kernelbase.dll", "gdi32full.dll",
    "win32u.dll",
    // user interface, graphics, text
    "comctl32.dll", "uxtheme.dll", "dwmapi.dll", "usp10.dll", "msimg32.dll", "d2d1.dll",
    "dwrite.dll", "d3d9.dll", "d3d10.dll", "d3d10_1.dll", "d3d11.dll", "d3d12.dll", "dxgi.dll",
    "ddraw.dll", "dcomp.dll", "d3dcompiler_47.dll", "opengl32.dll", "glu32.dll", "windowscodecs.dll",
    "oleacc.dll", "uiautomationcore.dll", "propsys.dll", "msftedit.dll", "riched20.dll",
    "riched32.dll", "hhctrl.ocx", "mscms.dll", "winspool.drv", "dinput8.dll", "dinput.dll",
    "dsound.dll", "xinput1_4.dll", "xinput9_1_0.dll", "xaudio2_9.dll", "winmm.dll", "avrt.dll",
    "mf.dll", "mfplat.dll", "mfreadwrite.dll", "evr.dll", "dxva2.dll", "msacm32.dll",
    "msvfw32.dll", "avifil32.dll", "quartz.dll", "hid.dll", "winusb.dll", "cfgmgr32.dll",
    "devobj.dll", "powrprof.dll", "wtsapi32.dll", "userenv.dll", "version.dll", "dbghelp.dll",
    "dbgeng.dll", "wer.dll", "pdh.dll", "wevtapi.dll", "tdh.dll", "advpack.dll", "cabinet.dll",
    "msi.dll", "mscoree.dll", "credui.dll", "comsvcs.dll", "sxs.dll", "ktmw32.dll",
    "rstrtmgr.dll", "virtdisk.dll", "fltlib.dll", "winscard.dll", "wintrust.dll", "crypt32.dll",
    "cryptbase.dll", "bcrypt.dll", "bcryptprimitives.dll", "ncrypt.dll", "secur32.dll",
    "sspicli.dll", "cryptui.dll", "cryptnet.dll", "dpapi.dll", "authz.dll", "samcli.dll",
    "netapi32.dll", "netutils.dll", "srvcli.dll", "wkscli.dll", "mpr.dll", "iphlpapi.dll",
    "dnsapi.dll", "dhcpcsvc.dll", "wsock32.dll", "mswsock.dll", "wininet.dll", "winhttp.dll",
    "urlmon.dll", "webservices.dll", "wlanapi.dll", "rasapi32.dll", "fwpuclnt.dll",
    "httpapi.dll", "activeds.dll", "ntdsapi.dll", "shfolder.dll", "sfc.dll",
    "olepro32.dll", "oledlg.dll", "atl.dll", "msxml3.dll", "msxml6.dll", "xmllite.dll",
    "dbgcore.dll", "imgutil.dll",
    // kernel mode
    "ntoskrnl.exe", "hal.dll", "ndis.sys", "fltmgr.sys", "wdfldr.sys", "ksecdd.sys", "cng.sys",
    "netio.sys", "storport.sys", "classpnp.sys", "hidclass.sys", "ks.sys", "portcls.sys",
};

constexpr std::size_t kKeptFolders = 256;
constexpr std::size_t kKeptDlls = 4096;

}  // namespace

const char* ImportVerdictName(ImportVerdict verdict) {
  switch (verdict) {
    case ImportVerdict::Beside: return "beside";
    case ImportVerdict::System: return "system";
    case ImportVerdict::Redist: return "redist";
    case ImportVerdict::Missing: return "missing";
    case ImportVerdict::Mismatch: return "mismatch";
  }
  return "missing";
}

bool IsSystemDll(std::string_view name) {
  const std::string lower = Lower(name);
  if (StartsWith(lower, "api-ms-win-") || StartsWith(lower, "ext-ms-")) return true;  // API sets
  return std::find(std::begin(kSystemDlls), std::end(kSystemDlls), lower) != std::end(kSystemDlls);
}

bool IsRedistributableDll(std::string_view name) {
  const std::string lower = Lower(name);
  // The Visual C++ runtime (every version), the universal CRT as shipped with applications,
  // MFC and ATL, OpenMP, C++ AMP, and the DirectX end-user runtime's extras.
  for (const std::string_view prefix :
       {"vcruntime", "msvcp", "msvcr", "ucrtbase", "concrt", "vcomp", "vccorlib", "mfc", "atl1",
        "atl7", "atl8", "atl9", "vcamp", "d3dx9_", "d3dx10_", "d3dx11_", "d3dcompiler_4",
        "xinput1_", "xaudio2_", "xapofx1_", "x3daudio1_"})
    if (StartsWith(lower, prefix) && lower.size() > 4 && lower.substr(lower.size() - 4) == ".dll")
      return true;
  return false;
}

bool LoadsInto(const ImageInspection& importer, const ImageInspection& dll) {
  if (!dll.machine) return false;  // not an image the loader can map
  if (dll.runsAs == RunsAs::Any) return true;  // IL-only "Any CPU": follows the process
  if (!importer.machine || importer.runsAs == RunsAs::Any) return true;  // its process is the loader's choice
  std::string process = MachineName(*importer.machine);
  // An IL-only PE32 program that runs as 64-bit starts an x64 process.
  if (process == "x86" && importer.runsAs == RunsAs::Bits64) process = "x64";
  const std::string machine = MachineName(*dll.machine);
  if (process == "x86") return machine == "x86";
  // x64 code runs in x64 and ARM64EC processes (emulated on ARM64 Windows), which also load
  // ARM64EC code and ARM64X libraries; an ARM64 process loads ARM64 and ARM64X code.
  if (process == "x64" || process == "arm64ec")
    return machine == "x64" || machine == "arm64ec" || machine == "arm64x";
  if (process == "arm64" || process == "arm64x") return machine == "arm64" || machine == "arm64x";
  return machine == process;
}

const LoadChecker::Folder& LoadChecker::FolderOf(const std::filesystem::path& folder) {
  if (const auto it = folders_.find(folder); it != folders_.end()) return it->second;
  // Images come in path order, a folder's together: a few hundred folders' listings are
  // kept, not a whole tree's.
  if (folders_.size() >= kKeptFolders) folders_.clear();
  Folder listed;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    listed.files.emplace(Lower(it->path().filename().string()), it->path());
  return folders_.emplace(folder, std::move(listed)).first->second;
}

const ImageInspection& LoadChecker::InspectionOf(const std::filesystem::path& dll) {
  if (const auto it = dlls_.find(dll); it != dlls_.end()) return it->second;
  if (dlls_.size() >= kKeptDlls) dlls_.clear();
  return dlls_.emplace(dll, InspectImage(dll)).first->second;
}

std::vector<ImportLoad> LoadChecker::Check(const std::filesystem::path& image,
                                           const ImageInspection& inspection,
                                           const ImageDetails& details) {
  std::vector<ImportLoad> loads;
  if (details.imports.empty() && details.delayImports.empty()) return loads;  // no listing needed
  const Folder& folder = FolderOf(image.parent_path());
  const auto judge = [&](const std::string& name, bool delay) {
    ImportLoad load{name, delay, ImportVerdict::Missing, {}};
    if (const auto it = folder.files.find(Lower(name)); it != folder.files.end()) {
      const ImageInspection& dll = InspectionOf(it->second);
      load.machine = dll.machine ? MachineName(*dll.machine) : "not an image";
      if (dll.runsAs == RunsAs::Any) load.machine += " (any cpu)";
      load.verdict = LoadsInto(inspection, dll) ? ImportVerdict::Beside : ImportVerdict::Mismatch;
    } else if (IsSystemDll(name)) {
      load.verdict = ImportVerdict::System;
    } else if (IsRedistributableDll(name)) {
      load.verdict = ImportVerdict::Redist;
    }
    loads.push_back(std::move(load));
  };
  for (const std::string& name : details.imports) judge(name, false);
  for (const std::string& name : details.delayImports) judge(name, true);
  return loads;
}

}  // namespace quillon
