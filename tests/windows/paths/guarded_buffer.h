// A buffer with guard units behind its capacity, to see that nothing is written past it.
#pragma once

#include <string>

class guarded_buffer {
public:
  static constexpr wchar_t guard = 0xA5A5;
  static constexpr size_t guard_units = 16;

  // `content` is cut to `capacity` units; it keeps its terminator only where that fits.
  explicit guarded_buffer(size_t capacity, const std::wstring &content = L"")
      : capacity_(capacity), units_(capacity + guard_units, guard) {
    size_t length = content.copy(units_.data(), capacity);
    if (length < capacity)
      units_[length] = 0;
  }

  wchar_t *data() { return units_.data(); }
  size_t capacity() const { return capacity_; }
  std::wstring text() const { return std::wstring(units_.data()); }
  // All units from capacity on still hold the guard.
  bool guard_intact() const {
    for (size_t i = capacity_; i < units_.size(); ++i)
      if (units_[i] != guard)
        return false;
    return true;
  }
  // The whole buffer, guard included, for comparing before and after.
  const std::wstring &units() const { return units_; }

private:
  size_t capacity_;
  std::wstring units_;
};
