// cvctl logs traffic|security|event [DAYS]: the rows of a log view as
// tab-separated text, newest first, read as the log viewer reads them; with
// --json one object a row, each column named by its caption.
#include <atomic>
#include <cstdlib>
#include <string>

#include "cli/command.h"
#include "cli/json_writer.h"
#include "logs/log_kind.h"
#include "logs/log_loader.h"
#include "options/companion_settings.h"

namespace cv::cli {

namespace {

constexpr int kDefaultDays = 5;
constexpr int kMostDays = 3650;

int Logs(const CommandContext& ctx) {
    auto usage = [&] {
        std::fprintf(ctx.err, "usage: cvctl logs traffic|security|event [DAYS] [--json]\n");
        return 2;
    };
    if (ctx.args.empty() || ctx.args.size() > 2)
        return usage();
    std::optional<logs::LogKind> kind = logs::KindOfKey(ctx.args[0] + ".log");
    if (!kind)
        return usage();

    logs::LoadOptions options;
    options.install_folder = ctx.install_dir;
    options.kind = *kind;
    options.today = logs::LocalToday();
    uint32_t stored = CompanionSettings::CurrentUser().ReadLogsDays();
    options.period_days = stored ? static_cast<int>(stored) : kDefaultDays;
    if (ctx.args.size() == 2) {
        char* end = nullptr;
        long days = std::strtol(ctx.args[1].c_str(), &end, 10);
        if (ctx.args[1].empty() || *end || days < 1 || days > kMostDays) {
            std::fprintf(ctx.err, "cvctl: DAYS must be a number from 1 to %d\n", kMostDays);
            return 2;
        }
        options.period_days = static_cast<int>(days);
    }

    // Streamed, newest first: a log of any size is printed in bounded memory.
    auto columns = logs::ColumnsOf(*kind);
    std::string line;
    std::atomic<bool> stop{false};
    logs::ForEachRowNewestFirst(
        options,
        [&](const logs::LogRow& row) {
            line.clear();
            if (ctx.json) {
                JsonObject object;
                for (int c = 0; c < row.count && c < static_cast<int>(columns.size()); ++c)
                    object.Add(JsonName(columns[c].caption), row.columns[c]);
                line = object.Text() + "\n";
            } else {
                for (int c = 0; c < row.count; ++c) {
                    if (c)
                        line += '\t';
                    line += row.columns[c];
                }
                line += '\n';
            }
            std::fwrite(line.data(), 1, line.size(), ctx.out);
        },
        stop);
    return std::fflush(ctx.out) == 0 ? 0 : 1;
}

}  // namespace

CV_CLI_JSON_COMMAND(logs, "logs traffic|security|event [DAYS] [--json]",
                    "a log's rows, newest first, tab-separated", Logs, nullptr);

}  // namespace cv::cli
