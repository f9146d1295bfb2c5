#!/usr/bin/env bash
# check_layers.sh [--source DIR] [--core FOLDER] [--forbid "FOLDER..."] BUILD_DIR [FOLDER...]
# check_layers.sh --includes-only [--source DIR] [--core FOLDER] [--forbid "FOLDER..."] [FOLDER...]
# Checks that the product folders depend on each other one way only, in two pictures:
# - the objects of a build: an object uses another when it leaves a symbol undefined that the other defines, as
#   nm -C reports them; every group of objects that reach each other is printed with the symbols that tie it. A
#   build made by a GNU-style compiler (Release, sanitizer or fuzz) is what it reads.
# - the quoted includes of the sources (the tree this script sits in, or --source): no loop of includes between
#   modules (a header and the sources of its stem in the same folder; a file with no header of its stem is a
#   module alone), none between folders, and no header of a forbidden folder reached from any file of the core.
# A folder missing from the source tree is skipped, so the list can name folders on either side of a move.
# Exit status: 0 clean, 1 a loop or a forbidden include found, 2 nothing to read.
set -euo pipefail

# The product folders; tests/, fuzz/, bench/, tools/ and build folders are not the product.
default_folders=(app console digest io udf verify sources reports)
# The verification core, and the folders it must never reach, not even through a header of another folder.
default_core=verify
default_forbidden=(console udf app sources reports)

usage() {
    sed -n '2,3p' "$0" | sed 's/^# /usage: /' >&2
    exit 2
}

tree=$(cd "$(dirname "$0")/.." && pwd)
includes_only=0
core=$default_core
forbidden=("${default_forbidden[@]}")
while [ $# -gt 0 ]; do
    case $1 in
        --source) [ $# -ge 2 ] || usage; tree=$2; shift 2 ;;
        --core) [ $# -ge 2 ] || usage; core=$2; shift 2 ;;
        --forbid) [ $# -ge 2 ] || usage; read -r -a forbidden <<<"${2//,/ }"; shift 2 ;;
        --includes-only) includes_only=1; shift ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
build=
if [ $includes_only = 0 ]; then
    [ $# -ge 1 ] || usage
    build=$1
    shift
fi
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=("${default_folders[@]}")
[ -d "$tree" ] || { echo "check_layers: no source tree at $tree" >&2; exit 2; }
nm=${NM:-nm}

# The source an object was compiled from: the first prerequisite in its dependency file, if it has one.
source_of() {
    awk '{
        for (i = 1; i <= NF; ++i)
            if (seen && $i != "\\") { print $i; exit } else if ($i ~ /:$/) seen = 1
    }' "$1.d" 2>/dev/null || true
}

# Tarjan's strongly connected groups of the graph in out[v] (each node's successors joined by SUBSEP, behind a
# leading SUBSEP); every group of more than one node goes to report(members, m), which each check defines.
tarjan_awk='
    function connect(v,    n, k, w, members, m, i) {
        index_[v] = low[v] = ++counter
        stack[++top] = v
        onStack[v] = 1
        n = split(out[v], k, SUBSEP)
        for (i = 2; i <= n; ++i) {
            w = k[i]
            if (!(w in index_)) {
                connect(w)
                if (low[w] < low[v]) low[v] = low[w]
            } else if (onStack[w] && index_[w] < low[v]) {
                low[v] = index_[w]
            }
        }
        if (low[v] != index_[v]) return
        m = 0
        do {
            w = stack[top--]
            onStack[w] = 0
            members[++m] = w
        } while (w != v)
        if (m > 1) report(members, m)
    }
'

# One line per symbol: "D object symbol" for a global definition, "U object symbol" for a use. The object is
# named by its folder and source file; demangled names may hold spaces, so the symbol is the rest of the line.
listing() {
    local object name
    for object in "${objects[@]}"; do
        name=${object#"$build"/}
        name=${name%%/CMakeFiles/*}/$(basename "${object%.o}")
        "$nm" -C --defined-only "$object" | awk -v o="$name" '
            NF >= 3 && $2 ~ /^[A-TV-Zuvw]$/ { sub(/^[^ ]+ [^ ]+ /, ""); print "D\t" o "\t" $0 }'
        "$nm" -C --undefined-only "$object" | awk -v o="$name" '
            $1 == "U" || $1 == "w" { sub(/^ *[Uw] /, ""); print "U\t" o "\t" $0 }'
    done
}

check_objects() {
    local folder object source
    objects=()
    for folder in "${folders[@]}"; do
        # A folder the sources no longer have leaves only stale objects behind in an old build.
        [ -d "$tree/$folder" ] || continue
        if [ ! -d "$build/$folder/CMakeFiles" ]; then
            echo "check_layers: no objects of $folder/ in $build" >&2
            exit 2
        fi
        while IFS= read -r object; do
            # An object whose source has gone since it was built is no longer part of the product.
            source=$(source_of "$object")
            [ -z "$source" ] || [ -e "$source" ] || continue
            objects+=("$object")
        done < <(find "$build/$folder/CMakeFiles" -name '*.o' | sort)
    done
    [ ${#objects[@]} -gt 0 ] || { echo "check_layers: no object files in $build" >&2; exit 2; }

    listing | awk -F '\t' "$tarjan_awk"'
        $1 == "D" { definers[$3] = definers[$3] SUBSEP $2; nodes[$2] = 1; next }
        $1 == "U" { uses[++useCount] = $2 SUBSEP $3; nodes[$2] = 1 }
        END {
            # The uses graph: an edge from each object to every other one that defines what it leaves undefined.
            for (i = 1; i <= useCount; ++i) {
                split(uses[i], pair, SUBSEP)
                n = split(definers[pair[2]], who, SUBSEP)
                for (j = 2; j <= n; ++j) {
                    if (who[j] == pair[1]) continue
                    key = pair[1] SUBSEP who[j]
                    if (!(key in edge)) {
                        edge[key] = pair[2]
                        out[pair[1]] = out[pair[1]] SUBSEP who[j]
                    }
                }
            }
            # Tarjan: every strongly connected group of more than one object is a cycle.
            for (v in nodes) if (!(v in index_)) connect(v)
            if (cycles == 0) {
                count = 0
                for (v in nodes) ++count
                printf "check_layers: no cycle among %d object files\n", count
                exit 0
            }
            exit 1
        }
        function report(members, m,    i, j, inGroup) {
            ++cycles
            printf "check_layers: cycle %d among %d object files:\n", cycles, m
            for (i = 1; i <= m; ++i) inGroup[members[i]] = 1
            for (i = 1; i <= m; ++i)
                for (j = 1; j <= m; ++j)
                    if ((members[i] SUBSEP members[j]) in edge)
                        printf "  %s uses %s (%s)\n", members[i], members[j], edge[members[i] SUBSEP members[j]]
        }
    '
}

# The include checks read the sources themselves, from the tree's root so that every path is the one an
# include names. Only quoted includes are the project's: angle brackets name the standard library or the system.
check_includes() (
    local folder present=()
    for folder in "${folders[@]}"; do
        if [ -d "$tree/$folder" ]; then present+=("$folder"); fi
    done
    if [ ${#present[@]} -eq 0 ]; then
        echo "check_layers: none of ${folders[*]} in $tree" >&2
        exit 2
    fi
    cd "$tree"
    find "${present[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.c' -o -name '*.cc' \
        -o -name '*.cpp' \) | LC_ALL=C sort | awk -v core="$core" -v forbidden="${forbidden[*]}" -v q="'" "$tarjan_awk"'
    { files[++fileCount] = $0; known[$0] = 1 }
    END {
        n = split(forbidden, list, " ")
        forbiddenNames = ""
        for (i = 1; i <= n; ++i) { isForbidden[list[i]] = 1; forbiddenNames = forbiddenNames " " list[i] "/" }

        # A module is a header and the sources of its stem in the same folder. A file with no header of its stem
        # (a per-OS file behind a shared header, a main) is a module alone: joining it to the header it
        # implements would tie that header to whatever the per-OS file includes, and invent loops.
        for (i = 1; i <= fileCount; ++i)
            if (files[i] ~ /\.(h|hpp|inc)$/) hasHeader[stemOf(files[i])] = 1
        for (i = 1; i <= fileCount; ++i) {
            f = files[i]
            moduleOf[f] = (stemOf(f) in hasHeader) ? stemOf(f) : f
            folderOf[f] = topOf(f)
            addNode("m:" moduleOf[f])
            addNode("f:" folderOf[f])
            if (folderOf[f] == core) ++coreFiles
        }
        for (i = 1; i <= fileCount; ++i) scan(files[i])

        # The module graph and the folder graph share the node table under the prefixes "m:" and "f:"; no edge
        # joins the two, so one pass of Tarjan finds the loops of both.
        for (i = 1; i <= nodeCount; ++i) if (!(nodes[i] in index_)) connect(nodes[i])
        if (moduleLoops == 0)
            printf "check_layers: no include loop among %d modules\n", moduleCount
        if (folderLoops == 0)
            printf "check_layers: no include loop between %d folders (%s)\n", folderCount, substr(folderNames, 2)

        breaches = coreReach()
        exit (moduleLoops + folderLoops + breaches > 0) ? 1 : 0
    }

    function stemOf(path) { sub(/\.[^.\/]*$/, "", path); return path }
    function topOf(path) { sub(/\/.*/, "", path); return path }
    function dirOf(path) { return sub(/\/[^\/]*$/, "", path) ? path : "." }

    function addNode(v) {
        if (v in isNode) return
        isNode[v] = 1
        nodes[++nodeCount] = v
        if (v ~ /^m:/) ++moduleCount
        else { ++folderCount; folderNames = folderNames " " substr(v, 3) }
    }

    # Collects every quoted include of one file. An include inside a block comment still counts; the sources
    # never comment one out that way.
    function scan(f,    line, number, name, target) {
        number = 0
        while ((getline line < f) > 0) {
            ++number
            if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
            name = line
            sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", name)
            sub(/".*/, "", name)
            target = resolve(f, name)
            if (target == "") continue
            ++includeCount
            from[includeCount] = f
            lineOf[includeCount] = number
            to[includeCount] = target
            includesOf[f] = includesOf[f] SUBSEP includeCount
            # A header outside the folders read is no node of the graphs; only the core reach looks at it.
            if (!(target in known)) continue
            if (moduleOf[f] != moduleOf[target]) addEdge("m:" moduleOf[f], "m:" moduleOf[target], includeCount)
            if (folderOf[f] != folderOf[target]) addEdge("f:" folderOf[f], "f:" folderOf[target], includeCount)
        }
        close(f)
    }

    # The file a quoted include opens: beside the including file first, then from the root, as the compiler
    # searches. A name found in neither place (a generated or third-party header) is not the sources. The disk
    # is asked only for names outside the folders read, which are rare.
    function resolve(f, name,    beside, root) {
        if (name ~ /^\//) return ""
        beside = normalize(dirOf(f) "/" name)
        root = normalize(name)
        if (beside in known) return beside
        if (root in known) return root
        if (beside != "" && exists(beside)) return beside
        if (root != "" && exists(root)) return root
        return ""
    }
    function normalize(path,    n, part, i, kept, k, out) {
        n = split(path, part, "/")
        k = 0
        for (i = 1; i <= n; ++i) {
            if (part[i] == "" || part[i] == ".") continue
            if (part[i] == "..") { if (k == 0) return ""; --k; continue }
            kept[++k] = part[i]
        }
        out = kept[1]
        for (i = 2; i <= k; ++i) out = out "/" kept[i]
        return out
    }
    # Reading a folder would stop awk, so a shell test tells a file; q is a single quote, for the shell.
    function exists(path) {
        gsub(q, q "\\" q q, path)
        return system("test -f " q path q) == 0
    }

    # Every include from one node to another is kept, so a loop can be shown with all the lines that make it.
    function addEdge(a, b, include,    key) {
        key = a SUBSEP b
        if (!(key in ties)) out[a] = out[a] SUBSEP b
        ties[key] = ties[key] SUBSEP include
    }


    function report(members, m,    i, j, names, kind, key, n, k, t) {
        # Sorted, so that the same tree always prints the same report.
        for (i = 2; i <= m; ++i)
            for (j = i; j > 1 && members[j - 1] > members[j]; --j) {
                t = members[j]; members[j] = members[j - 1]; members[j - 1] = t
            }
        if (members[1] ~ /^m:/) { kind = "modules"; ++moduleLoops } else { kind = "folders"; ++folderLoops }
        names = ""
        for (i = 1; i <= m; ++i) names = names " " substr(members[i], 3)
        printf "check_layers: include loop among %d %s:%s\n", m, kind, names
        for (i = 1; i <= m; ++i)
            for (j = 1; j <= m; ++j) {
                key = members[i] SUBSEP members[j]
                if (!(key in ties)) continue
                n = split(ties[key], k, SUBSEP)
                for (t = 2; t <= n; ++t) printf "  %s:%d -> %s\n", from[k[t]], lineOf[k[t]], to[k[t]]
            }
    }

    # Breadth first from every file of the core, so the chain printed to a forbidden header is a shortest one.
    # The walk stops at a forbidden header: what lies behind it is reached through the same breach.
    function coreReach(    queue, head, tail, seen, via, i, f, n, k, t, target, found) {
        if (coreFiles == 0) {
            printf "check_layers: no %s/ in this tree; what the core reaches is not checked\n", core
            return 0
        }
        for (i = 1; i <= fileCount; ++i)
            if (folderOf[files[i]] == core) { queue[++tail] = files[i]; seen[files[i]] = 1 }
        head = 1
        found = 0
        while (head <= tail) {
            f = queue[head++]
            n = split(includesOf[f], k, SUBSEP)
            for (t = 2; t <= n; ++t) {
                target = to[k[t]]
                if (target in seen) continue
                seen[target] = 1
                via[target] = k[t]
                if (topOf(target) in isForbidden) {
                    ++found
                    printf "check_layers: %s/ reaches %s:\n", core, target
                    chain(target, via)
                } else if (target in known) {
                    queue[++tail] = target
                }
            }
        }
        if (found == 0) printf "check_layers: %s/ reaches no header of%s\n", core, forbiddenNames
        return found
    }
    function chain(target, via,    include) {
        if (!(target in via)) return
        include = via[target]
        chain(from[include], via)
        printf "  %s:%d -> %s\n", from[include], lineOf[include], to[include]
    }
    '
)

# Both pictures are always drawn, so one run shows every fault; the worse outcome is the exit status.
status=0
if [ $includes_only = 0 ]; then
    set +e
    (set -e; check_objects)
    status=$?
    set -e
fi
set +e
check_includes
include_status=$?
set -e
[ $include_status -le $status ] || status=$include_status
exit $status
