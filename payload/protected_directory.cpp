// The token and the descriptors are read and built by hand from their documented layouts, and
// read through ntdll's native calls: ntdll is in every process, while Advapi32 (which holds the
// Win32 forms of the same three calls) would be loaded for them, at about 14 ms a start under
// Wine.
#include "payload/protected_directory.h"

#include "paths/system_functions.h"
#include "payload/directories.h"
#include "runtime/runtime.h"

#include <winternl.h>

// NTSTATUS results: 0 is success, as OpenProcessToken, GetTokenInformation and
// GetFileSecurityW take it (they fail on any other status, warnings included).
typedef LONG(NTAPI *open_process_token_function)(HANDLE process, ACCESS_MASK access, HANDLE *token);
typedef LONG(NTAPI *token_information_function)(HANDLE token, TOKEN_INFORMATION_CLASS kind,
                                                void *information, ULONG length, ULONG *needed);
typedef LONG(NTAPI *create_file_function)(HANDLE *file, ACCESS_MASK access,
                                          OBJECT_ATTRIBUTES *object, IO_STATUS_BLOCK *done,
                                          LARGE_INTEGER *allocation, ULONG attributes,
                                          ULONG sharing, ULONG disposition, ULONG options,
                                          void *extended, ULONG extended_length);
typedef LONG(NTAPI *security_query_function)(HANDLE object, SECURITY_INFORMATION kind,
                                             PSECURITY_DESCRIPTOR descriptor, ULONG length,
                                             ULONG *needed);

enum : unsigned {
  sid_capacity = 8 + 15 * 4, // a SID of the most sub-authorities there may be
  descriptor_read_capacity = 1024,
  // A probe's path is of the cache folder's capacity; its native form adds a prefix.
  probe_native_capacity = 4096 + 16,
  full_control = 0x1F01FF,     // FILE_ALL_ACCESS
  read_and_execute = 0x1200A9, // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
  inherited_below = 0x03,      // OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
  inherit_only = 0x08,         // INHERIT_ONLY_ACE: applies to the children only
  mandatory_label_ace_type = 0x11,
  no_write_up = 0x1,
};

static const unsigned char system_sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
static const unsigned char administrators_sid[] = {1,  2, 0, 0, 0,    0, 0, 5,
                                                   32, 0, 0, 0, 0x20, 2, 0, 0};
static const unsigned char owner_rights_sid[] = {1, 1, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0};

static bool decided;
static bool protects;
static DWORD token_integrity;
static unsigned char token_user[sid_capacity];
static unsigned char token_label[sid_capacity];
static protected_descriptor descriptor;
static HANDLE volatile held_directory;
static int labels_kept = -1; // not known yet

// The length of a SID with at least one sub-authority (users and labels have one), or 0.
static size_t sid_length(const void *sid) {
  const unsigned char *bytes = static_cast<const unsigned char *>(sid);
  if (bytes == nullptr || bytes[0] != 1 || bytes[1] == 0 || bytes[1] > 15)
    return 0;
  return 8 + 4u * bytes[1];
}

static DWORD last_sub_authority(const unsigned char *sid) {
  const unsigned char *last = sid + 8 + 4 * (sid[1] - 1);
  return static_cast<DWORD>(last[0] | last[1] << 8 | last[2] << 16) | static_cast<DWORD>(last[3])
                                                                          << 24;
}

bool protection_needed(bool elevated, DWORD token_level, DWORD folder_level) {
  return elevated || token_level > folder_level;
}

static void put_word(unsigned char *at, unsigned value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

static void put_dword(unsigned char *at, DWORD value) {
  put_word(at, value & 0xFFFF);
  put_word(at + 2, value >> 16);
}

// One ACE at `at`: header, mask, SID. Returns its size.
static size_t put_ace(unsigned char *at, unsigned type, unsigned flags, DWORD mask,
                      const void *sid) {
  size_t length = sid_length(sid);
  size_t size = 8 + length;
  at[0] = static_cast<unsigned char>(type);
  at[1] = static_cast<unsigned char>(flags);
  put_word(at + 2, static_cast<unsigned>(size));
  put_dword(at + 4, mask);
  const unsigned char *bytes = static_cast<const unsigned char *>(sid);
  for (size_t i = 0; i < length; ++i)
    at[8 + i] = bytes[i];
  return size;
}

static void put_acl_header(unsigned char *acl, size_t size, unsigned count) {
  acl[0] = ACL_REVISION;
  acl[1] = 0;
  put_word(acl + 2, static_cast<unsigned>(size));
  put_word(acl + 4, count);
  put_word(acl + 6, 0);
}

bool build_protected_descriptor(protected_descriptor *out, const void *user,
                                const void *integrity) {
  if (sid_length(user) == 0 || sid_length(integrity) == 0)
    return false;
  size_t at = 8;
  at += put_ace(out->dacl + at, ACCESS_ALLOWED_ACE_TYPE, inherited_below, full_control, system_sid);
  at += put_ace(out->dacl + at, ACCESS_ALLOWED_ACE_TYPE, inherited_below, full_control,
                administrators_sid);
  at += put_ace(out->dacl + at, ACCESS_ALLOWED_ACE_TYPE, inherited_below, full_control, user);
  at += put_ace(out->dacl + at, ACCESS_ALLOWED_ACE_TYPE, inherited_below, read_and_execute,
                owner_rights_sid);
  put_acl_header(out->dacl, at, 4);
  size_t label =
      8 + put_ace(out->sacl + 8, mandatory_label_ace_type, inherited_below, no_write_up, integrity);
  put_acl_header(out->sacl, label, 1);
  out->descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
  out->descriptor.Sbz1 = 0;
  out->descriptor.Control = SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_SACL_PRESENT;
  out->descriptor.Owner = nullptr;
  out->descriptor.Group = nullptr;
  out->descriptor.Sacl = reinterpret_cast<PACL>(out->sacl);
  out->descriptor.Dacl = reinterpret_cast<PACL>(out->dacl);
  return true;
}

template <typename function> static function ntdll(const char *name) {
  return reinterpret_cast<function>(reinterpret_cast<void *>(find_ntdll_function(name)));
}

// Copies the SID at `sid` into `destination` (sid_capacity bytes).
static bool copy_sid(unsigned char *destination, const void *sid) {
  size_t length = sid_length(sid);
  const unsigned char *bytes = static_cast<const unsigned char *>(sid);
  for (size_t i = 0; i < length; ++i)
    destination[i] = bytes[i];
  return length != 0;
}

// The token's elevation, integrity and user. False when any of them cannot be read.
static bool read_token(bool *elevated) {
  open_process_token_function open_token = ntdll<open_process_token_function>("NtOpenProcessToken");
  token_information_function query = ntdll<token_information_function>("NtQueryInformationToken");
  HANDLE token = nullptr;
  if (open_token == nullptr || query == nullptr ||
      open_token(GetCurrentProcess(), TOKEN_QUERY, &token) != 0)
    return false;
  // Each answer holds a pointer into itself, hence buffers of pointer alignment.
  void *answer[64];
  ULONG needed = 0;
  TOKEN_ELEVATION elevation = {};
  bool read =
      query(token, TokenElevation, &elevation, sizeof elevation, &needed) == 0 &&
      query(token, TokenIntegrityLevel, answer, sizeof answer, &needed) == 0 &&
      copy_sid(token_label,
               static_cast<TOKEN_MANDATORY_LABEL *>(static_cast<void *>(answer))->Label.Sid) &&
      query(token, TokenUser, answer, sizeof answer, &needed) == 0 &&
      copy_sid(token_user, static_cast<TOKEN_USER *>(static_cast<void *>(answer))->User.Sid);
  CloseHandle(token);
  if (!read)
    return false;
  *elevated = elevation.TokenIsElevated != 0;
  token_integrity = last_sub_authority(token_label);
  return true;
}

// The mandatory label of the object `handle` (opened with READ_CONTROL): its level and its
// policy; an unlabelled object is at medium integrity. False when the descriptor cannot be read.
static bool read_handle_label(HANDLE handle, DWORD *level, DWORD *policy) {
  security_query_function read = ntdll<security_query_function>("NtQuerySecurityObject");
  // One buffer: labels are read on the start's main thread only.
  static void *buffer[descriptor_read_capacity / sizeof(void *)];
  ULONG needed = 0;
  if (read == nullptr || read(handle, LABEL_SECURITY_INFORMATION, buffer, sizeof buffer, &needed))
    return false;
  *level = medium_integrity;
  *policy = 0;
  const unsigned char *bytes = static_cast<const unsigned char *>(static_cast<void *>(buffer));
  unsigned control = bytes[2] | bytes[3] << 8;
  DWORD offset = static_cast<DWORD>(bytes[12] | bytes[13] << 8 | bytes[14] << 16) |
                 static_cast<DWORD>(bytes[15]) << 24;
  if ((control & SE_SACL_PRESENT) == 0 || offset == 0 || offset + 8 > sizeof buffer)
    return true;
  const unsigned char *acl = bytes + offset;
  unsigned count = acl[4] | acl[5] << 8;
  size_t size = acl[2] | acl[3] << 8;
  if (offset + size > sizeof buffer)
    return true;
  for (size_t at = 8; count > 0 && at + 8 <= size; --count) {
    const unsigned char *ace = acl + at;
    size_t ace_size = ace[2] | ace[3] << 8;
    if (ace_size < 8 || at + ace_size > size)
      break;
    // Header, mask and a SID of one sub-authority at the least.
    if (ace_size < 8 + 12) {
      at += ace_size;
      continue;
    }
    if (ace[0] == mandatory_label_ace_type && (ace[1] & inherit_only) == 0 &&
        sid_length(ace + 8) != 0 && 8 + sid_length(ace + 8) <= ace_size) {
      *policy = ace[4];
      *level = last_sub_authority(ace + 8);
      break;
    }
    at += ace_size;
  }
  return true;
}

// The same for `path`, opened as GetFileSecurityW opens it: for reading its descriptor alone,
// every kind of sharing allowed, a directory too.
static bool read_label(const wchar_t *path, DWORD *level, DWORD *policy) {
  HANDLE object =
      CreateFileW(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (object == INVALID_HANDLE_VALUE)
    return false;
  bool read = read_handle_label(object, level, policy);
  CloseHandle(object);
  return read;
}

bool start_protects_directories(const wchar_t *folder) {
  if (decided)
    return protects;
  decided = true;
  bool elevated = false;
  DWORD folder_level = medium_integrity, policy = 0;
  if (!read_token(&elevated) || !build_protected_descriptor(&descriptor, token_user, token_label))
    return protects = false;
  read_label(folder, &folder_level, &policy);
  return protects = protection_needed(elevated, token_integrity, folder_level);
}

static bool label_protects(DWORD level, DWORD policy) {
  return level >= token_integrity && (policy & no_write_up) != 0;
}

bool directory_is_protected(const wchar_t *directory) {
  DWORD level = 0, policy = 0;
  return read_label(directory, &level, &policy) && label_protects(level, policy);
}

bool object_is_protected(HANDLE object) {
  DWORD level = 0, policy = 0;
  return read_handle_label(object, &level, &policy) && label_protects(level, policy);
}

bool protected_file_attributes(SECURITY_ATTRIBUTES *attributes) {
  if (!decided || !protects)
    return false;
  *attributes = {sizeof *attributes, &descriptor.descriptor, FALSE};
  return true;
}

bool held_directory_is_protected(void) {
  DWORD level = 0, policy = 0;
  HANDLE held = held_directory;
  return held != nullptr && read_handle_label(held, &level, &policy) &&
         label_protects(level, policy);
}

static bool create_with_descriptor(const wchar_t *directory) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor.descriptor, FALSE};
  return CreateDirectoryW(directory, &attributes) != FALSE;
}

// What a directory just made says about the system: with its label or without.
static void learn_labels(const wchar_t *made) {
  if (labels_kept < 0)
    labels_kept = directory_is_protected(made) ? 1 : 0;
}

bool hold_directory(const wchar_t *directory) {
  HANDLE held = CreateFileW(directory, FILE_READ_ATTRIBUTES | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE)
    return false;
  HANDLE before = InterlockedExchangePointer(const_cast<PVOID volatile *>(&held_directory), held);
  if (before != nullptr)
    CloseHandle(before);
  return true;
}

void release_directory_hold(void) {
  HANDLE held = InterlockedExchangePointer(const_cast<PVOID volatile *>(&held_directory), nullptr);
  if (held != nullptr)
    CloseHandle(held);
}

bool make_protected_directory(const wchar_t *directory) {
  ensure_parent_directories(directory);
  if (!create_with_descriptor(directory) || !hold_directory(directory))
    return false;
  learn_labels(directory);
  // Between the creation and the hold, the empty directory could have been swapped for
  // another; one that does not carry the label is not this start's.
  return labels_kept == 0 || held_directory_is_protected();
}

// Makes the directory `path` with the descriptor, to be deleted when `made` is closed (a killed
// process's handles are closed too), in one call that also gives the handle to read its label
// through. False, with *made null, when ntdll lacks the calls or the path does not convert;
// false with *made invalid when the directory cannot be made.
static bool create_probe(const wchar_t *path, HANDLE *made) {
  *made = nullptr;
  static wchar_t native_path[probe_native_capacity];
  size_t units = 0;
  create_file_function create = ntdll<create_file_function>("NtCreateFile");
  if (create == nullptr || !native_path_form(path, native_path, probe_native_capacity, &units))
    return false;
  UNICODE_STRING native = {static_cast<USHORT>(units * sizeof(wchar_t)),
                           static_cast<USHORT>((units + 1) * sizeof(wchar_t)), native_path};
  OBJECT_ATTRIBUTES object = {};
  object.Length = sizeof object;
  object.ObjectName = &native;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  object.SecurityDescriptor = &descriptor.descriptor;
  IO_STATUS_BLOCK done = {};
  HANDLE handle = nullptr;
  LONG status = create(&handle, DELETE | READ_CONTROL | SYNCHRONIZE, &object, &done, nullptr,
                       FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_CREATE,
                       FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                           FILE_OPEN_FOR_BACKUP_INTENT | FILE_DELETE_ON_CLOSE,
                       nullptr, 0);
  *made = status == 0 ? handle : INVALID_HANDLE_VALUE;
  return status == 0;
}

bool labels_are_kept(const wchar_t *probe) {
  if (labels_kept >= 0)
    return labels_kept == 1;
  HANDLE made = nullptr;
  if (create_probe(probe, &made)) {
    DWORD level = 0, policy = 0;
    labels_kept = read_handle_label(made, &level, &policy) && label_protects(level, policy);
    CloseHandle(made);
    return labels_kept == 1;
  }
  // A probe that cannot be made tells nothing; the safe answer is that labels count.
  if (made == INVALID_HANDLE_VALUE || !create_with_descriptor(probe))
    return true;
  learn_labels(probe);
  RemoveDirectoryW(probe);
  return labels_kept == 1;
}

// The folder that holds `directory`: a copy up to its last backslash.
static bool holding_folder(const wchar_t *directory, wchar_t *folder, size_t capacity) {
  size_t length = rt_wcslen(directory);
  while (length > 0 && directory[length - 1] != L'\\')
    --length;
  if (length <= 1 || length > capacity)
    return false;
  for (size_t i = 0; i + 1 < length; ++i)
    folder[i] = directory[i];
  folder[length - 1] = 0;
  return true;
}

bool make_extraction_directory(const wchar_t *directory) {
  // A folder that is not there yet reads as unlabelled, as it will be when it is made.
  static wchar_t folder[4096];
  if (!holding_folder(directory, folder, 4096) || !start_protects_directories(folder))
    return true;
  return make_protected_directory(directory);
}
