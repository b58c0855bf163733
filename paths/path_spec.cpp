// One pass over the spec. The only state besides the output is the reference being collected.
#include "paths/path_spec.h"

#include "paths/path_variables.h"

enum : size_t { reference_name_capacity = 1024 };

struct open_reference {
  bool open;
  // The name outgrew its buffer; no variable has a name that long, so closing it fails.
  bool overlong;
  size_t length;
  wchar_t name[reference_name_capacity];
  // A package text was the last thing written; a backslash or the spec's end after it makes it
  // the end of a folder name. Its value begins at `text_start` in the output.
  bool text_last;
  size_t text_start;
};

// A folder name that a package text ends loses the text's trailing dots and blanks, which
// Windows would drop on its own: the launcher then names the folder as the system does,
// whatever form of path it uses. The packer checks the name that is left.
static void trim_package_text(spec_output *output, open_reference *reference) {
  if (!reference->text_last)
    return;
  reference->text_last = false;
  while (output->length > reference->text_start &&
         (output->text[output->length - 1] == L'.' || output->text[output->length - 1] == L' '))
    output->text[--output->length] = 0;
}

static bool write_literal(spec_output *output, wchar_t unit) {
  if (output->capacity - output->length < 2)
    return false;
  output->text[output->length++] = unit;
  output->text[output->length] = 0;
  return true;
}

static void collect_name_unit(open_reference *reference, wchar_t unit) {
  if (reference->length < reference_name_capacity - 1)
    reference->name[reference->length++] = unit;
  else
    reference->overlong = true;
}

// A closing brace with no reference open is refused rather than taken as a literal: a spec
// cannot hold a literal brace, so such a brace can only be a mistake in the spec.
static bool close_reference(spec_output *output, open_reference *reference) {
  if (!reference->open || reference->overlong)
    return false;
  reference->open = false;
  reference->name[reference->length] = 0;
  reference->text_last = is_package_text_variable(reference->name);
  reference->text_start = output->length;
  return write_variable_value(output, reference->name);
}

static bool take_unit(spec_output *output, open_reference *reference, wchar_t unit) {
  if (unit == L'{') {
    reference->open = true;
    reference->overlong = false;
    reference->length = 0;
    return true;
  }
  if (unit == L'}')
    return close_reference(output, reference);
  if (reference->open) {
    collect_name_unit(reference, unit);
    return true;
  }
  if (unit == L'\\')
    trim_package_text(output, reference);
  reference->text_last = false;
  return write_literal(output, unit);
}

bool expand_path_spec(wchar_t *destination, const wchar_t *spec, size_t capacity) {
  if (capacity == 0)
    return false;
  destination[0] = 0;
  spec_output output = {destination, capacity, 0};
  open_reference reference;
  reference.open = false;
  reference.overlong = false;
  reference.length = 0;
  reference.text_last = false;
  reference.text_start = 0;
  for (const wchar_t *unit = spec; *unit != 0; ++unit) {
    if (!take_unit(&output, &reference, *unit)) {
      destination[0] = 0;
      return false;
    }
  }
  trim_package_text(&output, &reference);
  return true;
}
