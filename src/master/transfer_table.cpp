#include "master/transfer_record.h"

#include "util/ticks.h"

namespace kx {

TransferRecord* TransferTable::find(uint32_t transfer_id) {
    if (transfer_id == 0) return nullptr;
    for (TransferRecord& record : records) {
        if (record.transfer_id == transfer_id) return &record;
    }
    return nullptr;
}

TransferRecord* TransferTable::add(uint32_t now) {
    for (TransferRecord& record : records) {
        if (record.transfer_id == 0) {
            record = TransferRecord{};
            return &record;
        }
    }
    if (records.size() < size_t(kMaxTransfers)) {
        records.emplace_back();
        return &records.back();
    }
    // A record that never completes (blocks lost, or a header with nothing
    // behind it) must not hold its place for ever.
    TransferRecord* idlest = nullptr;
    int32_t longest = -1;
    for (TransferRecord& record : records) {
        const int32_t idle = elapsed_ticks(now, record.last_activity);
        if (idle > longest) {
            longest = idle;
            idlest = &record;
        }
    }
    if (idlest == nullptr || longest <= int32_t(kTransferIdleMs)) return nullptr;
    *idlest = TransferRecord{};
    return idlest;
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
