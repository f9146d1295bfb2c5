// Decoding content certificates and hash tables, and merging them into the run's table.
#include "verify/content_table.h"

#include <algorithm>
#include <cstring>

#include "io/byte_order.h"
#include "io/heap.h"

namespace {

// Reads the fixed fields at their byte offsets, multi-byte ones big-endian; the last field ends at
// byte 16, so callers pass at least kCertificateBytes. BEE keeps only the top bit of byte 1.
ContentCertificate decodeCertificate(const uint8_t* p) {
    ContentCertificate c;
    c.CertType = p[0];
    c.BEE = (p[1] & 0x80) ? 1 : 0;
    c.TotalNumberOfHashUnits = readBe32(p + 2);
    c.TotalNumberOfLayers = p[6];
    c.LayerNumber = p[7];
    c.NumberOfHashUnits = readBe32(p + 8);
    c.NumberOfDigests = readBe16(p + 12);
    c.ApplicantID = readBe16(p + 14);
    return c;
}

// Makes an array hold at least `needed` records, doubling its room but never past `limit`; false when the heap
// refuses, the array then kept as it was.
bool reserveRecords(void** array, uint32_t* capacity, uint32_t needed, uint32_t limit, size_t recordBytes) {
    if (needed <= *capacity) return true;
    // Grows to the largest of the need, twice the old room and 64. For example, room 64 and need
    // 70 gives 128.
    uint64_t room = std::max<uint64_t>({needed, uint64_t(*capacity) * 2, 64});
    // The limit caps the doubling but never the need, so a caller that keeps its need within the
    // limit always gets enough room.
    if (room > limit) room = std::max(needed, limit);
    void* grown = heapRealloc(*array, static_cast<size_t>(room) * recordBytes);
    if (!grown) return false;
    *array = grown;
    *capacity = static_cast<uint32_t>(room);
    return true;
}

}  // namespace

bool addContentPair(ContentHashTable* table, const uint8_t* certificate, uint64_t certificateSize,
                    const uint8_t* hashTable, uint64_t hashTableSize, ContentCertificate* merged) {
    if (!certificate || certificateSize < kCertificateBytes) return false;
    if (!hashTable) hashTableSize = 0;
    const ContentCertificate cert = decodeCertificate(certificate);

    // Take only what the file really holds: whole records first, then whole values after all n records.
    uint64_t entryBytes = static_cast<uint64_t>(cert.NumberOfDigests) * kEntryBytes;
    uint32_t n = cert.NumberOfDigests;
    // A short file keeps only its whole records: 10 digests in 100 bytes gives n = 8.
    if (hashTableSize < entryBytes) n = static_cast<uint32_t>(hashTableSize / kEntryBytes);
    uint32_t m = 0;
    // Values start after all NumberOfDigests records, so none are taken unless every record is
    // present.
    if (hashTableSize >= entryBytes) {
        uint64_t available = (hashTableSize - entryBytes) / kUnitHashBytes;
        m = available < cert.NumberOfHashUnits ? static_cast<uint32_t>(available) : cert.NumberOfHashUnits;
    }
    bool cut = false;
    // The remaining room is computed with min so it cannot wrap below zero. With 6 slots left and
    // 10 records, n becomes 6 and the table is marked cut.
    if (n > kMaxTableEntries - std::min(table->entryCount, kMaxTableEntries)) {
        n = kMaxTableEntries - std::min(table->entryCount, kMaxTableEntries);
        cut = true;
    }
    if (m > kMaxTableUnits - std::min(table->unitHashCount, kMaxTableUnits)) {
        m = kMaxTableUnits - std::min(table->unitHashCount, kMaxTableUnits);
        cut = true;
    }

    // The pointers are grown through local copies, and counts change only after both arrays have
    // room. A failure here leaves entryCount and unitHashCount as they were.
    void* entries = table->entries;
    void* values = table->unitHashes;
    if (!reserveRecords(&entries, &table->entryCapacity, table->entryCount + n, kMaxTableEntries,
                        sizeof(ClipHashEntry))) {
        return false;
    }
    table->entries = static_cast<ClipHashEntry*>(entries);
    if (!reserveRecords(&values, &table->unitHashCapacity, table->unitHashCount + m, kMaxTableUnits,
                        kUnitHashBytes)) {
        return false;
    }
    table->unitHashes = static_cast<uint8_t(*)[kUnitHashBytes]>(values);

    // Each merged pair overwrites the digest choice, so the last pair's type decides it.
    table->useSha256 = cert.CertType == 0x10;
    table->present = true;
    table->cut = table->cut || cut;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* record = hashTable + static_cast<size_t>(i) * kEntryBytes;
        // Each record holds three big-endian words: firstUnit, clipNumber and auxValue.
        table->entries[table->entryCount++] = {readBe32(record), readBe32(record + 4), readBe32(record + 8)};
    }
    if (m > 0) {
        // The copy starts at entryBytes even when n was reduced, because the values always sit
        // after the full record block.
        std::memcpy(table->unitHashes[table->unitHashCount], hashTable + entryBytes,
                    static_cast<size_t>(m) * kUnitHashBytes);
        table->unitHashCount += m;
    }
    if (merged) *merged = cert;
    return true;
}

void releaseContentTable(ContentHashTable* table) {
    heapFree(table->entries);
    heapFree(table->unitHashes);
    *table = ContentHashTable{};
}

uint32_t runEnd(const ContentHashTable* table, uint32_t k) {
    // A run ends where the next entry in the table starts. With firstUnits 0 and 40 and 30 values
    // loaded, both runs end at 30, so the second covers nothing.
    uint32_t end = k + 1 < table->entryCount ? table->entries[k + 1].firstUnit : table->unitHashCount;
    return end < table->unitHashCount ? end : table->unitHashCount;
}
