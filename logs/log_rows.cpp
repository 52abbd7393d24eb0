/*
 * Packs column texts into byte blocks and finds them again through index entries that hold a block
 * number and an offset. Appending, inserting and setting a column go through Pack, which takes its
 * room from Reserve; RowAt turns an index entry back into a pointer for the readers. Adding rows
 * leaves the bytes already stored in place, but TakeRows may replace a last block and Clear frees
 * them, so views from Column end there.
 */
#include "logs/log_rows.h"

#include <algorithm>
#include <cstring>

namespace cv::logs {

namespace {

// Blocks start small (a short event log) and grow to 1 MiB.
constexpr size_t kFirstBlock = 4096;
constexpr size_t kLargestBlock = size_t{1} << 20;

// A packed row: u8 count, count × u16 end offsets, then the texts.
size_t HeaderBytes(int count) {
    return 1 + 2 * static_cast<size_t>(count);
}

// Copied out with memcpy, since the ends start at an odd offset in the row and need not be
// aligned.
uint16_t EndAt(const char* row, int col) {
    uint16_t end;
    std::memcpy(&end, row + 1 + 2 * col, sizeof end);
    return end;
}

}  // namespace

char* LogRows::Reserve(size_t bytes, uint64_t& where) {
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < bytes) {
        // A new block doubles the last one's capacity up to the limit, or takes the row's size if
        // that is larger: after a 4096-byte block, a row of 10000 bytes gets 10000 rather than
        // 8192. Room left in the old block is not used again.
        size_t cap =
            blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity * 2, kLargestBlock);
        cap = std::max(cap, bytes);
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(cap), 0, cap});
    }
    Block& b = blocks_.back();
    where = (static_cast<uint64_t>(blocks_.size() - 1) << 32) | b.used;
    char* at = b.data.get() + b.used;
    b.used += bytes;
    return at;
}

// Measures first and writes second, so Reserve is called once with the exact size. The texts "ab",
// "" and "cde" give the ends 2, 2 and 5 and a row of 7 + 5 = 12 bytes.
void LogRows::Pack(const std::string_view* columns, int count, uint64_t& where) {
    count = std::clamp(count, 0, kMaxColumns);
    size_t total = 0;
    size_t lengths[kMaxColumns];
    for (int i = 0; i < count; ++i) {
        // A cut falls on the later columns: once the row is full they get length 0. The limit also
        // keeps each end within a u16.
        lengths[i] = std::min(columns[i].size(), kMaxRowBytes - total);
        total += lengths[i];
    }
    char* at = Reserve(HeaderBytes(count) + total, where);
    at[0] = static_cast<char>(count);
    char* text = at + HeaderBytes(count);
    uint16_t end = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[i])
            std::memcpy(text + end, columns[i].data(), lengths[i]);
        end = static_cast<uint16_t>(end + lengths[i]);
        std::memcpy(at + 1 + 2 * i, &end, sizeof end);
    }
}

void LogRows::Append(const std::string_view* columns, int count) {
    uint64_t where;
    Pack(columns, count, where);
    index_.push_back(where);
}

void LogRows::Append(const LogRow& row) {
    Append(row.columns.data(), row.count);
}

void LogRows::AppendRows(const LogRows& other) {
    index_.reserve(index_.size() + other.size());
    for (size_t i = 0; i < other.size(); ++i) {
        const char* row = other.RowAt(i);
        int count = static_cast<unsigned char>(row[0]);
        // The last end offset is the length of all texts together, so the packed row is copied
        // whole without unpacking it.
        size_t bytes = HeaderBytes(count) + (count ? EndAt(row, count - 1) : 0);
        uint64_t where;
        std::memcpy(Reserve(bytes, where), row, bytes);
        index_.push_back(where);
    }
}

void LogRows::ShrinkLastBlock() {
    if (blocks_.empty())
        return;
    Block& last = blocks_.back();
    if (last.used < last.capacity) {
        size_t size = std::max<size_t>(last.used, 1);
        auto exact = std::make_unique_for_overwrite<char[]>(size);
        if (last.used)
            std::memcpy(exact.get(), last.data.get(), last.used);
        last.data = std::move(exact);
        last.capacity = size;
    }
    last.used = last.capacity;  // new rows start a block of their own
}

void LogRows::TakeRows(LogRows&& other) {
    if (other.blocks_.empty())
        return;
    // Neither side keeps unused room behind rows that follow it.
    ShrinkLastBlock();
    other.ShrinkLastBlock();
    // Block numbers of the taken rows move up by base: with 3 blocks here, other's entry for block
    // 1 becomes block 4 at the same offset.
    const uint64_t base = blocks_.size();
    for (Block& b : other.blocks_)
        blocks_.push_back(std::move(b));
    index_.reserve(index_.size() + other.index_.size());
    for (uint64_t where : other.index_)
        index_.push_back(where + (base << 32));
    // The moved-from blocks hold no data any more, so other's index must go with them.
    other.Clear();
}

void LogRows::InsertEmpty(size_t pos, int count) {
    std::string_view empty[kMaxColumns];
    uint64_t where;
    Pack(empty, count, where);
    index_.insert(index_.begin() + static_cast<ptrdiff_t>(std::min(pos, index_.size())), where);
}

void LogRows::SetColumn(size_t row, int col, std::string_view text) {
    int count = ColumnCount(row);
    if (col < 0 || col >= count)
        return;
    std::string_view columns[kMaxColumns];
    for (int i = 0; i < count; ++i)
        columns[i] = i == col ? text : Column(row, i);
    // The new texts are packed before the old row's entry is replaced, so
    // `columns` still views valid bytes; the old bytes stay unused.
    uint64_t where;
    Pack(columns, count, where);
    index_[row] = where;
}

void LogRows::Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    index_.clear();
    index_.shrink_to_fit();
}

// The row must be below size(); ColumnCount and Column leave that to their callers.
const char* LogRows::RowAt(size_t row) const {
    uint64_t where = index_[row];
    return blocks_[where >> 32].data.get() + (where & 0xffffffffu);
}

int LogRows::ColumnCount(size_t row) const {
    return static_cast<unsigned char>(RowAt(row)[0]);
}

std::string_view LogRows::Column(size_t row, int col) const {
    const char* at = RowAt(row);
    int count = static_cast<unsigned char>(at[0]);
    if (col < 0 || col >= count)
        return {};
    uint16_t begin = col ? EndAt(at, col - 1) : 0;
    return {at + HeaderBytes(count) + begin, static_cast<size_t>(EndAt(at, col) - begin)};
}

size_t LogRows::MemoryBytes() const {
    size_t bytes = index_.capacity() * sizeof(uint64_t) + blocks_.capacity() * sizeof(Block);
    for (const Block& b : blocks_)
        bytes += b.capacity;
    return bytes;
}

}  // namespace cv::logs
