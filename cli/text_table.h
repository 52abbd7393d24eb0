// Text tables for cvctl's listings: columns as wide as their widest cell,
// the first left-aligned, the others right-aligned, two blanks apart.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cv::cli {

// The header fixes the number of columns: extra cells in a row are ignored and missing ones print
// as blanks. With header NAME, N and row a, 12 the widths are 4 and 2, giving "NAME   N" and "a
// 12".
inline void PrintTable(FILE* out, const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width(header.size());
    for (size_t c = 0; c < header.size(); ++c)
        width[c] = header[c].size();
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size() && c < width.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (size_t c = 0; c < width.size(); ++c) {
            const std::string cell = c < cells.size() ? cells[c] : std::string();
            // std::min keeps the unsigned subtraction from wrapping if a cell were wider than its
            // column.
            std::string pad(width[c] - std::min(width[c], cell.size()), ' ');
            if (c > 0)
                text += "  ";
            text += c == 0 ? cell + pad : pad + cell;
        }
        // Padding of the first column and empty last cells would otherwise leave blanks at the end
        // of the line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        std::fprintf(out, "%s\n", text.c_str());
    };
    line(header);
    for (const auto& row : rows)
        line(row);
}

}  // namespace cv::cli
