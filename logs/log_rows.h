// The rows of a view in a compact form: every row's column texts packed one
// after the other into large blocks, with one 8-byte index entry per row.
// Rows are kept in the order they were read; the viewer shows them from the
// last one back, so appending a row puts it at the top without moving any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "logs/log_lines.h"

namespace cv::logs {

class LogRows {
  public:
    // A row's texts together are cut at this many bytes.
    static constexpr size_t kMaxRowBytes = 65535;

    void Append(const LogRow& row);
    void Append(const std::string_view* columns, int count);
    // Every row of other, in its order.
    void AppendRows(const LogRows& other);
    // The same, taking other's blocks instead of copying its texts (its last
    // block is copied to its used size); other is left empty.
    void TakeRows(LogRows&& other);
    // A row of `count` empty columns inserted before row `pos`.
    void InsertEmpty(size_t pos, int count);
    // Replaces one column's text (col below the row's column count).
    void SetColumn(size_t row, int col, std::string_view text);
    void Reserve(size_t rows) { index_.reserve(rows); }
    void Clear();

    size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    int ColumnCount(size_t row) const;
    std::string_view Column(size_t row, int col) const;

    // Bytes held: blocks and index, as allocated.
    size_t MemoryBytes() const;

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t used = 0;
        size_t capacity = 0;
    };
    char* Reserve(size_t bytes, uint64_t& where);
    const char* RowAt(size_t row) const;
    // The last block cut to what it holds and closed to further rows.
    void ShrinkLastBlock();
    void Pack(const std::string_view* columns, int count, uint64_t& where);

    std::vector<Block> blocks_;
    std::vector<uint64_t> index_;  // block << 32 | offset
};

}  // namespace cv::logs
