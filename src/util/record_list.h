// A growable array of fixed-size records, the one helper in util/ that
// allocates. Records are plain bytes: they are copied in and moved around
// with memcpy, so only trivially copyable types belong in one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

class RecordList {
public:
    static constexpr int32_t kDefaultGrowthStep = 4;
    static constexpr size_t kLabelSize = 32;
    static constexpr size_t kLabelLength = 30;  // leaves room for "!" and NUL

    // Empty list without storage. A record size below 1 becomes 1. A null or
    // empty label becomes "F<record size>"; a longer one is cut to 30.
    explicit RecordList(int32_t record_size, const char* label = nullptr);
    // Frees the storage and marks the label with a trailing "!".
    ~RecordList();

    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    RecordList(RecordList&& other) noexcept;
    RecordList& operator=(RecordList&& other) noexcept;

    // Copies one record behind the last. Returns the new count, or 0 when
    // record is null or the storage cannot grow; the list is then unchanged.
    int32_t append(const void* record);

    // Record i, or null outside 0 .. count() - 1.
    void* at(int32_t i);
    const void* at(int32_t i) const;

    void* data() { return data_; }  // null until the first append
    const void* data() const { return data_; }
    int32_t count() const { return count_; }
    // Shrinks or regrows the part in use, within 0 .. capacity().
    void set_count(int32_t count);
    int32_t capacity() const { return capacity_; }
    int32_t record_size() const { return record_size_; }

    // The first capacity allocated; later growth doubles. Below 1 becomes 1.
    int32_t growth_step() const { return growth_step_; }
    void set_growth_step(int32_t step);

    const char* label() const { return label_; }

private:
    void release();

    unsigned char* data_ = nullptr;
    int32_t count_ = 0;
    int32_t record_size_ = 1;
    int32_t capacity_ = 0;
    int32_t growth_step_ = kDefaultGrowthStep;
    char label_[kLabelSize] = {};
};

}  // namespace kx
