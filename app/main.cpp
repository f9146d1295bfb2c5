// The tool: console set-up, the switch scan, banner or usage, then every disc given, each with its own report,
// and the shelf summary when there were several.
#include "app/tool_main.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/disc_runs.h"
#include "app/options.h"
#include "app/options_scan.h"
#include "console/console.h"
#include "io/host_file.h"
#include "reports/console_reporter.h"
#include "reports/json_reporter.h"
#include "reports/shelf_report.h"
#include "reports/status_line.h"

namespace {

constexpr int kUsageErrorStatus = 2;

// The map of one disc: the one named, or with several discs one beside it, named after each disc.
std::string mapPathFor(const char* disc, const char* mapFile, bool onShelf) {
    if (!onShelf) return mapFile;
    std::string name = disc;
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    name.erase(0, name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    if (name.empty() || name == "." || name == "..") name = "disc";
    const std::string given = mapFile;
    const size_t cut = given.find_last_of("/\\");
    return (cut == std::string::npos ? std::string() : given.substr(0, cut + 1)) + name + ".map";
}

// Whether writing the map could touch the disc: the image itself, or anything inside the disc folder.
bool mapLiesOnDisc(const std::string& map, const char* disc) {
    const std::string mapPath = ResolvedPath(map.c_str());
    const std::string discPath = ResolvedPath(disc);
    if (mapPath == discPath) return true;
    return mapPath.size() > discPath.size() && mapPath.compare(0, discPath.size(), discPath) == 0 &&
           (mapPath[discPath.size()] == '/' || mapPath[discPath.size()] == '\\');
}

// One disc, reported as a run of it alone reports it; `onShelf` when it is one of several.
int verifyDisc(const char* path, const Options& options, bool onShelf) {
    ConsoleReporter text({options.verbose, options.progress, options.abortOnMismatch, options.quiet, onShelf});
    JsonReporter json(onShelf);
    RunReporter* reporter = options.json ? static_cast<RunReporter*>(&json) : &text;
    StatusLineReporter status(reporter);
    // Progress lines redraw the terminal's last line themselves; the status line then stays off that terminal.
    const bool progressOnTerminal = options.progress && !options.json && statusLineSharesOutput();
    if (statusLineAvailable() && !options.quiet && !progressOnTerminal) reporter = &status;
    const RunSettings settings{options.abortOnMismatch, options.hashThreads};
    const std::string map = options.mapFile ? mapPathFor(path, options.mapFile, onShelf) : std::string();
    return runPath(path, settings, reporter, options.mapFile ? map.c_str() : nullptr, options.throughCache);
}

}  // namespace

int toolMain(int argc, char** argv) {
    setupConsole();
    watchInterrupts();
    if (argc <= 1) {
        printUsage();
        return 0;
    }
    Options options{};
    std::vector<const char*> paths;
    std::string error;
    switch (scanArguments(argc, argv, &options, &paths, &error)) {
        case ScanResult::Help:
            printUsage();
            return 0;
        case ScanResult::Version:
            printPlain("tamsel 1.2\n");
            return 0;
        case ScanResult::UsageError:
            printError("tamsel: %s\nTry 'tamsel --help' for more information.\n", error.c_str());
            return kUsageErrorStatus;
        case ScanResult::Run:
            break;
    }
    // A report for scripts, or only the problems: no banner.
    if (!options.noLogo && !options.quiet && !options.json) printPlain("tamsel 1.2 - M2TS content hash verifier\n");
    if (paths.empty()) {
        printUsage();
        return 0;
    }
    const bool shelf = paths.size() > 1;
    // The tool never writes to a disc: a map that would lie on one is refused before anything is read.
    for (const char* path : paths) {
        if (!options.mapFile) break;
        const std::string map = mapPathFor(path, options.mapFile, shelf);
        if (mapLiesOnDisc(map, path)) {
            printError("tamsel: the map %s would lie on the disc %s; name one elsewhere\n", map.c_str(), path);
            return kUsageErrorStatus;
        }
    }
    // One disc at a time, nothing kept from one to the next but the counts and the names of those not intact.
    ShelfTotals totals;
    int64_t sum = 0;
    for (const char* path : paths) {
        const int status = verifyDisc(path, options, shelf);
        ++totals.discs;
        if (status == 0) {
            ++totals.intact;
        } else {
            totals.notIntact.push_back(path);
        }
        sum += status;
        if (sum > INT32_MAX) sum = INT32_MAX;
    }
    totals.status = static_cast<int>(sum);
    if (shelf) {
        if (options.json) {
            printShelfJson(totals);
        } else {
            printShelfText(totals);
        }
    }
    // A report that could not be written whole is no success, whatever it said.
    return finishOutput() ? hostExitStatus(totals.status) : 1;
}
