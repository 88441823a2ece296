#include "master/transfer_record.h"

namespace kx {

TransferRecord* TransferTable::find(uint32_t transfer_id) {
    if (transfer_id == 0) return nullptr;
    for (TransferRecord& record : records) {
        if (record.transfer_id == transfer_id) return &record;
    }
    return nullptr;
}

TransferRecord* TransferTable::add() {
    for (TransferRecord& record : records) {
        if (record.transfer_id == 0) {
            record = TransferRecord{};
            return &record;
        }
    }
    if (records.size() >= size_t(kMaxTransfers)) return nullptr;
    records.emplace_back();
    return &records.back();
}

void TransferTable::release(TransferRecord& record) {
    record.data.reset();
    record.transfer_id = 0;
}

int TransferTable::active() const {
    int n = 0;
    for (const TransferRecord& record : records) n += record.transfer_id != 0 ? 1 : 0;
    return n;
}

}  // namespace kx
