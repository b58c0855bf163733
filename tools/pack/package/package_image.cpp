#include "tools/pack/package/package_image.h"

#include "tools/pack/errors.h"
#include "tools/pack/names/utf.h"
#include "tools/pack/package/directory_spec_check.h"
#include "tools/pack/package/program_setting.h"
#include "tools/pack/package/settings_text.h"
#include "tools/pack/pe/icon_file.h"
#include "tools/pack/pe/manifest_identity.h"
#include "tools/pack/pe/manifest_settings.h"
#include "tools/pack/pe/program_identity.h"
#include "tools/pack/pe/splash_bitmap.h"
#include "tools/pack/pe/version_block.h"
#include "tools/pack/platform/platform.h"

namespace peltra::pack {

namespace {

constexpr uint32_t rt_rcdata = 10;

// `kind` names what the file should be, for a file far larger than any such.
std::vector<unsigned char> read_whole_file(const std::string &path, uint64_t most,
                                           const char *kind) {
  os::File file = os::open_for_reading(path);
  uint64_t size = os::file_size(file, path);
  if (size > most)
    throw Failure("'" + path + "' is " + std::to_string(size) + " bytes, far more than " + kind +
                  "; is it the right file?");
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  os::read_at(file, bytes.data(), bytes.size(), 0, path);
  return bytes;
}

std::string utf8(const std::u16string &text) {
  return printable(text);
}

SpecValue given(const std::u16string &text, const char *option) {
  return {text, option};
}

class Planner {
public:
  // `owner` names the image in messages: "stub" when packing, "package" when verifying.
  // `program`: in the program form, what the program shows of itself, which the package takes
  // over where the options do not say otherwise.
  Planner(const PackageOptions &options, const ImageResources &image, const char *owner,
          const ProgramIdentity *program = nullptr)
      : options_(options), image_(image), stub_path_(image.path), owner_(owner), program_(program),
        named_by_pack_(options.output_product.has_value()) {}

  // The settings as the launcher reads them and the directory spec among them.
  PackageCheck check_settings() {
    PackageSettings settings = stub_settings();
    review_directory(settings, find_setting(settings, setting::cache) != nullptr);
    review_splash(settings);
    return {std::move(plan_.warnings), std::move(settings)};
  }

  PackagePlan plan() {
    read_stub();
    plan_subsystem();
    if (named_by_pack_) {
      identity_ = choose_identity(options_, program_version() ? &*program_version() : nullptr,
                                  stub_settings_, *options_.output_product);
      plan_.identity = identity_;
    } else if (options_.names_itself() && !program_version()) {
      require_stub_values();
    }
    if (!options_.icon.empty())
      plan_icons();
    else if (program_ && !program_->icons.empty())
      plan_program_icons();
    bool programs_block = program_ && program_->version_block;
    if (options_.names_itself() || (named_by_pack_ && !programs_block))
      plan_version_block();
    else if (programs_block)
      plan_program_version_block();
    take_program_execution_level();
    if (options_.product || options_.version || manifest_.any() || !options_.manifest_file.empty())
      plan_manifest();
    if (!options_.splash.empty())
      plan_splash();
    bool cache = options_.cache || stub_in_cache_mode();
    if (named_by_pack_ || options_.directory || options_.company || options_.product ||
        options_.version || cache || options_.program ||
        (options_.main_library && stub_names_program()) || options_.no_progress ||
        !options_.splash.empty())
      plan_settings(cache);
    else
      review_kept_settings();
    return std::move(plan_);
  }

private:
  // What of the stub the launcher and Windows read, read as they read it before anything else,
  // so that a stub that would not run is refused: its settings, and its manifest (Windows starts
  // no program whose manifest is malformed).
  void read_stub() {
    stub_settings_ = stub_settings();
    std::optional<ResourceData> found = find_resource(image_.tree, rt_manifest, 1);
    if (!found)
      return;
    std::vector<unsigned char> bytes = image_.read(*found);
    try {
      stub_manifest_ = read_manifest(std::string(bytes.begin(), bytes.end()),
                                     "the manifest of '" + stub_path_ + "'");
    } catch (const Failure &failure) {
      throw Failure(std::string(failure.what()) +
                    "; Windows starts no program with such a manifest, so pack with the "
                    "launcher's own stub, nothing was written");
    }
  }

  // Settings the stub carries as they are, which the options do not touch: the launcher must
  // find its directory spec sound and, where they ask for one, a splash image it can draw.
  void review_kept_settings() {
    review_directory(stub_settings_, false);
    review_splash(stub_settings_);
  }

  // The level the program's own manifest requests becomes the package's, unless the options
  // give one: the system grants it to the process the user starts, and an elevated program
  // cannot be started by a process that is not. (The rest of the program's manifest is for its
  // own process: its DPI awareness, code page and the assemblies it uses; uiAccess is never
  // carried over.)
  void take_program_execution_level() {
    manifest_ = options_.manifest;
    if (!program_ || !program_->manifest || options_.manifest.execution_level)
      return;
    std::string text(program_->manifest->begin(), program_->manifest->end());
    try {
      manifest_.execution_level = read_execution_level(text, "the program's manifest");
    } catch (const Failure &failure) {
      plan_.warnings.push_back(std::string(failure.what()) +
                               "; the package keeps the launcher's execution level");
    }
  }

  // A program of the window or the console subsystem gives its own to the package; the options
  // come first.
  void plan_subsystem() {
    if (program_ && program_->fault.empty() &&
        (program_->subsystem == subsystem_window || program_->subsystem == subsystem_console))
      plan_.edits.subsystem = program_->subsystem;
    if (program_ && !program_->fault.empty())
      plan_.warnings.push_back(program_->fault);
    if (options_.console)
      plan_.edits.subsystem = subsystem_console;
    if (options_.window)
      plan_.edits.subsystem = subsystem_window;
  }

  // Every image of the program's first icon group (the one Explorer shows), in place of the
  // stub's icons, as --icon places the images of an icon file.
  void plan_program_icons() {
    plan_.edits.removed_types.push_back(rt_icon);
    plan_.edits.removed_types.push_back(rt_group_icon);
    plan_icon_group(program_->icons);
  }

  // The program's version block as it stands, language neutral, in place of the stub's.
  void plan_program_version_block() {
    plan_.edits.removed_types.push_back(rt_version);
    plan_.edits.resources.push_back({rt_version, 1, *program_->version_block});
  }

  // The program's version block as the packer reads it, when it has one.
  const std::optional<VersionInfo> &program_version() {
    if (!program_read_) {
      program_read_ = true;
      if (program_ && program_->version_block)
        program_version_ = read_version_block(*program_->version_block);
    }
    return program_version_;
  }

  // What a version block made anew starts from: the program's, else the stub's.
  const std::optional<VersionInfo> &base_version() {
    return program_version() ? program_version() : stub_version();
  }

  // The stub's texts are placeholders that never name a package of pack's.
  std::u16string base_text(const char16_t *key) {
    if (named_by_pack_ && !program_version())
      return u"";
    return base_version() ? base_version()->text(key) : u"";
  }

  // A program's own file name and description stay unless the product is given anew; the
  // stub's follow the product.
  std::u16string named_text(const char16_t *key, const std::u16string &derived) {
    std::u16string own = program_version() && !options_.product ? base_text(key) : u"";
    return own.empty() ? derived : own;
  }

  void plan_icons() {
    plan_.edits.removed_types.push_back(rt_icon);
    plan_.edits.removed_types.push_back(rt_group_icon);
    plan_icon_group(read_icon_file(
        read_whole_file(options_.icon, largest_icon_file, "an icon file"), options_.icon));
  }

  // Each image once as RT_ICON 1, 2, ..., and the group that names them as RT_GROUP_ICON 1.
  void plan_icon_group(const IconGroup &group) {
    for (size_t i = 0; i < group.images.size(); ++i)
      plan_.edits.resources.push_back({rt_icon, static_cast<uint32_t>(i + 1), group.images[i]});
    plan_.edits.resources.push_back({rt_group_icon, 1, icon_group(group)});
  }

  // Settings that ask for the splash image need one the launcher draws; it would show its plain
  // window instead.
  void review_splash(const PackageSettings &settings) {
    const std::u16string *progress = find_setting(settings, setting::progress);
    if (!progress || *progress != progress_value::splash)
      return;
    std::optional<ResourceData> found = find_resource(image_.tree, rt_rcdata, splash_resource_id);
    std::string fault = found ? splash_resource_fault(image_.read(*found), nullptr)
                              : "it carries none (RT_RCDATA 30)";
    if (!fault.empty())
      throw Failure("the " + std::string(owner_) +
                    "'s settings show a splash image while it unpacks, but " + fault +
                    ", so the launcher shows its plain window" +
                    (owner_ == std::string("stub") ? "; give --splash FILE.bmp or --no-progress, "
                                                     "nothing was written"
                                                   : ""));
  }

  // A console program shows a line on its console, not a window: a package that takes the
  // console subsystem from its program has no use for a splash image.
  void plan_splash() {
    if (plan_.edits.subsystem == subsystem_console)
      throw Failure("the package is a console program, as its program is, and shows a line on its "
                    "console while it unpacks, not a splash image: give --window to make it a "
                    "window program, or leave out --splash; nothing was written");
    SplashBitmap bitmap = read_splash_file(read_whole_file(options_.splash, largest_splash_file,
                                                           "a splash image of 4096 by 4096 pixels"),
                                           options_.splash);
    plan_.edits.resources.push_back({rt_rcdata, splash_resource_id, std::move(bitmap.dib)});
  }

  const std::optional<VersionInfo> &stub_version() {
    if (!version_read_) {
      version_read_ = true;
      if (std::optional<ResourceData> found = find_resource(image_.tree, rt_version, 1))
        stub_version_ = read_version_block(image_.read(*found));
    }
    return stub_version_;
  }

  // The values the version block and the manifest take from the stub when the options do
  // not give them; a refusal that names every option missing.
  void require_stub_values() {
    std::vector<std::string> missing;
    bool names_itself = options_.names_itself();
    if (names_itself && !options_.company && stub_text(u"CompanyName").empty())
      missing.push_back("--company");
    if (!options_.product && stub_text(u"ProductName").empty())
      missing.push_back("--product");
    if (!options_.version && !stub_version())
      missing.push_back("--version");
    if (missing.empty())
      return;
    std::string options;
    for (size_t i = 0; i < missing.size(); ++i)
      options += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    throw Failure("'" + stub_path_ + "' has no version block the packer can read with the " +
                  "values the package keeps from it; give " + options + ", nothing was written");
  }

  std::u16string stub_text(const char16_t *key) {
    return stub_version() ? stub_version()->text(key) : u"";
  }

  std::u16string product() {
    if (options_.product)
      return *options_.product;
    return named_by_pack_ ? identity_.product.text : base_text(u"ProductName");
  }

  std::u16string company() {
    if (options_.company)
      return *options_.company;
    return named_by_pack_ ? identity_.company.text : base_text(u"CompanyName");
  }

  // The four parts, from the options or the fixed part of the block the package starts from;
  // for pack without the program's block, those of the package's version (0.0.0.0 without one),
  // or of the stub's block where its settings give that version.
  std::array<uint16_t, 4> version_parts() {
    if (options_.version)
      return options_.version->parts;
    const FixedFileInfo *fixed = base_version() ? &base_version()->fixed : nullptr;
    if (named_by_pack_ && !program_version()) {
      fixed = identity_.version.origin == IdentityOrigin::stub_settings && stub_version()
                  ? &stub_version()->fixed
                  : nullptr;
      if (!fixed)
        return parts_of(version_setting(identity_));
    }
    uint32_t ms = (*fixed)[fixed::product_version_ms], ls = (*fixed)[fixed::product_version_ls];
    return {static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
            static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
  }

  // The parts of a version text such as --version takes; zeros for any other text.
  static std::array<uint16_t, 4> parts_of(const std::u16string &text) {
    try {
      return parse_package_version(printable(text)).parts;
    } catch (const UsageError &) {
      return {};
    }
  }

  // What Task Manager and the elevation prompt show as the program's name: the product's,
  // unless the package describes itself; without a product of the package's own, the stub's
  // (in the program form the program's).
  std::u16string file_description(const std::u16string &product) {
    if (options_.description)
      return *options_.description;
    std::u16string own = base_text(u"FileDescription");
    return options_.product || own.empty() ? product : own;
  }

  void plan_version_block() {
    VersionInfo info;
    info.fixed = base_version() ? base_version()->fixed : default_fixed_file_info();
    std::array<uint16_t, 4> parts = version_parts();
    // The stub's versions are placeholders too.
    if (options_.version || (named_by_pack_ && !program_version())) {
      uint32_t ms = static_cast<uint32_t>(parts[0]) << 16 | parts[1];
      uint32_t ls = static_cast<uint32_t>(parts[2]) << 16 | parts[3];
      info.fixed[fixed::file_version_ms] = info.fixed[fixed::product_version_ms] = ms;
      info.fixed[fixed::file_version_ls] = info.fixed[fixed::product_version_ls] = ls;
    }
    std::u16string name = product();
    std::u16string four = options_.version ? options_.version->four_parts() : u"";
    auto version_text = [&](const char16_t *key) {
      if (options_.version)
        return four;
      std::u16string text = base_text(key);
      return text.empty() ? PackageVersion{parts, u""}.four_parts() : text;
    };
    info.strings = {
        {u"CompanyName", company()},
        {u"ProductName", name},
        {u"ProductVersion", version_text(u"ProductVersion")},
        {u"FileVersion", version_text(u"FileVersion")},
        {u"OriginalFilename", options_.original_filename
                                  ? *options_.original_filename
                                  : named_text(u"OriginalFilename", name + u".exe")},
        {u"InternalName", named_text(u"InternalName", name)},
        {u"FileDescription", file_description(name)},
    };
    // A package without a company names none, rather than an empty one.
    if (info.strings.front().second.empty())
      info.strings.erase(info.strings.begin());
    std::u16string copyright = options_.copyright ? *options_.copyright
                               : base_version()   ? base_version()->text(u"LegalCopyright")
                                                  : u"";
    if (!copyright.empty())
      info.strings.emplace_back(u"LegalCopyright", copyright);
    plan_.edits.removed_types.push_back(rt_version);
    plan_.edits.resources.push_back({rt_version, 1, write_version_block(info)});
  }

  // The manifest given in place of the stub's, checked for what the launcher needs, and made in:
  // read once for both.
  std::string replaced_manifest(const ManifestChanges &changes) {
    const std::string &path = options_.manifest_file;
    std::vector<unsigned char> bytes = read_whole_file(path, largest_manifest, "a manifest");
    std::string text(bytes.begin(), bytes.end());
    std::optional<XmlDocument> document;
    std::vector<std::string> faults;
    try {
      document = parse_xml(text, "it");
      faults = replacement_manifest_faults(document->root);
    } catch (const Failure &failure) {
      faults = {failure.what()};
    }
    if (!faults.empty()) {
      std::string message = "'" + path + "' cannot replace the launcher's manifest:";
      for (const std::string &fault : faults)
        message += "\n  " + fault;
      throw Failure(message + "\nnothing was written");
    }
    return change_manifest(text, *document, changes, "'" + path + "'");
  }

  // The stub's manifest (read_stub) with the changes made.
  std::string changed_stub_manifest(const ManifestChanges &changes) {
    std::string what = "the manifest of '" + stub_path_ + "'";
    if (stub_manifest_->from_utf16)
      throw Failure(what + " is UTF-16, and the packer makes settings in UTF-8 manifests only; " +
                    "give one with --manifest FILE, nothing was written");
    return change_manifest(stub_manifest_->text, stub_manifest_->document, changes, what);
  }

  void plan_manifest() {
    bool replaced = !options_.manifest_file.empty();
    if (!replaced && !stub_manifest_ && !manifest_.any())
      return; // no manifest, no identity to follow the package
    if (!replaced && !stub_manifest_)
      throw Failure("'" + stub_path_ + "' has no manifest (RT_MANIFEST 1) to make the " +
                    "settings in; give one with --manifest FILE, nothing was written");
    ManifestChanges changes{manifest_, "", ""};
    // The stub's identity follows the package as a whole; a manifest given whole keeps what
    // the options do not say.
    if (options_.product || options_.version) {
      if (!replaced || options_.product)
        changes.name = assembly_name(product());
      if (!replaced || options_.version)
        changes.version = utf8(PackageVersion{version_parts(), u""}.four_parts());
    }
    std::string edited = replaced ? replaced_manifest(changes) : changed_stub_manifest(changes);
    plan_.edits.resources.push_back(
        {rt_manifest, 1, std::vector<unsigned char>(edited.begin(), edited.end())});
  }

  PackageSettings stub_settings() {
    std::optional<ResourceData> found = find_resource(image_.tree, rt_rcdata, settings_resource_id);
    if (!found)
      return {};
    std::string fault;
    std::optional<PackageSettings> settings = decode_settings(image_.read(*found), fault);
    if (!settings)
      throw Failure("'" + stub_path_ +
                    "' carries package settings (RT_RCDATA 28) that the "
                    "launcher would refuse: " +
                    fault +
                    (owner_ == std::string("stub") ? "; pack with the launcher's own stub, "
                                                     "nothing was written"
                                                   : ""));
    return *settings;
  }

  // Whether the stub's settings (read_stub) hold `name`.
  bool stub_setting_present(const char *name) { return find_setting(stub_settings_, name); }

  // A packed file in cache mode, used as the stub, keeps that mode with the rest of its
  // settings.
  bool stub_in_cache_mode() { return stub_setting_present(setting::cache); }

  // A packed program used as the stub: the package's own form is what the options say.
  bool stub_names_program() { return stub_setting_present(setting::program); }

  void plan_program(PackageSettings &settings) {
    if (!options_.program && !options_.main_library)
      return; // attach keeps the stub's form
    erase_setting(settings, setting::program);
    erase_setting(settings, setting::arguments);
    if (!options_.program)
      return;
    put_setting(settings, setting::program, *options_.program);
    if (!options_.arguments.empty())
      put_setting(settings, setting::arguments, join_fixed_arguments(options_.arguments));
  }

  // What {COMPANY}, {PRODUCT} or {VERSION} gives at run time: the option, else the stub's
  // own settings, else its version block.
  std::optional<SpecValue> run_time_value(const PackageSettings &settings, const char *name,
                                          const char16_t *key, const char *what) {
    if (const std::u16string *value = find_setting(settings, name))
      return SpecValue{*value, "the " + std::string(owner_) + "'s settings' " + what};
    std::u16string text = stub_version() ? stub_version()->text(key) : u"";
    if (text.empty())
      return std::nullopt;
    return SpecValue{text, "the " + std::string(owner_) + "'s " + what};
  }

  void plan_settings(bool cache) {
    PackageSettings settings = stub_settings_;
    if (options_.directory)
      put_setting(settings, setting::directory, *options_.directory);
    if (named_by_pack_) {
      // The settings name the package as its version block does, never by the launcher's
      // own values.
      put_setting(settings, setting::company, company_setting(identity_));
      put_setting(settings, setting::product, identity_.product.text);
      put_setting(settings, setting::version, version_setting(identity_));
    } else {
      if (options_.company)
        put_setting(settings, setting::company, *options_.company);
      if (options_.product)
        put_setting(settings, setting::product, *options_.product);
      if (options_.version)
        put_setting(settings, setting::version, options_.version->text);
    }
    plan_program(settings);
    if (cache) {
      put_setting(settings, setting::cache, u"1");
      // Holds its place until the payload's hash is known.
      put_setting(settings, setting::content, std::u16string(content_digits, u'0'));
      if (options_.keep_versions) {
        std::string count = std::to_string(*options_.keep_versions);
        put_setting(settings, setting::keep_versions, std::u16string(count.begin(), count.end()));
      }
      if (options_.no_hard_links)
        put_setting(settings, setting::hard_links, hard_links_off);
    }
    if (options_.no_progress)
      put_setting(settings, setting::progress, progress_value::off);
    if (!options_.splash.empty())
      put_setting(settings, setting::progress, progress_value::splash);
    else
      review_splash(settings); // the stub's, kept
    review_directory(settings, cache);
    if (cache) {
      plan_.cache = true;
      plan_.settings = std::move(settings);
      return;
    }
    plan_.edits.resources.push_back({rt_rcdata, settings_resource_id, encode_settings(settings)});
  }

  // The directory spec of `settings` or, in cache mode, the default cache folder when they
  // name none.
  void review_directory(const PackageSettings &settings, bool cache) {
    const std::u16string *spec = find_setting(settings, setting::directory);
    if (spec)
      review_directory(*spec, settings, cache ? SpecUse::cache_folder : SpecUse::extraction,
                       cache ? "the cache folder" : "the directory spec");
    else if (cache)
      review_directory(default_cache_folder, settings, SpecUse::cache_folder,
                       "the default cache folder");
  }

  void review_directory(const std::u16string &spec, const PackageSettings &settings, SpecUse use,
                        const char *what) {
    SpecValues values;
    if (named_by_pack_) {
      values.company = SpecValue{company_setting(identity_),
                                 origin_of(identity_.company, "company", "--company")};
      values.product =
          SpecValue{identity_.product.text, origin_of(identity_.product, "product", "--product")};
      values.version = SpecValue{version_setting(identity_),
                                 origin_of(identity_.version, "version", "--version")};
    } else {
      values.company = options_.company
                           ? given(*options_.company, "--company")
                           : run_time_value(settings, setting::company, u"CompanyName", "company");
      values.product = options_.product
                           ? given(*options_.product, "--product")
                           : run_time_value(settings, setting::product, u"ProductName", "product");
      values.version = options_.version ? given(options_.version->text, "--version")
                                        : run_time_value(settings, setting::version,
                                                         u"ProductVersion", "version");
    }
    SpecReview review = review_directory_spec(spec, values, use);
    auto missing = [&](bool used, const std::optional<SpecValue> &value, const char *option) {
      if (used && !value)
        review.faults.push_back("it uses the " + std::string(owner_) + "'s " + (option + 2) +
                                ", which the " + owner_ + " does not say; give " + option);
    };
    if (use == SpecUse::cache_folder && !values.version) {
      review.faults.push_back(std::string("the version directory is named with the ") + owner_ +
                              "'s version, which the " + owner_ + " does not say; give --version");
      review.uses_version = false;
    }
    missing(review.uses_company, values.company, "--company");
    missing(review.uses_product, values.product, "--product");
    missing(review.uses_version, values.version, "--version");
    if (!review.faults.empty()) {
      std::string text = std::string(what) + " '" + printable(spec) + "' cannot be used:";
      for (const std::string &fault : review.faults)
        text += "\n  " + fault;
      throw Failure(text + (owner_ == std::string("stub") ? "\nnothing was written" : ""));
    }
    for (const std::string &warning : review.warnings)
      plan_.warnings.push_back(warning);
  }

  const PackageOptions &options_;
  const ImageResources &image_;
  const std::string &stub_path_;
  const char *owner_;
  const ProgramIdentity *program_;
  ManifestSettings manifest_; // the options' settings, with the program's execution level
  PackageSettings stub_settings_;
  std::optional<ReadManifest> stub_manifest_;
  PackagePlan plan_;
  bool version_read_ = false;
  std::optional<VersionInfo> stub_version_;
  bool program_read_ = false;
  std::optional<VersionInfo> program_version_;
  bool named_by_pack_;
  PackageIdentity identity_;
};

} // namespace

PackagePlan plan_package_image(const PackageOptions &options, const ImageResources &stub,
                               const ProgramIdentity *program) {
  return Planner(options, stub, "stub", program).plan();
}

PackageCheck check_package_settings(const ImageResources &package) {
  PackageOptions none;
  return Planner(none, package, "package").check_settings();
}

std::vector<std::string> directory_option_faults(const PackageOptions &options) {
  if (!options.directory && !options.cache)
    return {};
  SpecValues values;
  if (options.company)
    values.company = given(*options.company, "--company");
  if (options.product)
    values.product = given(*options.product, "--product");
  if (options.version)
    values.version = given(options.version->text, "--version");
  return review_directory_spec(options.directory ? *options.directory : default_cache_folder,
                               values, options.cache ? SpecUse::cache_folder : SpecUse::extraction)
      .faults;
}

} // namespace peltra::pack
