#include "tools/pack/cli/commands.h"

#include "tools/pack/check/package_files.h"
#include "tools/pack/cli/output.h"
#include "tools/pack/cli/outputs.h"
#include "tools/pack/cli/package_report.h"
#include "tools/pack/cli/progress.h"
#include "tools/pack/errors.h"
#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/package/cache_mode.h"
#include "tools/pack/package/package_image.h"
#include "tools/pack/payload/extract.h"
#include "tools/pack/payload/payload_locate.h"
#include "tools/pack/payload/tree_scan.h"
#include "tools/pack/pe/pe_attach.h"
#include "tools/pack/pe/program_identity.h"
#include "tools/pack/pe/splash_bitmap.h"
#include "tools/pack/platform/platform.h"

#include <chrono>
#include <cinttypes>
#include <memory>

namespace peltra::pack {

namespace {

std::string default_stub() {
  return os::own_directory() + "peltra-stub.exe";
}

void print_summary(const PayloadTotals &totals, double seconds, const std::string &output,
                   bool checked, bool program, const std::optional<PackageIdentity> &identity) {
  tell(format("packed %" PRIu64 " file%s, %s into a payload of %s (%s) in %.1f s: %s%s",
              totals.files, totals.files == 1 ? "" : "s", human_bytes(totals.content_bytes).c_str(),
              human_bytes(totals.payload_bytes).c_str(),
              percent(totals.payload_bytes, totals.content_bytes).c_str(), seconds, output.c_str(),
              checked   ? ""
              : program ? " (the program was not checked: --no-check)"
                        : " (the main library was not checked: --no-check)"));
  if (identity)
    tell(identity_summary(*identity));
}

struct PreparedStub {
  Stub stub;
  PackagePlan plan; // to be applied once the payload is made, which cache mode needs
};

// Reads the stub and works out its changes, so that a bad stub or option fails before any
// compressing.
PreparedStub prepared_stub(const std::string &path, const Invocation &c,
                           const ProgramIdentity *program = nullptr) {
  Stub stub(path, {c.strip_signature});
  ImageResources resources{
      stub.resources(), [&](const ResourceData &data) { return stub.resource_bytes(data); }, path};
  PackagePlan plan = plan_package_image(c.package, resources, program);
  for (const std::string &warning : plan.warnings)
    tell("warning: " + warning);
  return {std::move(stub), std::move(plan)};
}

// The folder of an entry name, with its backslash: where the system looks for a program's DLLs.
std::u16string entry_folder(const std::u16string &name) {
  return name.substr(0, name.rfind(u'\\') + 1);
}

void check_library(const ApplicationTree &tree, bool program) {
  const SourceFile &first = tree.files.front();
  TreeFiles files(tree, program ? entry_folder(first.name) : u"");
  std::vector<std::string> problems =
      program ? check_program(first.display, files) : check_main_library(first.display, files);
  if (!problems.empty())
    throw Failure(library_problems_message(
        first.display, problems, "nothing was written; fix them, or pack anyway with --no-check",
        program));
}

// The tree is found first (names and sizes, nothing read), so that no output is one of its
// files; the program form's package then takes on the program's identity.
PreparedStub prepared_for_tree(const Invocation &c, const std::string &stub,
                               ApplicationTree &tree) {
  Invocation named = c;
  named.package.output_product = product_of_output(c.output);
  if (!c.package.program) {
    tree = scan_application(c.operands[0], {utf8_to_utf16(c.main_name).value_or(u""), false});
    check_outputs_against_tree(c, tree);
    named.package.main_library = true;
    return prepared_stub(stub, named);
  }
  tree = scan_application(c.operands[0], {*c.package.program, true});
  check_outputs_against_tree(c, tree);
  const SourceFile &program = tree.files.front();
  ProgramIdentity identity = read_program_identity(program.path, program.display);
  // The setting names the entry as the tree spells it, whatever case the option had.
  named.package.program = program.name;
  return prepared_stub(stub, named, &identity);
}

int pack(const Invocation &c) {
  auto start = std::chrono::steady_clock::now();
  std::string stub_path = c.stub.empty() ? default_stub() : c.stub;
  check_outputs(c, stub_path);
  ApplicationTree tree;
  PreparedStub prepared = prepared_for_tree(c, stub_path, tree);
  for (const std::string &skipped : tree.skipped)
    tell("skipped '" + printable(skipped) + "': not a regular file");
  if (c.check_library)
    check_library(tree, c.package.program.has_value());

  // The payload goes to a file first: the image needs its size before its bytes.
  std::unique_ptr<os::TempFile> kept;
  os::File scratch;
  if (!c.payload_out.empty())
    kept = std::make_unique<os::TempFile>(c.payload_out);
  else
    scratch = os::scratch_file_near(c.output);
  const os::File &payload = kept ? kept->file() : scratch;
  std::string payload_name = kept ? c.payload_out : "the payload scratch file";

  ProgressLine progress(!c.quiet && os::is_terminal(os::Stream::error), tree.files.size(),
                        entry_list_size(tree.files));
  // In cache mode each file's digest, for the entry hashes, as its bytes go into the payload.
  std::vector<Sha256Digest> digests;
  PayloadTotals totals = write_payload(
      tree.files, c.compression, payload, payload_name,
      [&](const PayloadProgress &p) { progress.update(p); },
      prepared.plan.cache ? &digests : nullptr);
  progress.clear();

  if (prepared.plan.cache) {
    std::vector<IndexEntry> entries;
    for (const SourceFile &file : tree.files)
      entries.push_back({file.name, file.size});
    complete_cache_mode(prepared.plan, content_hash(payload, 0, totals.payload_bytes, payload_name),
                        entries, &digests);
  }
  Stub &stub = prepared.stub;
  stub.edit(std::move(prepared.plan.edits));
  os::TempFile out(c.output);
  stub.write_with_payload(payload, totals.payload_bytes, payload_name, out.file(), c.output);
  out.commit(true);
  if (kept)
    kept->commit(false);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!c.quiet)
    print_summary(totals, seconds, c.output, c.check_library, c.package.program.has_value(),
                  prepared.plan.identity);
  return 0;
}

// The files a payload that the packer did not make leaves when it is unpacked, with their
// digests.
IndexBuilder unpacked_files(const os::File &payload, uint64_t size, const std::string &name) {
  IndexBuilder index(true);
  try {
    read_payload({&payload, 0, size, name}, index);
  } catch (const Failure &failure) {
    throw Failure("cache mode needs the entries of '" + name +
                  "' for its entry index, but the payload cannot be decoded: " + failure.what());
  }
  return index;
}

int attach(const Invocation &c) {
  check_outputs(c, c.operands[0]);
  PreparedStub prepared = prepared_stub(c.operands[0], c);
  const std::string &payload_name = c.operands[1];
  os::File payload = os::open_for_reading(payload_name);
  uint64_t size = os::file_size(payload, payload_name);
  if (prepared.plan.cache) {
    IndexBuilder files = unpacked_files(payload, size, payload_name);
    // A start shares a file with an earlier tree only for the entry at the index's own place:
    // a payload that names a file twice gets no entry hashes, and its starts share nothing.
    complete_cache_mode(prepared.plan, content_hash(payload, 0, size, payload_name),
                        files.entries(), files.repeats() ? nullptr : &files.digests());
  }
  Stub &stub = prepared.stub;
  stub.edit(std::move(prepared.plan.edits));
  os::TempFile out(c.output);
  stub.write_with_payload(payload, size, payload_name, out.file(), c.output);
  out.commit(true);
  return 0;
}

// The entries as they are decoded, for list to show after the package's own lines.
class ListSink : public EntrySink {
public:
  void begin(const std::u16string &name, uint64_t size) override {
    entries_.emplace_back(name, size);
  }
  void data(const unsigned char *, size_t) override {}
  void end() override {}
  const ListedEntries &entries() const { return entries_; }

private:
  ListedEntries entries_;
};

std::string counted(uint64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A package whose settings the launcher would refuse is listed whole, its "settings: refused"
// line among the rest, and then fails: it would not start.
int list(const Invocation &c) {
  PayloadFile file = open_payload_file(c.operands[0]);
  ListSink sink;
  PayloadReport report = read_payload(file.range(), sink);
  const ListedEntries &entries = sink.entries();
  if (c.json) {
    print(package_json(file, c.operands[0], entries, report));
  } else {
    print(package_lines(file, c.operands[0], entries.empty() ? u"" : entries.front().first));
    for (const auto &[name, size] : entries)
      print(format("%14" PRIu64 "  %s\n", size, printable(name).c_str()));
    print(format("%14" PRIu64 "  total of %s; payload %" PRIu64 " bytes (%s)\n",
                 report.content_bytes, counted(report.entries, "entry", "entries").c_str(),
                 report.payload_bytes,
                 percent(report.payload_bytes, report.content_bytes).c_str()));
  }
  std::string fault;
  settings_of(file, c.operands[0], &fault);
  if (!fault.empty())
    throw Failure("'" + c.operands[0] + "': the launcher would refuse its package settings (" +
                  fault + "): it would not start");
  return 0;
}

// Checks each name as the packer would have, and gathers what the main library check needs.
class VerifySink : public EntrySink {
public:
  // `program`: the program form's program, whose folder the check looks in for its DLLs.
  VerifySink(bool check_library, const std::u16string &program)
      : check_library_(check_library), files_left_(true), files_(entry_folder(program), program) {}

  void begin(const std::u16string &name, uint64_t size) override {
    ++index_;
    std::string fault = name_fault(name);
    if (fault.empty())
      fault = registry_.add(name, printable(name));
    if (!fault.empty())
      throw Failure("entry " + std::to_string(index_) + " ('" + printable(name) + "'): " + fault);
    files_left_.begin(name, size);
    if (check_library_)
      files_.begin(name, size);
  }
  void data(const unsigned char *bytes, size_t count) override {
    files_left_.data(bytes, count);
    if (check_library_)
      files_.data(bytes, count);
  }
  void end() override {
    files_left_.end();
    if (check_library_)
      files_.end();
  }

  PayloadFiles &files() { return files_; }
  // The registry refuses names equal but for case, so these are the entries as they come.
  const std::vector<IndexEntry> &entries() const { return files_left_.entries(); }
  const std::vector<Sha256Digest> &digests() const { return files_left_.digests(); }

private:
  bool check_library_;
  IndexBuilder files_left_;
  NameRegistry registry_;
  PayloadFiles files_;
  uint64_t index_ = 0;
};

// The package settings of a packed executable, as the launcher would read them, and in cache
// mode what the launcher takes on trust: the content value, the entry index and the entry
// hashes.
void verify_settings(const PayloadFile &file, const std::string &path,
                     const std::vector<IndexEntry> &entries,
                     const std::vector<Sha256Digest> &digests) {
  if (!file.in_image)
    return; // a raw payload has no settings
  PackedImage image(file.file, path);
  PackageCheck check = check_package_settings(image.resources());
  for (const std::string &warning : check.warnings)
    tell("warning: " + warning);
  std::optional<std::vector<unsigned char>> index = image.rcdata(entry_index_resource_id);
  std::optional<std::vector<unsigned char>> hashes = image.rcdata(entry_hashes_resource_id);
  if (!find_setting(check.settings, setting::cache)) {
    if (index)
      tell("warning: the package carries an entry index (RT_RCDATA 29) but is not in cache "
           "mode, so the launcher does not read it");
    if (hashes)
      tell("warning: the package carries entry hashes (RT_RCDATA 31) but is not in cache "
           "mode, so the launcher does not read them");
    return;
  }
  if (hashes && find_setting(check.settings, setting::hard_links))
    tell("warning: the package carries entry hashes (RT_RCDATA 31) but its settings turn hard "
         "links off, so the launcher does not read them");
  std::vector<std::string> faults =
      cache_mode_faults(check.settings, content_hash(file.file, file.offset, file.size, path),
                        index, entries, hashes, digests);
  if (faults.empty())
    return;
  std::string text = "the package is in cache mode, but";
  for (const std::string &fault : faults)
    text += "\n  " + fault;
  throw Failure(text);
}

// The program a package names must be one of its entries, or the launcher has none to start.
void verify_program_entry(const std::u16string &program, const std::vector<IndexEntry> &entries) {
  std::u16string key = library_key(printable(program));
  for (const IndexEntry &entry : entries)
    if (library_key(printable(entry.name)) == key)
      return;
  throw Failure("the package names the program '" + printable(program) +
                "' (setting 'program'), which is not among its entries");
}

int verify(const Invocation &c) {
  PayloadFile file = open_payload_file(c.operands[0]);
  std::optional<PackageSettings> settings = settings_of(file, c.operands[0]);
  const std::u16string *named = settings ? find_setting(*settings, setting::program) : nullptr;
  std::u16string program = named ? *named : u"";
  VerifySink sink(c.check_library, program);
  PayloadReport report = read_payload(file.range(), sink);
  print(package_lines(file, c.operands[0],
                      sink.entries().empty() ? u"" : sink.entries().front().name));
  if (!report.trailer_fault.empty())
    throw Failure(report.trailer_fault);
  verify_settings(file, c.operands[0], sink.entries(), sink.digests());
  if (!program.empty())
    verify_program_entry(program, sink.entries());
  if (c.check_library && report.entries > 0) {
    const std::string &main = sink.files().main_name();
    std::vector<std::string> problems = program.empty() ? check_main_library(main, sink.files())
                                                        : check_program(main, sink.files());
    if (!problems.empty())
      throw Failure(library_problems_message(
          main, problems, "verify --no-check checks the payload alone", !program.empty()));
  }
  print(format("%s: sound: %s, %" PRIu64 " bytes decoded from a payload of %" PRIu64
               " bytes, window %" PRIu64 " bytes, %s, %s\n",
               c.operands[0].c_str(), counted(report.entries, "entry", "entries").c_str(),
               report.content_bytes, report.payload_bytes, report.window_bytes,
               report.checksum ? "content checksum verified" : "no content checksum",
               !c.check_library
                   ? (program.empty() ? "main library not checked" : "program not checked")
               : program.empty() ? "main library checked"
                                 : "program checked"));
  return 0;
}

int extract(const Invocation &c) {
  PayloadFile file = open_payload_file(c.operands[0]);
  ExtractTotals totals = extract_payload(file.range(), c.operands[1]);
  print(format("extracted %" PRIu64 " files (%" PRIu64 " bytes) into %s\n", totals.files,
               totals.bytes, c.operands[1].c_str()));
  return 0;
}

} // namespace

int run_command(const Invocation &c) {
  switch (c.kind) {
  case CommandKind::help:
    print(usage_text());
    return 0;
  case CommandKind::version:
    print("peltra-pack " PELTRA_PACK_VERSION "\n");
    return 0;
  case CommandKind::pack:
    return pack(c);
  case CommandKind::attach:
    return attach(c);
  case CommandKind::list:
    return list(c);
  case CommandKind::verify:
    return verify(c);
  case CommandKind::extract:
    return extract(c);
  }
  return 2;
}

} // namespace peltra::pack
