// The entry loop of the parent role with writer threads, in this process, on payloads made
// here: every file as the loop writes it alone, whatever the number of writers, also where
// later entries reach the files of earlier ones under other spellings; and where files are
// shared (linked from another tree ahead of the loop), the same tree with those files linked.
#include "payload/entry_loop.h"
#include "payload/entry_writers.h"
#include "payload/extraction_state.h"
#include "payload/payload_reader.h"

#include "payload_frames.h"
#include "tests/windows/support/test_directories.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace {

typedef std::map<std::wstring, std::string> file_tree;

std::string read_file(const std::wstring &path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string data;
  if (file == INVALID_HANDLE_VALUE)
    return "<cannot open>";
  char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
    data.append(block, got);
  CloseHandle(file);
  return data;
}

// Every file below `root` by its path below it, directories with a trailing backslash.
void list_tree(const std::wstring &root, const std::wstring &below, file_tree *tree) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + below + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..")
      continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*tree)[below + name + L"\\"] = "";
      list_tree(root, below + name + L"\\", tree);
    } else {
      (*tree)[below + name] = read_file(root + below + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

unsigned runs;

// Extracts `payload` with `writers` writers into a directory of its own (the directory cache
// of earlier runs must not vouch for directories that are gone) and returns what it wrote.
unsigned own_thread_count() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  unsigned count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId())
      ++count;
  CloseHandle(snapshot);
  return count;
}

std::wstring scratch_root(const wchar_t *kind) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + kind + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(++runs);
}

file_tree extract(const std::string &payload, unsigned writers,
                  const entry_sharing *sharing = nullptr) {
  std::wstring root = scratch_root(L"peltra_writers_test_");
  wcscpy(extraction_directory, root.c_str());
  main_library_path[0] = 0;
  fix_entry_writer_count(writers);
  unsigned threads_before = own_thread_count();
  if (sharing != nullptr)
    share_entry_files(sharing);
  open_payload(reinterpret_cast<const unsigned char *>(payload.data()),
               static_cast<uint32_t>(payload.size()));
  EXPECT_EQ(extract_payload_entries(false), entries_written);
  close_payload();
  if (sharing != nullptr)
    end_entry_file_sharing();
  // The writers have ended by the time the loop returns: none is left for the process's end.
  EXPECT_EQ(own_thread_count(), threads_before) << writers << " writers";
  EXPECT_EQ(std::wstring(main_library_path), root + L"\\main.dll");
  file_tree tree;
  list_tree(root, L"\\", &tree);
  remove_test_tree(root);
  return tree;
}

// The file that an ASCII name reaches, as the file system resolves it: "/" for "\\", "." and
// ".." taken out, trailing dots and blanks dropped, case folded.
std::wstring resolved(const std::wstring &name) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != L'\\' && name[i] != L'/') {
      wchar_t unit = name[i];
      part += unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - L'a' + L'A') : unit;
      continue;
    }
    if (part == L".." && !parts.empty()) {
      parts.pop_back();
    } else if (part != L".") {
      while (!part.empty() && (part.back() == L'.' || part.back() == L' '))
        part.pop_back();
      if (!part.empty())
        parts.push_back(part);
    }
    part.clear();
  }
  std::wstring path;
  for (const std::wstring &each : parts)
    path += L"\\" + each;
  return path;
}

bool is_ascii(const std::wstring &name) {
  for (wchar_t unit : name)
    if (unit >= 0x80)
      return false;
  return true;
}

TEST(EntryWriters, EveryFileAsOneThreadWritesIt) {
  std::vector<test_entry> entries = {{L"main.dll", pattern_bytes(5000, 1)}};
  // Sizes around the read pieces and the buffers, and files streamed through every buffer.
  const size_t sizes[] = {0,     1,     32767,  32768,   32769,          65535,
                          65536, 65537, 300001, 4194304, 5 * 1048576 + 3};
  unsigned seed = 2;
  for (size_t size : sizes)
    entries.push_back({L"sizes\\" + std::to_wstring(size) + L".bin", pattern_bytes(size, seed++)});
  // Many small files in many directories, some deep.
  for (unsigned i = 0; i < 400; ++i)
    entries.push_back({L"d" + std::to_wstring(i % 13) + L"\\sub" + std::to_wstring(i % 3) + L"\\f" +
                           std::to_wstring(i) + L".txt",
                       pattern_bytes(100 + i * 37 % 5000, seed++)});
  entries.push_back({L"a\\b\\c\\d\\e\\f\\g\\h\\deep.txt", pattern_bytes(70000, seed++)});
  // Later entries of one name, under other spellings, after large ones that are still being
  // written when the later ones come.
  entries.push_back({L"dup\\first.bin", pattern_bytes(3 * 1048576, seed++)});
  entries.push_back({L"DUP\\FIRST.BIN", pattern_bytes(10, seed++)});
  entries.push_back({L"dup\\second.bin", pattern_bytes(2 * 1048576 + 7, seed++)});
  entries.push_back({L"dup/second.bin", pattern_bytes(70000, seed++)});
  entries.push_back({L"dup\\third.bin", pattern_bytes(1048576, seed++)});
  entries.push_back({L"x\\..\\dup\\third.bin", pattern_bytes(33, seed++)});
  entries.push_back({L"Dup\\Third.Bin", pattern_bytes(3 * 1048576, seed++)});
  entries.push_back({L"\u00dcn\u00ef\\na\u00efve.bin", pattern_bytes(2 * 1048576, seed++)});
  entries.push_back({L"\u00dcN\u00cf\\NA\u00cfVE.BIN", pattern_bytes(5, seed++)});
  entries.push_back({L"dup\\dot.bin", pattern_bytes(1048576, seed++)});
  entries.push_back({L"dup\\dot.bin.", pattern_bytes(9, seed++)});
  std::string payload = payload_of(entries);

  file_tree alone = extract(payload, 0);
  // Alone, the loop leaves the later entry of a name in its file, also when it is shorter.
  std::map<std::wstring, std::string> expected, found;
  for (const test_entry &entry : entries)
    if (is_ascii(entry.name))
      expected[resolved(entry.name)] = entry.data;
  for (const auto &file : alone)
    if (file.first.back() != L'\\')
      found[resolved(file.first)] = file.second;
  for (const auto &file : expected)
    EXPECT_TRUE(found[file.first] == file.second)
        << std::string(file.first.begin(), file.first.end());
  // The two names outside ASCII reach one file or two, as the file system decides.
  EXPECT_GE(found.size(), expected.size() + 1);
  EXPECT_LE(found.size(), expected.size() + 2);
  // With writers, the very same files.
  for (unsigned writers = 1; writers <= 4; ++writers) {
    file_tree parallel = extract(payload, writers);
    EXPECT_EQ(parallel.size(), alone.size()) << writers << " writers";
    for (const auto &file : alone)
      EXPECT_TRUE(parallel[file.first] == file.second)
          << writers << " writers: " << std::string(file.first.begin(), file.first.end());
  }
}

// One processor writes alone; two writers beside the decoding thread, and a third one for a
// package of at least 1 GiB of content, never more writers than processors.
TEST(EntryWriters, WriterCountFollowsProcessorsAndContent) {
  const uint64_t gib = 1ull << 30;
  const struct {
    unsigned processors;
    uint64_t content_bytes;
    unsigned writers;
  } cases[] = {{1, 0, 0},       {1, 4 * gib, 0},   {2, 0, 2},       {2, 4 * gib, 2},
               {3, gib - 1, 2}, {3, gib, 3},       {15, 0, 2},      {15, gib - 1, 2},
               {15, gib, 3},    {64, 64 * gib, 3}, {64, 1000000, 2}};
  for (const auto &row : cases)
    EXPECT_EQ(writer_count_for(row.processors, row.content_bytes), row.writers)
        << row.processors << " processors, " << row.content_bytes << " bytes";
}

// Shared files: the test's own link function links the files of every third entry from a tree
// that holds them (and makes their directories, as the launcher's does), fails for the others,
// and counts its calls; the loop passes the linked entries' data over.
std::vector<test_entry> shared_entries;
std::wstring shared_source;
volatile LONG link_calls[512];
volatile LONG links_made;

void make_parents(const std::wstring &path) {
  size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos || CreateDirectoryW(path.substr(0, cut).c_str(), nullptr) ||
      GetLastError() != ERROR_PATH_NOT_FOUND)
    return;
  make_parents(path.substr(0, cut));
  CreateDirectoryW(path.substr(0, cut).c_str(), nullptr);
}

bool link_from_source(uint64_t index, wchar_t *scratch) {
  InterlockedIncrement(&link_calls[index]);
  if (index % 3 != 1)
    return false;
  const std::wstring target =
      std::wstring(extraction_directory) + L"\\" + shared_entries[index].name;
  const std::wstring source = shared_source + L"\\" + shared_entries[index].name;
  scratch[0] = 0; // room the real one composes its paths in
  make_parents(target);
  if (!CreateHardLinkW(target.c_str(), source.c_str(), nullptr))
    return false;
  InterlockedIncrement(&links_made);
  return true;
}

bool entry_matches(uint64_t index, const wchar_t *name, uint64_t size) {
  return shared_entries[index].name == name && shared_entries[index].data.size() == size;
}

// Runs of five entries, the last one cut short by the end.
uint64_t runs_of_five(uint64_t index) {
  return index + 5 - index % 5;
}

TEST(EntryWriters, SharedFilesAreLinkedAheadAndTheRestWritten) {
  shared_entries = {{L"main.dll", pattern_bytes(5000, 1)}};
  for (unsigned i = 1; i < 300; ++i)
    shared_entries.push_back({L"p" + std::to_wstring(i % 11) + L"\\q" + std::to_wstring(i % 4) +
                                  L"\\f" + std::to_wstring(i) + L".bin",
                              pattern_bytes(i % 50 == 1 ? 3 * 1048576 + i : 40 + i * 53, i + 7)});
  shared_source = scratch_root(L"peltra_shared_source_");
  for (size_t i = 1; i < shared_entries.size(); i += 3) {
    std::wstring path = shared_source + L"\\" + shared_entries[i].name;
    make_parents(path);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, shared_entries[i].data.data(),
              static_cast<DWORD>(shared_entries[i].data.size()), &written, nullptr);
    CloseHandle(file);
  }
  std::string payload = payload_of(shared_entries);
  file_tree expected = extract(payload, 0);
  entry_sharing sharing = {shared_entries.size(), link_from_source, entry_matches, runs_of_five};
  for (unsigned writers : {0u, 1u, 2u, 4u}) {
    for (LONG &calls : const_cast<LONG(&)[512]>(link_calls))
      calls = 0;
    links_made = 0;
    EXPECT_TRUE(extract(payload, writers, &sharing) == expected) << writers << " writers";
    // Nothing tried twice. The loop makes an entry that no writer has begun its own to write:
    // alone it links every third file itself, with writers those that they reach first.
    if (writers == 0) {
      EXPECT_EQ(links_made, 100);
    }
    EXPECT_LE(links_made, 100) << writers << " writers";
    for (size_t i = 0; i < shared_entries.size(); ++i)
      EXPECT_LE(link_calls[i], 1) << writers << " writers, entry " << i;
  }
  remove_test_tree(shared_source);
  EXPECT_EQ(sharing_writer_count_for(1), 0u);
  EXPECT_EQ(sharing_writer_count_for(3), 3u);
  EXPECT_EQ(sharing_writer_count_for(15), 4u);
}

// While files are shared, a file with another name is never opened for writing, so that a later
// entry of its name cannot change the other tree's file; otherwise it opens as before.
TEST(EntryWriters, AFileWithAnotherNameIsNotOpenedWhileFilesAreShared) {
  std::wstring root = scratch_root(L"peltra_entry_link_test_");
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  std::wstring first = root + L"\\first", second = root + L"\\second";
  HANDLE file = CreateFileW(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, "shared", 6, &written, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), first.c_str(), nullptr));
  entry_sharing sharing = {1, link_from_source, entry_matches, runs_of_five};
  share_entry_files(&sharing);
  EXPECT_EQ(open_entry_file(second.c_str()), INVALID_HANDLE_VALUE);
  end_entry_file_sharing();
  EXPECT_EQ(read_file(first), "shared");
  file = open_entry_file(second.c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(read_file(first), "");
  remove_test_tree(root);
}

TEST(EntryWriters, EmptyListAndOnlyEmptyFiles) {
  EXPECT_TRUE(extract(payload_of({{L"main.dll", ""}}), 3).size() == 1);
  std::vector<test_entry> entries = {{L"main.dll", ""}};
  for (unsigned i = 0; i < 200; ++i)
    entries.push_back({L"e\\" + std::to_wstring(i), ""});
  EXPECT_TRUE(extract(payload_of(entries), 3) == extract(payload_of(entries), 0));
}

// The entry's file opens as CREATE_ALWAYS would open it, whatever is at its name already: a
// file is emptied, a directory in the way fails, and a read-only file goes as the system takes
// CREATE_ALWAYS there (Windows refuses it, Wine empties it).
TEST(EntryWriters, EntryFileOpensAsCreateAlwaysOpens) {
  enum setup { nothing, file_with_data, read_only_file, directory };
  enum expectation { opens_empty, fails, as_the_system_decides };
  const struct {
    setup each;
    expectation expected;
  } cases[] = {{nothing, opens_empty},
               {file_with_data, opens_empty},
               {read_only_file, as_the_system_decides},
               {directory, fails}};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring root =
      std::wstring(temp) + L"peltra_entry_open_test_" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  for (const auto &row : cases) {
    setup each = row.each;
    struct outcome {
      bool opened;
      std::string data;
    } outcomes[2];
    for (int way = 0; way < 2; ++way) {
      std::wstring path = root + L"\\" + std::to_wstring(each) + L"_" + std::to_wstring(way);
      if (each == file_with_data || each == read_only_file) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, "earlier", 7, &written, nullptr);
        CloseHandle(file);
        if (each == read_only_file)
          SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
      } else if (each == directory) {
        CreateDirectoryW(path.c_str(), nullptr);
      }
      HANDLE file = way == 0 ? CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           CREATE_ALWAYS, 0, nullptr)
                             : open_entry_file(path.c_str());
      outcomes[way].opened = file != INVALID_HANDLE_VALUE;
      if (outcomes[way].opened)
        CloseHandle(file);
      outcomes[way].data = each == directory ? "" : read_file(path);
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    if (row.expected != as_the_system_decides) {
      EXPECT_EQ(outcomes[0].opened, row.expected == opens_empty) << "case " << each;
      EXPECT_EQ(outcomes[0].data, "") << "case " << each;
    }
    EXPECT_EQ(outcomes[1].opened, outcomes[0].opened) << "case " << each;
    EXPECT_EQ(outcomes[1].data, outcomes[0].data) << "case " << each;
  }
  remove_test_tree(root);
}

} // namespace
