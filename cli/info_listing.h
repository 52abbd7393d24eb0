// Helpers of the listings: the failure report, rows as a table or JSON.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json_writer.h"
#include "cli/logged_messages.h"
#include "cli/text_table.h"

namespace cv::cli {

// Prints what was logged and the failure; the exit code of a failed listing.
inline int Fail(const CommandContext& ctx, LoggedMessages& logged, const char* what) {
    for (const auto& m : logged.Take())
        std::fprintf(ctx.err, "%s\n", m.c_str());
    std::fprintf(ctx.err, "cvctl: %s\n", what);
    return 1;
}

struct ListingColumn {
    const char* caption;
    bool number = false;  // a JSON number (a cell that is none stays a string)
};

// Rows as a text table, or with --json one object {"<list>": [{column: value}]},
// each column named by JsonName of its caption.
inline void PrintListing(const CommandContext& ctx, const char* list,
                         const std::vector<ListingColumn>& columns,
                         const std::vector<std::vector<std::string>>& rows) {
    if (!ctx.json) {
        std::vector<std::string> header;
        for (const auto& c : columns)
            header.push_back(c.caption);
        PrintTable(ctx.out, header, rows);
        return;
    }
    std::vector<JsonObject> items;
    for (const auto& row : rows) {
        JsonObject item;
        for (size_t c = 0; c < columns.size() && c < row.size(); ++c) {
            const std::string& v = row[c];
            bool number = columns[c].number && !v.empty() && v.size() < 20 &&
                          v.find_first_not_of("0123456789") == std::string::npos;
            if (number)
                item.Raw(JsonName(columns[c].caption), v);
            else
                item.Add(JsonName(columns[c].caption), v);
        }
        items.push_back(std::move(item));
    }
    JsonObject().Add(list, items).Print(ctx.out);
}

// Prints a flat list of texts as rows of the columns' width.
inline int PrintRows(const CommandContext& ctx, const char* list,
                     const std::vector<ListingColumn>& columns,
                     const std::vector<std::string>& flat) {
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i + columns.size() <= flat.size(); i += columns.size()) {
        rows.emplace_back(flat.begin() + static_cast<long>(i),
                          flat.begin() + static_cast<long>(i + columns.size()));
    }
    PrintListing(ctx, list, columns, rows);
    return 0;
}

}  // namespace cv::cli
