#include "util/record_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/text.h"

namespace kx {

RecordList::RecordList(int32_t record_size, const char* label)
    : record_size_(record_size < 1 ? 1 : record_size) {
    if (label == nullptr || label[0] == '\0') {
        format_bounded(label_, kLabelLength + 1, "F%ld", static_cast<long>(record_size_));
    } else {
        copy_bounded(label_, label, kLabelLength);
    }
}

RecordList::~RecordList() {
    release();
    // Marks a destroyed list for anyone inspecting memory after the fact.
    append_bounded(label_, sizeof label_, "!");
}

RecordList::RecordList(RecordList&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      record_size_(other.record_size_),
      capacity_(std::exchange(other.capacity_, 0)),
      growth_step_(other.growth_step_) {
    std::memcpy(label_, other.label_, sizeof label_);
}

RecordList& RecordList::operator=(RecordList&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        record_size_ = other.record_size_;
        growth_step_ = other.growth_step_;
        std::memcpy(label_, other.label_, sizeof label_);
    }
    return *this;
}

void RecordList::release() {
    std::free(data_);
    data_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

int32_t RecordList::append(const void* record) {
    if (record == nullptr) return 0;
    const size_t size = static_cast<size_t>(record_size_);
    if (count_ < capacity_) {
        std::memcpy(data_ + static_cast<size_t>(count_) * size, record, size);
        return ++count_;
    }

    int32_t wanted;
    if (capacity_ < growth_step_) {
        wanted = growth_step_;
    } else if (capacity_ <= INT32_MAX / 2) {
        wanted = capacity_ * 2;
    } else {
        return 0;
    }
    if (static_cast<size_t>(wanted) > SIZE_MAX / size) return 0;
    auto* storage = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(wanted) * size));
    if (storage == nullptr) return 0;

    // The record may be one of our own: copy it before the old storage goes.
    if (count_ > 0) std::memcpy(storage, data_, static_cast<size_t>(count_) * size);
    std::memcpy(storage + static_cast<size_t>(count_) * size, record, size);
    std::free(data_);
    data_ = storage;
    capacity_ = wanted;
    return ++count_;
}

void* RecordList::at(int32_t i) {
    return const_cast<void*>(std::as_const(*this).at(i));
}

const void* RecordList::at(int32_t i) const {
    if (i < 0 || i >= count_) return nullptr;
    return data_ + static_cast<size_t>(i) * static_cast<size_t>(record_size_);
}

void RecordList::set_count(int32_t count) {
    if (count < 0) count = 0;
    if (count > capacity_) count = capacity_;
    count_ = count;
}

void RecordList::set_growth_step(int32_t step) {
    growth_step_ = step < 1 ? 1 : step;
}

}  // namespace kx
