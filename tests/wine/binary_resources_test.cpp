// What the three shipped binaries say about themselves: the version resource made from the project
// version, the program's manifest, and the licence texts the program carries.
#include <windows.h>

#include <gtest/gtest.h>

#include "resources/resource_ids.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
// The tests read resources back out of the built files and compare them with what the build
// started from: the MARABEL_VERSION macro and the files under MARABEL_SOURCE_DIR. The table of
// binaries drives the version test and, filtered by file type, the check on the libraries.
// VersionInfo holds a version block, while ResourceText fetches other resources as raw bytes. Both
// turn a failed read into an ordinary value, such as an empty buffer or "<missing>", which the
// tests then compare or assert on.
struct Binary {
  const char* path;  // in the build folder
  const wchar_t* fileName;
  const wchar_t* description;
  DWORD fileType;
};
const Binary kBinaries[] = {
    {"/app/Marabel.exe", L"Marabel.exe", L"Marabel soundboard", VFT_APP},
    {"/audiolib/bass.dll", L"bass.dll", L"Marabel audio library", VFT_DLL},
    {"/skinengine/SkinH_EL.dll", L"SkinH_EL.dll", L"Marabel skin engine", VFT_DLL},
};

// Wine maps drive Z: to the root of the Unix file system by default, so /build/app/x.exe becomes
// Z:/build/app/x.exe. Widening byte by byte suits ASCII paths only.
std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring wide(unixPath.begin(), unixPath.end());
  return L"Z:" + wide;
}
std::wstring BuildPath(const char* relative) { return WindowsPath(std::string(MARABEL_BINARY_DIR) + relative); }

std::wstring Wide(const char* ascii) { return std::wstring(ascii, ascii + strlen(ascii)); }

// Binary mode keeps the line ends, so the text can be compared byte for byte with a resource. A
// file that cannot be opened gives an empty string, so callers first search the result for a text
// they know must be there.
std::string ReadSourceFile(const char* name) {
  std::ifstream file(std::string(MARABEL_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Check Present before asking for anything else. The pointer from Fixed points into data_ and is
// valid only as long as this object, whereas String returns a copy.
class VersionInfo {
 public:
  explicit VersionInfo(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return;
    data_.resize(size);
    // Clearing the buffer makes a failed read look the same as a file without a version block.
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
  }
  bool Present() const { return !data_.empty(); }
  const VS_FIXEDFILEINFO* Fixed() const {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }
  std::wstring String(const wchar_t* name) const {
    void* value = nullptr;
    UINT length = 0;
    // The key picks one string table by language and code page, so a string stored only under
    // another table counts as missing.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(data_.data(), key.c_str(), &value, &length) || length == 0) return L"<missing>";
    return std::wstring(static_cast<const wchar_t*>(value));
  }

 private:
  std::vector<BYTE> data_;
};

TEST(BinaryResources, EachBinaryCarriesTheProjectVersionAndSaysWhatItIs) {
  unsigned major = 0, minor = 0, patch = 0;
  // All three numbers must be read: "1.2" would give 2 and stop the test here.
  ASSERT_EQ(sscanf(MARABEL_VERSION, "%u.%u.%u", &major, &minor, &patch), 3) << MARABEL_VERSION;
  for (const Binary& binary : kBinaries) {
    SCOPED_TRACE(binary.path);
    const VersionInfo info(BuildPath(binary.path));
    ASSERT_TRUE(info.Present());
    const VS_FIXEDFILEINFO* fixed = info.Fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts, the more significant one in the high word. Version 1.2.3
    // gives 0x00010002 here and 0x00030000 in the low DWORD, whose fourth part must be 0.
    EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwFileType, binary.fileType);
    EXPECT_EQ(info.String(L"ProductName"), L"Marabel");
    EXPECT_EQ(info.String(L"FileDescription"), binary.description);
    EXPECT_EQ(info.String(L"FileVersion"), Wide(MARABEL_VERSION));
    EXPECT_EQ(info.String(L"ProductVersion"), Wide(MARABEL_VERSION));
    EXPECT_EQ(info.String(L"OriginalFilename"), binary.fileName);
    // Searching backwards from position 0 can match only at the very start, so 0 means the text
    // begins with this prefix.
    EXPECT_EQ(info.String(L"LegalCopyright").rfind(L"Copyright (C) ", 0), 0u) << info.String(L"LegalCopyright").c_str();
  }
}

// The text of resource `id` of `type` in the file, loaded as data.
std::string ResourceText(const std::wstring& path, LPCWSTR type, LPCWSTR id) {
  // Loading as a data file maps the binary without running its code or resolving its imports.
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return "<cannot load>";
  std::string text = "<missing>";
  if (const HRSRC found = FindResourceW(module, id, type)) {
    const HGLOBAL loaded = LoadResource(module, found);
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    // Resource data has no terminating zero, so its length must come from SizeofResource. The copy
    // is made before FreeLibrary unmaps the bytes.
    if (bytes) text.assign(bytes, SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

TEST(BinaryResources, TheProgramsManifestAsksForNoElevationAndDpiAwarenessPerMonitor) {
  const std::string manifest = ResourceText(BuildPath("/app/Marabel.exe"), MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  // The DPI settings' elements as the manifest's source writes them, with the namespaces Windows reads
  // them in (a setting in another namespace is ignored without a word).
  const std::string source = ReadSourceFile("resources/marabel.manifest.in");
  for (const char* element : {"<dpiAware ", "<dpiAwareness "}) {
    const size_t at = source.find(element);
    ASSERT_NE(at, std::string::npos) << element;
    // The element is taken up to the end of its line, so its namespace attribute is compared along
    // with its name.
    const std::string line = source.substr(at, source.find('\n', at) - at);
    EXPECT_NE(manifest.find(line), std::string::npos) << line << "\n" << manifest;
  }
  const char* const expected[] = {
      "level=\"asInvoker\"",
      "uiAccess=\"false\"",
      ">true</dpiAware>",
      ">PerMonitorV2, System</dpiAwareness>",
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  for (const char* text : expected) EXPECT_NE(manifest.find(text), std::string::npos) << text << "\n" << manifest;
  // The adjacent literals join into one, and a manifest version has four parts: 1.2.3 is looked
  // for as 1.2.3.0.
  EXPECT_NE(manifest.find("name=\"Marabel\" version=\"" MARABEL_VERSION ".0\""), std::string::npos) << manifest;
  // The libraries take the manifest of the process that loads them.
  for (const Binary& binary : kBinaries) {
    if (binary.fileType != VFT_DLL) continue;
    // Manifests of libraries use ID 2, that of a program ID 1. A library that cannot be loaded
    // fails too, because "<cannot load>" differs from "<missing>".
    EXPECT_EQ(ResourceText(BuildPath(binary.path), MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(2)), "<missing>")
        << binary.path;
  }
}

TEST(BinaryResources, TheProgramCarriesTheLicenceAndTheNoticesAsTheyAreInTheSource) {
  const std::wstring exe = BuildPath("/app/Marabel.exe");
  const std::string notices = ReadSourceFile("THIRD-PARTY-NOTICES"), licence = ReadSourceFile("LICENSE");
  ASSERT_NE(notices.find("libmpg123"), std::string::npos);
  ASSERT_NE(licence.find("MIT License"), std::string::npos);
  // Type 10 is RT_RCDATA, raw bytes that the resource compiler stores unchanged.
  EXPECT_EQ(ResourceText(exe, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(IDR_NOTICES)), notices);
  EXPECT_EQ(ResourceText(exe, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(IDR_LICENSE)), licence);
}
}  // namespace
