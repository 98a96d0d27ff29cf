/*
 * Opens the built executable named by SONAQUILL_EXE and checks what it carries: the icon group and
 * its PNG images, the version block, the single manifest, fields of the PE optional header, and
 * the window icon helpers. The Executable fixture maps the file in SetUp and frees it in TearDown.
 * Between the two, resource() reads raw resource bytes for the tests.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/win32/system/wide_text.h"
#include "adapters/win32/window/window_icon.h"
#include "adapters/win32/wine_support.h"

namespace sonaquill::win32::test {
namespace {

// Resources are looked up in this language only, so one stored under another language is not found
// and resource() returns empty.
constexpr WORD kEnglishUnitedStates = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033

#pragma pack(push, 2)
// Packing at 2 keeps these structs at the stored layout: a 6-byte header followed by 14-byte
// entries (1+1+1+1+2+2+4+2).
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE color_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  // The name of the RT_ICON resource that holds this entry's image; the bytes field above must
  // equal that resource's size.
  WORD id;
};
#pragma pack(pop)

// sonaquill.exe, opened for its resources only.
class Executable : public testing::Test {
 protected:
  void SetUp() override {
    auto path = environment("SONAQUILL_EXE");
    ASSERT_TRUE(path.has_value()) << "SONAQUILL_EXE is set by tests/adapters/win32/wine_fixture.sh";
    path_ = to_wide(*path);
    // Mapping as a data file and image resource makes the resources readable without running any
    // of the executable's code.
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << *path;
  }
  void TearDown() override {
    // A failed ASSERT in SetUp can leave module_ null, so TearDown frees only a loaded module.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // A resource's bytes in English (United States); empty when there is none.
  std::string resource(const wchar_t* type, const wchar_t* name) {
    HRSRC found = FindResourceExW(module_, type, name, kEnglishUnitedStates);
    if (found == nullptr) return {};
    const void* data = LockResource(LoadResource(module_, found));
    // The bytes are copied with the length SizeofResource gives, not up to a NUL, so binary data
    // such as PNG images survives whole.
    return std::string(static_cast<const char*>(data), SizeofResource(module_, found));
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
};

// Reads four bytes starting at `at`, most significant first; for example 00 00 01 00 gives 256.
// The caller keeps at + 4 within the string.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

TEST_F(Executable, IconGroupHoldsSixRgbaPngImages) {
  std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(header.count, 6);
  // With six entries the group must be exactly 6 + 6 * 14 = 90 bytes.
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupIconEntry));

  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < header.count; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    const std::uint32_t size = sizes[i];
    // A BYTE cannot hold 256, so the largest entry records 0 (256 % 256), while 48 stays 48.
    EXPECT_EQ(entry.width, size % 256) << size;
    EXPECT_EQ(entry.height, size % 256) << size;
    EXPECT_EQ(entry.bit_count, 32) << size;
    EXPECT_EQ(entry.planes, 1) << size;

    std::string image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes) << size;
    // The first 33 bytes are the signature, the IHDR chunk's length and tag, its 13 data bytes and
    // CRC. Offsets 16 and 20 hold the width and height, 24 the bit depth and 25 the colour type.
    ASSERT_GE(image.size(), 33u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << size;
    EXPECT_EQ(image.substr(12, 4), "IHDR") << size;
    EXPECT_EQ(big_endian(image, 16), size) << "width";
    EXPECT_EQ(big_endian(image, 20), size) << "height";
    EXPECT_EQ(image[24], 8) << size << ": 8-bit samples";
    EXPECT_EQ(image[25], 6) << size << ": RGBA";
  }
}

std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* name) {
  // Language 0000 and code page 04b0 (1200) are the same pair that the Translation check at the
  // end of VersionBlock expects.
  std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return L"<missing>";
  // The reported length counts the terminating NUL, which length - 1 drops. A missing or empty
  // value gives "<missing>", so the comparison fails with readable text.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST_F(Executable, VersionBlock) {
  EXPECT_FALSE(resource(RT_VERSION, MAKEINTRESOURCEW(1)).empty()) << "resource 1, English (United States)";
  DWORD size = GetFileVersionInfoSizeW(path_.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word holds the major number and the low word the minor, so 0x00000001 is 0.1; with a
  // zero LS word the version reads 0.1.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"sonaquill"}, {L"FileDescription", L"Sonaquill"}, {L"FileVersion", L"0.1.0"},
      {L"ProductName", L"Sonaquill"}, {L"ProductVersion", L"0.1.0"},
  };
  for (auto [name, expected] : strings) EXPECT_EQ(version_string(block, name), expected) << to_utf8_lossy(name);

  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes are one language and code-page pair of two WORDs, so exactly one translation is
  // listed.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0);     // language neutral
  EXPECT_EQ(translation[1], 1200);  // Unicode
}

BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  // The LONG_PTR carries the address of the caller's counter, and returning TRUE continues the
  // enumeration to the next name.
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

TEST_F(Executable, ManifestAsksForTheCommonControlsAlone) {
  int manifests = 0;
  // The return value is not checked: with no manifest the count stays 0 and the expectation below
  // fails.
  EnumResourceNamesW(module_, RT_MANIFEST, &count_name, reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);
  std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  for (const char* wanted : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
                             "processorArchitecture=\"*\"", "language=\"*\"", "publicKeyToken=\"6595b64144ccf1df\""}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
  }
  // A substring search, so "dpiAware" also matches inside "dpiAwareness"; either one alone fails
  // the test.
  for (const char* unwanted : {"requestedExecutionLevel", "dpiAware", "dpiAwareness", "supportedOS"}) {
    EXPECT_EQ(manifest.find(unwanted), std::string::npos) << unwanted;
  }
}

// A windowed program without a console, whose main thread reserves 1 MiB of stack.
TEST_F(Executable, WindowedProgramWithAOneMebibyteMainStack) {
  std::ifstream file(std::filesystem::path(path_), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x400u);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt;
  // e_lfanew is the file offset of the NT headers; they are read in the 64-bit layout, which the
  // Magic check confirms.
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 1024u * 1024u);
}

TEST_F(Executable, WindowIconIsLoadedAtTheLargeIconSize) {
  auto icon = load_window_icon(module_, 32512);
  ASSERT_TRUE(icon.has_value()) << icon.error();
  // The expected edge follows from the same rule the loader uses, fed the system's large-icon
  // metric.
  const auto expected = static_cast<std::uint32_t>(large_icon_size(GetSystemMetrics(SM_CXICON)));
  EXPECT_EQ(icon->width, expected);
  EXPECT_EQ(icon->height, expected);
  // Four bytes per RGBA pixel; at 32 pixels that is 32 * 32 * 4 = 4096 bytes.
  EXPECT_EQ(icon->pixels.size(), std::size_t{expected} * expected * 4);
  EXPECT_FALSE(load_window_icon(module_, 1).has_value()) << "no such icon group";
}

TEST(WindowIcon, SizeAndMonochromeRules) {
  // A metric of zero or below falls back to 32, while a positive metric such as 48 is used as it
  // is.
  for (auto [metric, size] : {std::pair{0, 32}, {-4, 32}, {48, 48}, {32, 32}}) EXPECT_EQ(large_icon_size(metric), size);

  // A monochrome icon: mask bits only (an AND mask over an XOR mask), no colour bitmap.
  const std::vector<BYTE> and_mask(32 * 32 / 8, 0x00);
  // One bit per pixel: 32 * 32 / 8 = 128 bytes per mask.
  const std::vector<BYTE> xor_mask(32 * 32 / 8, 0xFF);
  HICON monochrome = CreateIcon(nullptr, 32, 32, 1, 1, and_mask.data(), xor_mask.data());
  ASSERT_NE(monochrome, nullptr);
  auto refused = rgba_from_icon(monochrome);
  // The icon is destroyed before the assertions, so a failing assertion does not leak the handle.
  DestroyIcon(monochrome);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "monochrome icons are not supported");

  // Four pixels in RGBA order, with alphas 255, 128, 255 and 0. The last pixel keeps its colour at
  // zero alpha, so the round trip must not premultiply or drop it.
  RgbaImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 0}};
  HICON colour = icon_from_rgba(image);
  ASSERT_NE(colour, nullptr);
  auto back = rgba_from_icon(colour);
  DestroyIcon(colour);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->pixels, image.pixels) << "colours and alpha survive the round trip";
}

}  // namespace
}  // namespace sonaquill::win32::test
