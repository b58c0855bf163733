#include "tools/pack/cli/commands.h"

#include "tools/pack/check/package_files.h"
#include "tools/pack/cli/output.h"
#include "tools/pack/cli/progress.h"
#include "tools/pack/errors.h"
#include "tools/pack/names/names.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/package/package_image.h"
#include "tools/pack/payload/extract.h"
#include "tools/pack/payload/payload_locate.h"
#include "tools/pack/payload/tree_scan.h"
#include "tools/pack/pe/pe_attach.h"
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
                   bool checked) {
  tell(format("packed %" PRIu64 " file%s, %s into a payload of %s (%s) in %.1f s: %s%s",
              totals.files, totals.files == 1 ? "" : "s", human_bytes(totals.content_bytes).c_str(),
              human_bytes(totals.payload_bytes).c_str(),
              percent(totals.payload_bytes, totals.content_bytes).c_str(), seconds, output.c_str(),
              checked ? "" : " (the main library was not checked: --no-check)"));
}

// Reads the stub and works out its changes, so that a bad stub or option fails before any
// compressing.
Stub prepared_stub(const std::string &path, const Invocation &c) {
  Stub stub(path, {c.strip_signature});
  ImageResources resources{
      stub.resources(), [&](const ResourceData &data) { return stub.resource_bytes(data); }, path};
  PackagePlan plan = plan_package_image(c.package, resources);
  for (const std::string &warning : plan.warnings)
    tell("warning: " + warning);
  stub.edit(std::move(plan.edits));
  return stub;
}

void check_library(const ApplicationTree &tree) {
  TreeFiles files(tree);
  std::string shown = tree.files.front().display;
  std::vector<std::string> problems = check_main_library(shown, files);
  if (!problems.empty())
    throw Failure(library_problems_message(
        shown, problems, "nothing was written; fix them, or pack anyway with --no-check"));
}

int pack(const Invocation &c) {
  auto start = std::chrono::steady_clock::now();
  Stub stub = prepared_stub(c.stub.empty() ? default_stub() : c.stub, c);
  ApplicationTree tree = scan_application(c.operands[0], c.main_name);
  for (const std::string &skipped : tree.skipped)
    tell("skipped '" + printable(skipped) + "': not a regular file");
  if (c.check_library)
    check_library(tree);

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
  PayloadTotals totals = write_payload(tree.files, c.compression, payload, payload_name,
                                       [&](const PayloadProgress &p) { progress.update(p); });
  progress.clear();

  os::TempFile out(c.output);
  stub.write_with_payload(payload, totals.payload_bytes, payload_name, out.file(), c.output);
  out.commit(true);
  if (kept)
    kept->commit(false);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!c.quiet)
    print_summary(totals, seconds, c.output, c.check_library);
  return 0;
}

int attach(const Invocation &c) {
  Stub stub = prepared_stub(c.operands[0], c);
  const std::string &payload_name = c.operands[1];
  os::File payload = os::open_for_reading(payload_name);
  uint64_t size = os::file_size(payload, payload_name);
  os::TempFile out(c.output);
  stub.write_with_payload(payload, size, payload_name, out.file(), c.output);
  out.commit(true);
  return 0;
}

class ListSink : public EntrySink {
public:
  void begin(const std::u16string &name, uint64_t size) override {
    print(format("%14" PRIu64 "  %s\n", size, printable(name).c_str()));
  }
  void data(const unsigned char *, size_t) override {}
  void end() override {}
};

int list(const Invocation &c) {
  PayloadFile file = open_payload_file(c.operands[0]);
  ListSink sink;
  PayloadReport report = read_payload(file.range(), sink);
  print(format("%14" PRIu64 "  total of %" PRIu64 " entries; payload %" PRIu64 " bytes (%s)\n",
               report.content_bytes, report.entries, report.payload_bytes,
               percent(report.payload_bytes, report.content_bytes).c_str()));
  return 0;
}

// Checks each name as the packer would have, and gathers what the main library check needs.
class VerifySink : public EntrySink {
public:
  explicit VerifySink(bool check_library) : check_library_(check_library) {}

  void begin(const std::u16string &name, uint64_t size) override {
    ++index_;
    std::string fault = name_fault(name);
    if (fault.empty())
      fault = registry_.add(name, printable(name));
    if (!fault.empty())
      throw Failure("entry " + std::to_string(index_) + " ('" + printable(name) + "'): " + fault);
    if (check_library_)
      files_.begin(name, size);
  }
  void data(const unsigned char *bytes, size_t count) override {
    if (check_library_)
      files_.data(bytes, count);
  }
  void end() override {
    if (check_library_)
      files_.end();
  }

  PayloadFiles &files() { return files_; }

private:
  bool check_library_;
  NameRegistry registry_;
  PayloadFiles files_;
  uint64_t index_ = 0;
};

// The package settings of a packed executable, as the launcher would read them.
void verify_settings(const PayloadFile &file, const std::string &path) {
  if (!file.in_image)
    return; // a raw payload has no settings
  PeImage image = read_pe_image(file.file, path);
  ResourceDirectory tree = read_resource_tree(image, file.file);
  ImageResources resources{tree,
                           [&](const ResourceData &data) {
                             std::vector<unsigned char> bytes(data.size);
                             os::read_at(file.file, bytes.data(), bytes.size(), data.file_offset,
                                         path);
                             return bytes;
                           },
                           path};
  for (const std::string &warning : check_package_settings(resources))
    tell("warning: " + warning);
}

int verify(const Invocation &c) {
  PayloadFile file = open_payload_file(c.operands[0]);
  VerifySink sink(c.check_library);
  PayloadReport report = read_payload(file.range(), sink);
  if (!report.trailer_fault.empty())
    throw Failure(report.trailer_fault);
  verify_settings(file, c.operands[0]);
  if (c.check_library && report.entries > 0) {
    const std::string &main = sink.files().main_name();
    std::vector<std::string> problems = check_main_library(main, sink.files());
    if (!problems.empty())
      throw Failure(
          library_problems_message(main, problems, "verify --no-check checks the payload alone"));
  }
  print(format(
      "%s: sound: %" PRIu64 " entries, %" PRIu64 " bytes decoded from a payload of %" PRIu64
      " bytes, window %" PRIu64 " bytes, %s, %s\n",
      c.operands[0].c_str(), report.entries, report.content_bytes, report.payload_bytes,
      report.window_bytes, report.checksum ? "content checksum verified" : "no content checksum",
      c.check_library ? "main library checked" : "main library not checked"));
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
