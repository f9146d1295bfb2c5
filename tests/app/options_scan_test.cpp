// The switch scan: second character decides for single-dash switches, long options by their whole name, every
// other argument is a path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options_scan.h"

namespace {

// The outcome of one scanArguments call, copied into owned strings so that it stays valid after
// the argument strings it was scanned from are destroyed.
struct Scan {
    ScanResult result;
    Options options;
    std::string path;                // the first path
    std::vector<std::string> paths;  // all of them, in order
    std::string mapFile;             // --mapfile's value, kept: the arguments it points into are gone
    // The message scanArguments writes when it returns UsageError; the tests compare it as exact
    // text.
    std::string error;
    // Whatever the scan printed to standard output; every case here expects nothing, help
    // included.
    std::string output;
};

// Prepends "tamsel" as argv[0], so argc counts the program name as a real command line does. argv
// and the collected paths point into `args`, which dies on return, so every value is copied out
// before then.
Scan scan(std::vector<std::string> args) {
    args.insert(args.begin(), "tamsel");
    std::vector<char*> argv;
    // args is not resized after this loop, so the char pointers taken here stay valid for the
    // whole scan.
    for (std::string& a : args) argv.push_back(&a[0]);
    Scan s{};
    std::vector<const char*> paths;
    testing::internal::CaptureStdout();
    s.result = scanArguments(static_cast<int>(argv.size()), argv.data(), &s.options, &paths, &s.error);
    s.output = testing::internal::GetCapturedStdout();
    for (const char* p : paths) s.paths.push_back(p);
    // mapFile is copied and the pointer cleared, so the returned Options never holds a pointer
    // into the destroyed `args`.
    if (s.options.mapFile) s.mapFile = s.options.mapFile;
    s.options.mapFile = nullptr;
    // An empty string stands for "no path"; cases that expect no path compare against it.
    s.path = s.paths.empty() ? "" : s.paths[0];
    return s;
}

}  // namespace

// Single-dash switches are matched on their second letter, in either case; -nologo only by its
// whole name, in any case. Per the table, a later -n turns an earlier -nologo off, "-nologos" sets
// nothing, and "-x" and a bare "-" are dropped without an error and are not taken as paths.
TEST(OptionsScan, SwitchTable) {
    const struct {
        std::vector<std::string> args;
        bool verbose, progress, noLogo, abort;
        std::string path;
    } cases[] = {
        {{"-v", "disc"}, true, false, false, false, "disc"},
        {{"disc", "-V"}, true, false, false, false, "disc"},
        {{"-verbose", "-progress", "-abort"}, true, true, false, true, ""},
        {{"-P", "-A"}, false, true, false, true, ""},
        {{"-nologo", "disc"}, false, false, true, false, "disc"},
        {{"-NOLOGO"}, false, false, true, false, ""},
        {{"-nologo", "-n"}, false, false, false, false, ""},
        {{"-nologos"}, false, false, false, false, ""},
        {{"-n", "-NoLogo"}, false, false, true, false, ""},
        {{"-x", "disc"}, false, false, false, false, "disc"},
        {{"-", "disc"}, false, false, false, false, "disc"},
    };
    for (const auto& c : cases) {
        Scan s = scan(c.args);
        std::string label = ::testing::PrintToString(c.args);
        // Every case ends in Run: an unknown single-dash switch is not a usage error, unlike an
        // unknown long option.
        EXPECT_EQ(s.result, ScanResult::Run) << label;
        EXPECT_EQ(s.options.verbose, c.verbose) << label;
        EXPECT_EQ(s.options.progress, c.progress) << label;
        EXPECT_EQ(s.options.noLogo, c.noLogo) << label;
        EXPECT_EQ(s.options.abortOnMismatch, c.abort) << label;
        EXPECT_EQ(s.path, c.path) << label;
        EXPECT_EQ(s.output, "") << label;
    }
}

TEST(OptionsScan, HelpStopsTheScanAtOnce) {
    for (const char* help : {"-h", "-H", "-?", "-help", "--help"}) {
        // The -v and the unknown long option after the help switch would change the result if the
        // scan went on past it.
        Scan s = scan({help, "disc", "-v", "--no-such-option"});
        EXPECT_EQ(s.result, ScanResult::Help) << help;
        // verbose stays false, which shows the -v after help was never applied.
        EXPECT_FALSE(s.options.verbose) << help;
    }
    // Paths before it are kept, and nothing is printed about them.
    Scan s = scan({"a", "b", "-h", "c"});
    EXPECT_EQ(s.result, ScanResult::Help);
    EXPECT_EQ(s.paths, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.output, "");
}

TEST(OptionsScan, EveryPathIsKeptInOrder) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> paths;
        bool verbose;
    } cases[] = {
        {{"first", "second", "-v", "third"}, {"first", "second", "third"}, true},
        // "--" ends the switches: what follows is a path, whatever it looks like.
        {{"-q", "--", "-odd.iso", "--json"}, {"-odd.iso", "--json"}, false},
        {{"--", "--"}, {"--"}, false},
        {{"a.iso", "--verbose", "b.iso"}, {"a.iso", "b.iso"}, true},
    };
    for (const auto& c : cases) {
        Scan s = scan(c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(s.result, ScanResult::Run) << label;
        EXPECT_EQ(s.paths, c.paths) << label;
        EXPECT_EQ(s.options.verbose, c.verbose) << label;
        EXPECT_EQ(s.output, "") << label;
    }
}

TEST(OptionsScan, ThreadsQuietAndJson) {
    const struct {
        std::vector<std::string> args;
        // 0 means no count was given; the huge count in the table comes back as 9999.
        unsigned threads;
        bool quiet, json;
    } cases[] = {
        {{"-t1", "disc"}, 1, false, false},
        {{"-T16", "disc"}, 16, false, false},
        {{"-t", "disc"}, 0, false, false},  // no digits: the run decides
        {{"-t0", "disc"}, 0, false, false},
        {{"-t99999999999999", "disc"}, 9999, false, false},
        {{"-q", "-j", "disc"}, 0, true, true},
        {{"-quiet", "-JSON", "disc"}, 0, true, true},
        {{"--threads=3", "disc"}, 3, false, false},
        {{"--threads", "5", "disc"}, 5, false, false},
        {{"--quiet", "--json", "disc"}, 0, true, true},
    };
    for (const auto& c : cases) {
        Scan s = scan(c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(s.result, ScanResult::Run) << label;
        EXPECT_EQ(s.options.hashThreads, c.threads) << label;
        EXPECT_EQ(s.options.quiet, c.quiet) << label;
        EXPECT_EQ(s.options.json, c.json) << label;
        // Exactly one path: "--threads 5" consumes the "5" as its number, so it is never collected
        // as a path.
        EXPECT_EQ(s.paths, std::vector<std::string>{"disc"}) << label;
    }
}

// Both "--mapfile=copy.map" and "--mapfile copy.map" give the same value, and in the second form
// the file name is not also collected as a path.
TEST(OptionsScan, MapFileTakesItsValueEitherWay) {
    for (const auto& args : {std::vector<std::string>{"--mapfile=copy.map", "disc"},
                             std::vector<std::string>{"--mapfile", "copy.map", "disc"}}) {
        Scan s = scan(args);
        EXPECT_EQ(s.result, ScanResult::Run);
        EXPECT_EQ(s.mapFile, "copy.map");
        EXPECT_EQ(s.paths, std::vector<std::string>{"disc"});
    }
}

TEST(OptionsScan, LongOptionsSetWhatTheirLettersSet) {
    Scan s = scan({"--verbose", "--progress", "--abort", "--nologo", "disc"});
    EXPECT_EQ(s.result, ScanResult::Run);
    EXPECT_TRUE(s.options.verbose && s.options.progress && s.options.abortOnMismatch && s.options.noLogo);
    EXPECT_FALSE(s.options.throughCache);
    // Reading through the file cache is asked for only by its long name.
    EXPECT_TRUE(scan({"--cache", "disc"}).options.throughCache);
    // A long switch that takes no value rejects "=value" instead of ignoring it.
    EXPECT_EQ(scan({"--cache=yes", "disc"}).result, ScanResult::UsageError);
    // --help after a path and before -v still yields Help.
    EXPECT_EQ(scan({"disc", "--help", "-v"}).result, ScanResult::Help);
    s = scan({"--version", "disc"});
    EXPECT_EQ(s.result, ScanResult::Version);
    // No path is collected because --version comes before "disc".
    EXPECT_EQ(s.path, "");
}

// A script that misspells a switch hears about it instead of getting a verdict on something else.
TEST(OptionsScan, UsageErrors) {
    // "-threads" gives "invalid thread count 'hreads'": after -t, everything that follows is read
    // as the count, so the long name is not recognized with a single dash. An empty "--threads="
    // is an error rather than zero, and "--threads" or "--mapfile" at the end of the line reports
    // the missing value.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--foo", "disc"}, "unknown option '--foo'"},
        {{"disc", "--verbos"}, "unknown option '--verbos'"},
        {{"--json=yes", "disc"}, "option '--json' takes no value"},
        {{"--help=x"}, "option '--help' takes no value"},
        {{"--threads=abc", "disc"}, "invalid thread count 'abc'"},
        {{"--threads=", "disc"}, "invalid thread count ''"},
        {{"--threads=-1", "disc"}, "invalid thread count '-1'"},
        {{"disc", "--threads"}, "option '--threads' needs a number"},
        {{"-tabc", "disc"}, "invalid thread count 'abc'"},
        {{"-t-1", "disc"}, "invalid thread count '-1'"},
        {{"-threads", "disc"}, "invalid thread count 'hreads'"},
        {{"-t2x", "disc"}, "invalid thread count '2x'"},
        {{"disc", "--mapfile"}, "option '--mapfile' needs a file name"},
        {{"--mapfile=", "disc"}, "option '--mapfile' needs a file name"},
    };
    for (const auto& c : cases) {
        Scan s = scan(c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(s.result, ScanResult::UsageError) << label;
        EXPECT_EQ(s.error, c.error) << label;
        EXPECT_EQ(s.output, "") << label;
    }
}
