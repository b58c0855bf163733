/*
 * Carries out one parsed command and returns its exit code; failures leave as exceptions. Packing
 * scans the application, writes the payload to a file of its own, then joins it to the stub in the
 * output. The commands that inspect or unpack locate the payload in a packed file and let
 * read_payload drive a sink, which receives begin, data and end for the entries in turn.
 */
#include "tools/pack/commands.h"

#include "tools/pack/errors.h"
#include "tools/pack/extract.h"
#include "tools/pack/names.h"
#include "tools/pack/payload_locate.h"
#include "tools/pack/pe_attach.h"
#include "tools/pack/progress.h"
#include "tools/pack/temp_file.h"
#include "tools/pack/tree_scan.h"
#include "tools/pack/utf.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace peltra::pack {

namespace {

std::string default_stub() {
  char self[4096];
  // readlink writes no terminating zero, so the path is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    fail_errno("cannot find the directory of peltra-pack itself (pass --stub)");
  std::string path(self, static_cast<size_t>(n));
  // Keeps everything up to and including the last slash: /opt/bin/peltra-pack gives
  // /opt/bin/peltra-stub.exe.
  return path.substr(0, path.rfind('/') + 1) + "peltra-stub.exe";
}

void print_summary(const PayloadTotals &totals, double seconds, const std::string &output) {
  std::fprintf(stderr,
               "peltra-pack: packed %" PRIu64 " file%s, %s into a payload of %s (%s) in %.1f s: "
               "%s\n",
               totals.files, totals.files == 1 ? "" : "s",
               human_bytes(totals.content_bytes).c_str(), human_bytes(totals.payload_bytes).c_str(),
               percent(totals.payload_bytes, totals.content_bytes).c_str(), seconds,
               output.c_str());
}

// Works in a fixed order: stub, scan, payload, output. A step that fails throws, so the commits
// near the end are reached only when every byte has been written.
int pack(const Invocation &c) {
  auto start = std::chrono::steady_clock::now();
  Stub stub(c.stub.empty() ? default_stub() : c.stub, {c.strip_signature});
  ApplicationTree tree = scan_application(c.operands[0], c.main_name);
  for (const std::string &skipped : tree.skipped)
    std::fprintf(stderr, "peltra-pack: skipped '%s': not a regular file\n",
                 printable(skipped).c_str());

  // The payload goes to a file first: the image needs its size before its bytes.
  std::unique_ptr<TempFile> kept;
  // Exactly one of kept and scratch holds the payload file. Both live to the end of the function,
  // since the plain descriptor taken from them below does not own it.
  Fd scratch;
  if (!c.payload_out.empty())
    kept = std::make_unique<TempFile>(c.payload_out);
  else
    scratch = scratch_file_near(c.output);
  int payload = kept ? kept->fd() : scratch.get();
  std::string payload_name = kept ? c.payload_out : "the payload scratch file";

  ProgressLine progress(!c.quiet && ::isatty(STDERR_FILENO), tree.files.size(),
                        entry_list_size(tree.files));
  // The callback runs during the write and refers to progress, which therefore has to outlive this
  // call.
  PayloadTotals totals = write_payload(tree.files, c.compression, payload, payload_name,
                                       [&](const PayloadProgress &p) { progress.update(p); });
  // The status line must be gone before the summary or an error of the later steps is printed.
  progress.clear();

  TempFile out(c.output);
  stub.write_with_payload(payload, totals.payload_bytes, payload_name, out.fd(), c.output);
  // The output is committed before the kept payload, so a failure here leaves the payload
  // uncommitted too. The output is a program and gets execute permission in its mode; the payload
  // does not.
  out.commit(0777);
  if (kept)
    kept->commit(0666);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!c.quiet)
    print_summary(totals, seconds, c.output);
  return 0;
}

int attach(const Invocation &c) {
  // Joins an existing payload file to a stub without decoding it here. Its size is needed up
  // front, and file_size refuses anything that is not a regular file.
  Stub stub(c.operands[0], {c.strip_signature});
  const std::string &payload_name = c.operands[1];
  Fd payload = open_for_reading(payload_name);
  uint64_t size = file_size(payload.get(), payload_name);
  TempFile out(c.output);
  stub.write_with_payload(payload.get(), size, payload_name, out.fd(), c.output);
  out.commit(0777);
  return 0;
}

// Prints an entry as soon as it begins, so a payload that fails halfway has already shown the
// entries before the fault. The content is ignored.
class ListSink : public EntrySink {
public:
  void begin(const std::u16string &name, uint64_t size) override {
    std::printf("%14" PRIu64 "  %s\n", size, printable(name).c_str());
  }
  void data(const unsigned char *, size_t) override {}
  void end() override {}
};

int list(const Invocation &c) {
  PayloadFile file = open_payload_file(c.operands[0]);
  ListSink sink;
  PayloadReport report = read_payload(file.range, sink);
  std::printf("%14" PRIu64 "  total of %" PRIu64 " entries; payload %" PRIu64 " bytes (%s)\n",
              report.content_bytes, report.entries, report.payload_bytes,
              percent(report.payload_bytes, report.content_bytes).c_str());
  return 0;
}

// Checks each name as the packer would have.
class VerifySink : public EntrySink {
public:
  void begin(const std::u16string &name, uint64_t) override {
    ++index_;
    // name_fault judges the name alone, the registry judges it against the earlier ones. The
    // registry sees only names that passed the first check, and the first fault found is the one
    // reported.
    std::string fault = name_fault(name);
    if (fault.empty())
      fault = registry_.add(name, printable(name));
    if (!fault.empty())
      throw Failure("entry " + std::to_string(index_) + " ('" + printable(name) + "'): " + fault);
  }
  void data(const unsigned char *, size_t) override {}
  void end() override {}

private:
  NameRegistry registry_;
  uint64_t index_ = 0;
};

int verify(const Invocation &c) {
  PayloadFile file = open_payload_file(c.operands[0]);
  VerifySink sink;
  PayloadReport report = read_payload(file.range, sink);
  // This fault comes back in the report instead of as an exception, so it has to be checked before
  // the payload is called sound.
  if (!report.trailer_fault.empty())
    throw Failure(report.trailer_fault);
  std::printf("%s: sound: %" PRIu64 " entries, %" PRIu64 " bytes decoded from a payload of %" PRIu64
              " bytes, window %" PRIu64 " bytes, %s\n",
              c.operands[0].c_str(), report.entries, report.content_bytes, report.payload_bytes,
              report.window_bytes,
              report.checksum ? "content checksum verified" : "no content checksum");
  return 0;
}

int extract(const Invocation &c) {
  PayloadFile file = open_payload_file(c.operands[0]);
  ExtractTotals totals = extract_payload(file.range, c.operands[1]);
  std::printf("extracted %" PRIu64 " files (%" PRIu64 " bytes) into %s\n", totals.files,
              totals.bytes, c.operands[1].c_str());
  return 0;
}

} // namespace

// Each command returns its own code; a kind outside the listed ones falls out of the switch and
// gives 2, the code for a command line that makes no sense.
int run_command(const Invocation &c) {
  switch (c.kind) {
  case CommandKind::help:
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  case CommandKind::version:
    std::printf("peltra-pack %s\n", PELTRA_PACK_VERSION);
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
