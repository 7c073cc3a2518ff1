#!/usr/bin/env bash
# Which per-format kernels the compiler vectorised: compiles each kernel file
# with the release tree's own command (flags, per-file options included) and
# GCC's optimisation record, then prints, per kernel family, every kernel
# entry with the count of its pixel loops that became vector loops and of
# those left scalar, and the family's verdict.
# usage: vect-report.sh [build dir, default build/release] [-v: loop lines too]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=build/release
verbose=0
for a in "$@"; do
  case "$a" in
    -v) verbose=1 ;;
    *) build=$a ;;
  esac
done
if [ ! -f "$build/build.ninja" ]; then
  echo "no configured tree at $build: run scripts/build.sh release kelvra_common first" >&2
  exit 2
fi
files=(bayer kernels_numeric kernels_rgb kernels_yuv yuv_wide yvu_semiplanar)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compile() {
  local f=$1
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
  mkdir -p "$work/$f"
  # GCC writes the record beside the object: $work/$f/$f.cpp.opt-record.json.gz.
  (cd "$top/$build" && "${args[@]}" -o "$work/$f/$f.o" -fsave-optimization-record)
}
# Two compilers at a time: the machine is shared.
for ((i = 0; i < ${#files[@]}; i += 2)); do
  compile "${files[i]}" &
  [ $((i + 1)) -lt ${#files[@]} ] && compile "${files[i + 1]}" &
  wait
done
python3 - "$work" "$verbose" <<'EOF'
import collections, glob, gzip, json, os, re, sys

work, verbose = sys.argv[1], sys.argv[2] == "1"
# Families in the order they are matched against a loop's outermost function.
families = [
    ("Bayer demosaic", r"Bayer8ToRgb888|demosaicBayerWide|demosaicRows"),
    ("Bayer green, packing, mosaic", r"LumaBayer|Bayer10|greenRows|mosaicRgb888ToBayer|ToBayer|fillBayer"),
    ("packed 4:2:2 / 4:4:4 to RGB", r"Yuv422PackedToRgb|Yuv444PackedToRgb|Yuv422PackedSrc|Yuv444PackedSrc"),
    ("RGB565", r"Rgb565"),
    ("RGBA family", r"Rgba8888To|ToRgba8888"),
    ("RGB to YUV", r"Rgb888To(Yuv|Yvu)|rgbToYuv|rgb888ToYuv"),
    ("16-bit and float YUV", r"Yuv10b|Yuv16b|Yuv32f|Rgb10b|Rgba32f|Rgb161616"),
    ("YVU semi-planar", r"Yvu4"),
]
# Loops of argument checks and order lookups are not pixel loops.
helpers = re.compile(r"regionOf|OrderOf|[Oo]rder\(|holds|Positions\(|checkPair|rectInside|span|buildTable|_init|"
                     r"getRgbaOrder|getYuv4|wholeOf")

def nameOf(decl):
    # The function's own name: the word before its parameter list, without
    # template arguments or namespaces.
    head = decl.split("(", 1)[0]
    while re.search(r"<[^<>]*>", head):
        head = re.sub(r"<[^<>]*>", "", head)
    return head.split()[-1].split("::")[-1] if head.split() else decl

def text(msg):
    return "".join(m if isinstance(m, str) else "" for m in msg)

loops = {}  # (unit, file, line) -> vectorised?
for rec in glob.glob(os.path.join(work, "*", "*.opt-record.json.gz")):
    with gzip.open(rec, "rt") as fh:
        data = json.load(fh)
    for r in data[2]:
        loc = r.get("location")
        if loc is None:
            continue
        msg = text(r.get("message", []))
        ok = r.get("kind") == "success" and msg.startswith("loop vectorized")
        bad = r.get("kind") == "failure" and msg.startswith("couldn't vectorize loop")
        if not (ok or bad):
            continue
        chain = [c.get("fndecl", "") for c in r.get("inlining_chain", [])] or [r.get("function", "")]
        if helpers.search(chain[0]):
            continue
        unit = chain[-1]
        name = nameOf(unit)
        key = (name, os.path.relpath(loc["file"], os.getcwd()) if loc["file"].startswith("/") else loc["file"], loc["line"])
        whole = " ".join(chain)
        loops[key] = (loops.get(key, (False, whole))[0] or ok, whole)

by_family = collections.OrderedDict((f, collections.OrderedDict()) for f, _ in families)
for (name, f, line), (ok, whole) in sorted(loops.items()):
    fam = next((f for f, rx in families if re.search(rx, name) or re.search(rx, whole)), None)
    if fam is None:
        continue
    k = by_family[fam].setdefault(name, [0, 0, []])
    k[0 if ok else 1] += 1
    k[2].append(("vector " if ok else "scalar ") + "%s:%d" % (f.replace("./", ""), line))

for fam, kernels in by_family.items():
    vec = sum(1 for k in kernels.values() if k[0] > 0)
    verdict = "vectorised" if kernels and vec == len(kernels) else ("partly vectorised" if vec else "NOT vectorised")
    print("%-30s %-18s (%d of %d kernels with a vector loop)" % (fam, verdict, vec, len(kernels)))
    for name, (v, s, where) in kernels.items():
        print("    %-60s %2d vector, %2d scalar loops" % (name, v, s))
        if verbose:
            for w in sorted(set(where)):
                print("        " + w)
EOF
