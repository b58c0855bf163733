// The protected extraction directory: when a start protects, the descriptor the launcher gives
// its directory (read back in SDDL), the hold that keeps the directory from being moved or
// deleted, and what this system shows of the descriptor once the directory is made.
#include "payload/protected_directory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> sid_of(const wchar_t *text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << text;
  std::vector<unsigned char> bytes(static_cast<unsigned char *>(sid),
                                   static_cast<unsigned char *>(sid) + GetLengthSid(sid));
  LocalFree(sid);
  return bytes;
}

std::wstring sddl_of(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION what) {
  wchar_t *text = nullptr;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   what, &text, nullptr));
  std::wstring out = text ? text : L"";
  LocalFree(text);
  return out;
}

std::wstring sddl_of_file(const std::wstring &path) {
  std::vector<unsigned char> buffer(4096);
  DWORD needed = 0;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
  EXPECT_TRUE(GetFileSecurityW(path.c_str(), what, buffer.data(), static_cast<DWORD>(buffer.size()),
                               &needed))
      << GetLastError();
  return sddl_of(buffer.data(), what);
}

std::wstring scratch_folder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"protected_test_" +
                        std::to_wstring(GetCurrentProcessId()) + L"_" +
                        std::to_wstring(GetTickCount64());
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  return folder;
}

TEST(ProtectedDirectory, ElevationOrAHigherIntegrityThanTheFoldersProtects) {
  const struct {
    bool elevated;
    DWORD token, folder;
    bool protects;
  } cases[] = {
      {false, 0x2000, 0x2000, false}, // a start without elevation: its directory is as before
      {true, 0x3000, 0x2000, true},   // elevated
      {true, 0x3000, 0x3000, true},   // elevated, whatever the folder
      {false, 0x3000, 0x2000, true},  // high integrity without elevation (UAC off)
      {false, 0x4000, 0x2000, true},  // a service in a folder users may write
      {false, 0x1000, 0x1000, false}, // a low-integrity process in a low folder
      {false, 0x1000, 0x2000, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(protection_needed(c.elevated, c.token, c.folder), c.protects)
        << c.elevated << " " << c.token << " " << c.folder;
}

TEST(ProtectedDirectory, TheDescriptorReadsBackAsDesigned) {
  std::vector<unsigned char> user = sid_of(L"S-1-5-21-1004336348-1177238915-682003330-512");
  for (const wchar_t *level : {L"S-1-16-12288", L"S-1-16-16384"}) {
    std::vector<unsigned char> label = sid_of(level);
    protected_descriptor made;
    ASSERT_TRUE(build_protected_descriptor(&made, user.data(), label.data()));
    EXPECT_TRUE(IsValidSecurityDescriptor(&made.descriptor));
    EXPECT_EQ(sddl_of(&made.descriptor, DACL_SECURITY_INFORMATION),
              L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
              L"(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-512)"
              L"(A;OICI;0x1200a9;;;OW)");
    // Wine writes no label into SDDL, so the label's entry is read as it lies.
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(&made.descriptor, &present, &sacl, &defaulted));
    ASSERT_TRUE(present && sacl != nullptr && sacl->AceCount == 1);
    void *ace = nullptr;
    ASSERT_TRUE(GetAce(sacl, 0, &ace));
    auto *entry = static_cast<SYSTEM_MANDATORY_LABEL_ACE *>(ace);
    EXPECT_EQ(entry->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(entry->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(entry->Mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
    EXPECT_TRUE(EqualSid(&entry->SidStart, label.data()));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(&made.descriptor, &control, &revision));
    EXPECT_EQ(control & (SE_DACL_PROTECTED | SE_SELF_RELATIVE), SE_DACL_PROTECTED);
  }
  protected_descriptor unused;
  unsigned char not_a_sid[8] = {2};
  EXPECT_FALSE(build_protected_descriptor(&unused, not_a_sid, user.data()));
  EXPECT_FALSE(build_protected_descriptor(&unused, user.data(), nullptr));
}

// Whether a directory made with this token's descriptor keeps its label, read back by the
// system's own calls: what the launcher's probe must answer.
bool label_kept_by_system(const std::wstring &folder) {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<unsigned char> user(256), label(256);
  DWORD needed = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), 256, &needed));
  EXPECT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, label.data(), 256, &needed));
  CloseHandle(token);
  PSID user_sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
  PSID label_sid = reinterpret_cast<TOKEN_MANDATORY_LABEL *>(label.data())->Label.Sid;
  protected_descriptor made;
  EXPECT_TRUE(build_protected_descriptor(&made, user_sid, label_sid));
  std::wstring directory = folder + L"\\oracle";
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &made.descriptor, FALSE};
  EXPECT_TRUE(CreateDirectoryW(directory.c_str(), &attributes));
  // Opened for READ_CONTROL, as Windows' GetFileSecurityW opens it for a label (Wine's asks for
  // no access there, and is refused).
  HANDLE read = CreateFileW(directory.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(read, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<unsigned char> buffer(4096);
  EXPECT_TRUE(GetKernelObjectSecurity(read, LABEL_SECURITY_INFORMATION, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), &needed))
      << GetLastError();
  CloseHandle(read);
  BOOL present = FALSE, defaulted = FALSE;
  PACL sacl = nullptr;
  bool kept = GetSecurityDescriptorSacl(buffer.data(), &present, &sacl, &defaulted) && present &&
              sacl != nullptr && sacl->AceCount > 0;
  EXPECT_TRUE(RemoveDirectoryW(directory.c_str()));
  return kept;
}

// The probe that tells whether this system keeps labels: its answer is the system's, and the
// directory it makes is gone again. Before the test that makes a protected directory, which
// teaches the process the answer without a probe.
TEST(ProtectedDirectory, TheProbeAnswersAsTheSystemKeepsLabels) {
  std::wstring folder = scratch_folder();
  ASSERT_TRUE(start_protects_directories(folder.c_str()));
  bool kept = label_kept_by_system(folder);
  std::wstring probe = folder + L"\\~staging_1_2";
  EXPECT_EQ(labels_are_kept(probe.c_str()), kept);
  EXPECT_EQ(labels_are_kept(probe.c_str()), kept);
  EXPECT_EQ(GetFileAttributesW(probe.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str())) << "the folder is not empty: " << GetLastError();
}

// Under Wine every process has a full administrator token at high integrity, so this one
// protects; what the system keeps of the descriptor is read back. Wine keeps a directory's
// DACL only as its Unix mode and enforces no sharing on directory handles: the protection
// flag, the Administrators' and OWNER RIGHTS' entries, the label, the inheritance to the files
// below and the hold cannot be shown here.
TEST(ProtectedDirectory, MadeNewAndReadBack) {
  std::wstring folder = scratch_folder();
  ASSERT_TRUE(start_protects_directories(folder.c_str()));
  std::wstring directory = folder + L"\\onefile_1_2";
  std::wstring plain = folder + L"\\plain";
  ASSERT_TRUE(make_protected_directory(directory.c_str()));
  ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
  // Only a new directory is taken: one there already may be someone else's.
  EXPECT_FALSE(make_protected_directory(plain.c_str()));
  std::wstring own = sddl_of_file(directory), ordinary = sddl_of_file(plain);
  // No entry for everyone else, which an ordinary directory of this folder has.
  EXPECT_EQ(own.find(L";;;WD)"), std::wstring::npos) << own;
  EXPECT_NE(ordinary.find(L";;;WD)"), std::wstring::npos) << ordinary;
  EXPECT_NE(own.find(L"(A;OICI;FA;;;SY)"), std::wstring::npos) << own;
  // Whether the system keeps labels, as the cache's trust in a tree depends on it: the probe
  // answers as the directory's own read-back does, and is gone again.
  bool labelled = directory_is_protected(directory.c_str());
  EXPECT_EQ(labels_are_kept((folder + L"\\probe").c_str()), labelled);
  EXPECT_EQ(GetFileAttributesW((folder + L"\\probe").c_str()), INVALID_FILE_ATTRIBUTES);
  release_directory_hold();
  EXPECT_TRUE(RemoveDirectoryW(directory.c_str())) << GetLastError();
  EXPECT_TRUE(RemoveDirectoryW(plain.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}

} // namespace
