#!/usr/bin/env bash
# Which per-format kernels the compiler vectorised: compiles each kernel file
# with a configured tree's own command (flags, per-file options included) and
# GCC's optimisation record, then prints, per kernel family, every function
# holding a pixel loop (a loop around no other loop and calling no function)
# with the count of those
# that became vector loops and of those left scalar, and the family's verdict.
# A function marked KEL_VECT_CLONES counts once; "AVX2 only" says its loop
# vectorised in the AVX2 build alone (rows of three-byte pixels).
# usage: vect-report.sh [build dir, default build/release] [-v: loop lines too]
#        vect-report.sh --compare DIR_A DIR_B
#   the second form compares two trees (the release tree and the AArch64 one,
#   say) loop by loop: every source line holding a pixel loop that is a vector
#   loop in one build and not in the other, by family.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
builds=()
verbose=0
mode=families
for a in "$@"; do
  case "$a" in
    -v) verbose=1 ;;
    --compare) mode=compare ;;
    *) builds+=("$a") ;;
  esac
done
[ ${#builds[@]} -eq 0 ] && builds=(build/release)
if [ "$mode" = compare ] && [ ${#builds[@]} -ne 2 ]; then
  echo "usage: $0 --compare DIR_A DIR_B" >&2
  exit 2
fi
for build in "${builds[@]}"; do
  if [ ! -f "$build/build.ninja" ]; then
    echo "no configured tree at $build: run scripts/build.sh release kelvra_common (or aarch64) first" >&2
    exit 2
  fi
done
files=(bayer kernels_numeric kernels_rgb kernels_yuv yuv_wide yvu_semiplanar)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compile() {
  local build=$1 out=$2 f=$3
  obj=common/CMakeFiles/kelvra_common.dir/image/$f.cpp.o
  cmd=$(ninja -C "$build" -t commands "$obj" | tail -n 1)
  # The tree's command without the cache, the dependency file and the object.
  read -r -a words <<<"$cmd"
  args=()
  skip=0
  for w in "${words[@]}"; do
    if [ $skip = 1 ]; then skip=0; continue; fi
    case "$w" in
      */ccache) ;;
      -MD) ;;
      -MT | -MF | -o) skip=1 ;;
      *) args+=("$w") ;;
    esac
  done
  mkdir -p "$out/$f"
  # GCC writes the record beside the object: $out/$f/$f.cpp.opt-record.json.gz.
  (cd "$top/$build" && "${args[@]}" -o "$out/$f/$f.o" -fsave-optimization-record)
}
# Two compilers at a time: the machine is shared.
dirs=()
for ((b = 0; b < ${#builds[@]}; b++)); do
  out=$work/$b
  dirs+=("$out")
  for ((i = 0; i < ${#files[@]}; i += 2)); do
    compile "${builds[b]}" "$out" "${files[i]}" &
    [ $((i + 1)) -lt ${#files[@]} ] && compile "${builds[b]}" "$out" "${files[i + 1]}" &
    wait
  done
done
python3 - "$mode" "$verbose" "${dirs[@]}" "${builds[@]}" <<'EOF'
import collections, glob, gzip, json, os, re, subprocess, sys

mode, verbose = sys.argv[1], sys.argv[2] == "1"
n = (len(sys.argv) - 3) // 2
works, names = sys.argv[3:3 + n], sys.argv[3 + n:]
# Families in the order they are matched against a loop's function (its
# template arguments included) and the functions inlined into it.
families = [
    ("Bayer demosaic", r"Bayer8ToRgb888|demosaicBayerWide|demosaic(Rows|Run|Pixel)"),
    ("Bayer green, packing, mosaic", r"LumaBayer|Bayer10|greenRows|blockGreens|extractGreen|ToBayer|fillBayer|mosaic<"),
    ("packed 4:2:2 / 4:4:4 to RGB", r"Yuv422PackedToRgb|Yuv444PackedToRgb|packed422ToRgb|Yuv444Run|Yuv444PackedSrc|"
                                    r"Yuv444PlanarSrc|Yuv444PlanarToRgb"),
    ("4:2:0 / 4:2:2 to RGB, row ends", r"SemiPlanarSrc|Yuv420PlanarSrc|Yuv422PlanarSrc|Yuv42[02](Semi)?PlanarTo(Rgb|Rgba)"),
    ("RGB565", r"Rgb565"),
    ("RGBA family", r"Rgba8888To|ByteRgbReader<4>|Rgba4Reader"),
    ("RGB888 to YUV and RGB layouts", r"Rgb888To|ByteRgbReader<3>|Rgb3Reader|rgbToYuv|rgb888ToYuv"),
    ("16-bit and float YUV", r"Yuv10b|Yuv16b|Yuv32f|Rgb10b|Rgba32f|Rgb161616|truncWords"),
    ("YVU semi-planar", r"Yvu4"),
]
# Loops of argument checks and order lookups are not pixel loops.
helpers = re.compile(r"regionOf|OrderOf|[Oo]rder\(|holds|Positions\(|checkPair|rectInside|span|buildTable|_init|"
                     r"getRgbaOrder|getYuv4|wholeOf|computeGeometry")


def text(msg):
    return "".join(m if isinstance(m, str) else "" for m in msg)


def strip_params(decl):
    # The name with its template arguments, without the return type, the
    # parameter list or namespaces.
    decl = re.sub(r"\(anonymous namespace\)::|\{anonymous\}::|kel_com_image::", "", decl)
    depth = 0
    for i, ch in enumerate(decl):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            decl = decl[:i]
            break
    return re.sub(r"^(void|int|bool|kel_com_Status|unsigned int) ", "", decl)


def analyse(work):
    """(unit, file, line) -> {build: vectorised}, and each unit's inlined callers."""
    records = []
    outer = set()
    for rec in glob.glob(os.path.join(work, "*", "*.opt-record.json.gz")):
        with gzip.open(rec, "rt") as fh:
            data = json.load(fh)
        last = None  # the loop of the last "couldn't vectorize loop"
        for r in data[2]:
            loc = r.get("location")
            if loc is None:
                continue
            msg = text(r.get("message", []))
            if last is not None and r.get("kind") == "failure" and msg.startswith("statement clobbers memory"):
                # The reason it gives is a call: a row loop handing its row to a
                # function of its own (a run), not a pixel loop.
                outer.add(last)
            if r.get("kind") == "failure":
                last = None
            ok = r.get("kind") == "success" and msg.startswith("loop vectorized")
            bad = r.get("kind") == "failure" and msg.startswith("couldn't vectorize loop")
            if r.get("kind") == "failure" and re.search(r"nested loops|loop nest|outer-loop", msg):
                # A loop around other loops (a row loop): not a pixel loop.
                outer.add((r.get("function", ""), loc["file"], loc["line"]))
                continue
            if not (ok or bad):
                continue
            if bad:
                last = (r.get("function", ""), loc["file"], loc["line"])
            chain = [c.get("fndecl", "") for c in r.get("inlining_chain", [])]
            if chain and helpers.search(chain[0]):
                continue
            records.append((r.get("function", ""), chain, loc, ok))

    mangled = sorted({f for f, _, _, _ in records})
    out = subprocess.run(["c++filt"], input="\n".join(mangled), capture_output=True, text=True).stdout.split("\n")
    demangled = dict(zip(mangled, out))

    # (unit, file, line) -> {build: vectorised}; build "avx2" for the AVX2 build
    # of a function marked KEL_VECT_CLONES, "base" otherwise.
    loops = collections.defaultdict(dict)
    context = collections.defaultdict(str)
    for fn, chain, loc, ok in records:
        if (fn, loc["file"], loc["line"]) in outer:
            continue
        build = "avx2" if ".avx2" in fn else "base"
        unit = strip_params(re.sub(r"\s*\[clone [^\]]*\]", "", demangled.get(fn, fn)))
        if helpers.search(unit):
            continue
        f = os.path.relpath(loc["file"]) if loc["file"].startswith("/") else re.sub(r"^\./", "", loc["file"])
        key = (unit, f, loc["line"])
        loops[key][build] = loops[key].get(build, False) or ok
        context[unit] += " " + " ".join(chain)
    return loops, context


def family_of(unit, context):
    return next((name for name, rx in families if re.search(rx, unit) or re.search(rx, context[unit])), None)


if mode == "compare":
    # Source line -> whether it is a vector loop in each build (in any
    # function it is inlined into), by family.
    where = [collections.defaultdict(bool) for _ in works]
    fams = {}
    for i, work in enumerate(works):
        loops, context = analyse(work)
        for (unit, f, line), builds in loops.items():
            fam = family_of(unit, context)
            if fam is None:
                continue
            fams[(f, line)] = fam
            where[i][(f, line)] |= any(builds.values())
    print("pixel loops vectorised in one build and not in the other (%s | %s)" % (names[0], names[1]))
    same = 0
    for fam, _ in families:
        rows = []
        for key in sorted(k for k, v in fams.items() if v == fam):
            state = ["vector" if w.get(key) else ("scalar" if key in w else "absent") for w in where]
            if state[0] == state[1]:
                same += 1
            elif "vector" in state:
                rows.append("    %-40s %-7s | %s" % ("%s:%d" % key, state[0], state[1]))
        if rows:
            print(fam)
            print("\n".join(rows))
    print("%d loop lines alike in both builds" % same)
    sys.exit(0)

loops, context = analyse(works[0])
by_family = collections.OrderedDict((name, collections.OrderedDict()) for name, _ in families)
for (unit, f, line), builds in sorted(loops.items()):
    fam = family_of(unit, context)
    if fam is None:
        continue
    k = by_family[fam].setdefault(unit, [0, 0, 0, []])
    vec = any(builds.values())
    avx_only = vec and not builds.get("base", False)
    k[0 if vec else 1] += 1
    k[2] += 1 if avx_only else 0
    k[3].append(("vector " if vec else "scalar ") + ("(AVX2 build) " if avx_only else "") + "%s:%d" % (f, line))

for fam, kernels in by_family.items():
    vec = sum(1 for k in kernels.values() if k[0] > 0)
    verdict = "vectorised" if kernels and vec == len(kernels) else ("partly vectorised" if vec else "NOT vectorised")
    print("%-32s %-18s (%d of %d functions with a vector loop)" % (fam, verdict, vec, len(kernels)))
    for name, (v, sc, avx, where) in kernels.items():
        short = name if len(name) <= 76 else name[:73] + "..."
        print("    %-76s %2d vector%s, %2d scalar" % (short, v, " (%d AVX2 only)" % avx if avx else "", sc))
        if verbose:
            for w in sorted(set(where)):
                print("        " + w)
EOF
