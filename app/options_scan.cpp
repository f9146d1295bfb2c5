// Reading switches and paths from the command line, and the usage text.
#include "app/options_scan.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstring>

#include "console/console.h"

namespace {

// Only the text side is lowered, so `expected` must already be lowercase; it is true only when
// both strings end together, so "NoLogo" matches "nologo" but "nolog" does not.
bool equalsNoCase(const char* text, const char* expected) {
    for (; *text && *expected; ++text, ++expected) {
        if (std::tolower(static_cast<unsigned char>(*text)) != *expected) return false;
    }
    return *text == 0 && *expected == 0;
}

// A thread count: decimal digits only, none meaning the run decides. Capped long before the value could wrap,
// as no machine has that many processors. False for anything else, which a script must hear about.
bool threadCount(const char* digits, unsigned* value) {
    *value = 0;
    // An empty string leaves the loop at once and returns true with 0, which is how a bare "-t"
    // comes to mean that the run decides.
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        *value = *value * 10u + static_cast<unsigned>(*p - '0');
        // Capping on every digit keeps the next step at most 9999 * 10 + 9, well inside an
        // unsigned, so "-t123456" ends as 9999 rather than wrapping; "-t4x" is refused at the 'x'.
        if (*value > 9999) *value = 9999;
    }
    return true;
}

// The value of a long option: after '=', or the next argument. Null, with *error said, when there is none.
const char* optionValue(const std::string& name, const char* equals, int* i, int argc, char** argv,
                        const char* what, std::string* error) {
    // A value after '=' may be empty, as in "--mapfile=", and it is the caller that refuses it.
    if (equals) return equals + 1;
    // The next argument is taken whatever it looks like, even "-v", and *i is advanced so that the
    // scan loop does not read it again as a path or a switch.
    if (*i + 1 < argc) return argv[++*i];
    *error = "option '" + name + "' needs " + what;
    return nullptr;
}

// The long options, by their whole name; a value follows '=' or comes as the next argument.
ScanResult longOption(const char* arg, int* i, int argc, char** argv, Options* options, std::string* error) {
    const char* equals = std::strchr(arg, '=');
    const std::string name = equals ? std::string(arg, equals) : std::string(arg);
    if (name == "--mapfile") {
        const char* value = optionValue(name, equals, i, argc, argv, "a file name", error);
        if (!value) return ScanResult::UsageError;
        if (!*value) {
            *error = "option '--mapfile' needs a file name";
            return ScanResult::UsageError;
        }
        options->mapFile = value;
        return ScanResult::Run;
    }
    if (name == "--threads") {
        const char* value = optionValue(name, equals, i, argc, argv, "a number", error);
        if (!value) return ScanResult::UsageError;
        // The empty case is checked here because threadCount accepts "" as 0, so "--threads=" is
        // an error while "-t" alone is not.
        if (!*value || !threadCount(value, &options->hashThreads)) {
            *error = "invalid thread count '" + std::string(value) + "'";
            return ScanResult::UsageError;
        }
        return ScanResult::Run;
    }
    // Each flag is a pointer to a bool member, so one table serves both the known-name check and
    // the setting below.
    const struct {
        const char* name;
        bool Options::*flag;
    } flags[] = {{"--json", &Options::json},         {"--quiet", &Options::quiet},
                 {"--verbose", &Options::verbose},   {"--progress", &Options::progress},
                 {"--abort", &Options::abortOnMismatch}, {"--nologo", &Options::noLogo},
                 {"--cache", &Options::throughCache}};
    // Unknown names are reported before a stray '=' is, so "--foo=1" says unknown option rather
    // than takes no value.
    const bool known = name == "--help" || name == "--version" ||
                       std::any_of(std::begin(flags), std::end(flags), [&](const auto& f) { return name == f.name; });
    if (!known) {
        *error = "unknown option '" + name + "'";
        return ScanResult::UsageError;
    }
    if (equals) {
        *error = "option '" + name + "' takes no value";
        return ScanResult::UsageError;
    }
    if (name == "--help") return ScanResult::Help;
    if (name == "--version") return ScanResult::Version;
    for (const auto& f : flags) {
        if (name == f.name) options->*f.flag = true;
    }
    return ScanResult::Run;
}

}  // namespace

// Only the fields a switch names are written, so the caller must start from a zeroed Options;
// paths keep their order on the command line.
ScanResult scanArguments(int argc, char** argv, Options* options, std::vector<const char*>* paths,
                         std::string* error) {
    bool switchesEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // After "--" every argument is a path, even one starting with '-'; otherwise the host's
        // own rule decides what counts as a switch.
        if (switchesEnded || !isSwitchArgument(arg)) {
            paths->push_back(arg);
            continue;
        }
        // This test must come before the long-option branch, or "--" would be scanned as a long
        // option named "--" and rejected as unknown.
        if (std::strcmp(arg, "--") == 0) {
            switchesEnded = true;
            continue;
        }
        // The Windows forms "/v" and "\v" never reach this branch; they fall through to the letter
        // switch below.
        if (arg[0] == '-' && arg[1] == '-') {
            const ScanResult result = longOption(arg, &i, argc, argv, options, error);
            if (result != ScanResult::Run) return result;
            continue;
        }
        // Only the second character decides, so -abort acts as -a and -verbose as -v.
        switch (arg[1]) {
            case '?':
            case 'h':
            case 'H':
                return ScanResult::Help;
            case 'a':
            case 'A':
                options->abortOnMismatch = true;
                break;
            case 'n':
            case 'N':
                // This is an assignment, not a setting: "-nologo" or "/NOLOGO" turns the banner
                // off, while any other n-switch, such as "-n", turns it back on.
                options->noLogo = equalsNoCase(arg + 1, "nologo");
                break;
            case 'p':
            case 'P':
                options->progress = true;
                break;
            case 'v':
            case 'V':
                options->verbose = true;
                break;
            case 't':
            case 'T':
                // The digits follow the letter directly, so "-t8" gives 8 and "-t" gives 0, which
                // is one thread per logical processor.
                if (!threadCount(arg + 2, &options->hashThreads)) {
                    *error = "invalid thread count '" + std::string(arg + 2) + "'";
                    return ScanResult::UsageError;
                }
                break;
            case 'q':
            case 'Q':
                options->quiet = true;
                break;
            case 'j':
            case 'J':
                options->json = true;
                break;
            // Unknown letters are skipped without an error, so "-x" changes nothing.
            default:
                break;
        }
    }
    return ScanResult::Run;
}

void printUsage() {
    printPlain("tamsel - Verify the integrity of M2TS files\n");
    printPlain("Usage:\n");
    printPlain("\ttamsel [switch] [disc_root_path ...]\n");
    printPlain("Switch:\n");
    printPlain("\t-a      abort on mismatch hash\n");
    printPlain("\t-h      help\n");
    printPlain("\t-?      help\n");
    printPlain("\t-nologo suppress copyright message\n");
    printPlain("\t-p      show progress\n");
    printPlain("\t-tN     hash on N threads (default: one per processor)\n");
    printPlain("\t-q      only problems and the summary\n");
    printPlain("\t-j      JSON Lines report\n");
    printPlain("\t-v      verbose output\n");
    printPlain("\t--abort --help --nologo --progress --threads=N --quiet --json --verbose --version\n");
    printPlain("\t--mapfile=FILE  a GNU ddrescue map of the areas to read again\n");
    printPlain("\t--cache read through the system's file cache (by default the medium is read around it)\n");
    printPlain("\t--      ends the switches\n");
    printPlain("Several paths are verified one after another, then the shelf is summed up.\n");
    // The status N is the sum that toolMain adds up over the discs, capped at INT32_MAX and, on
    // POSIX, at 255 by hostExitStatus.
    printPlain("Exit status: 0 intact; N the clips mismatched, unverified or missing, summed over the discs;\n");
    printPlain("\t1 a disc that could not be verified; 2 a usage error; 130 interrupted.\n");
    printPlain("Example:\n");
    printPlain("\ttamsel -v e:\\bd\\avatar\\\n");
}
