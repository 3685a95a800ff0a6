// The in-memory copy of a record file's records (what was last read or
// written) with the number of used records and an enumeration cursor.
#pragma once

#include <array>
#include <cstddef>

namespace vt {

template <class Record, std::size_t N>
class record_cache {
 public:
  static constexpr std::size_t SLOTS = N;

  void clear() {
    for (auto& r : records_) r = Record{};
    used_ = 0;
    rewind();
  }
  void put(std::size_t n, const Record& r) { records_[n] = r; }
  void erase(std::size_t n) { records_[n] = Record{}; }
  [[nodiscard]] const Record& at(std::size_t n) const { return records_[n]; }
  Record& at(std::size_t n) { return records_[n]; }

  void set_used(std::size_t used) { used_ = used; }
  [[nodiscard]] std::size_t used() const { return used_; }

  void rewind() {
    cursor_ = 0;
    returned_ = 0;
  }
  // The next record in index order whose in-use word is set, until as many
  // records as are used have been returned; null at the end.
  const Record* next() {
    while (returned_ < used_ && cursor_ < N) {
      const Record& r = records_[cursor_++];
      if (r.in_use != 0) {
        ++returned_;
        return &r;
      }
    }
    return nullptr;
  }

 private:
  std::array<Record, N> records_{};
  std::size_t used_ = 0;
  std::size_t cursor_ = 0;
  std::size_t returned_ = 0;
};

}  // namespace vt
