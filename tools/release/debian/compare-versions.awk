# Semantic Versioning 2.0.0 precedence of two versions, one per line of
# input: prints -1, 0 or 1. Build metadata does not count; numeric
# identifiers compare as numbers of any length. Run with LC_ALL=C.
function numeric(s) { return s ~ /^[0-9]+$/ }
# As strings: awk would compare digits as (inexact) numbers.
function cmp_text(a, b) {
  a = a ""
  b = b ""
  return a < b ? -1 : (a > b ? 1 : 0)
}
function cmp_num(a, b) {
  if (length(a) != length(b)) return length(a) < length(b) ? -1 : 1
  return cmp_text(a, b)
}
function cmp_id(a, b) {
  if (numeric(a) && numeric(b)) return cmp_num(a, b)
  if (numeric(a)) return -1
  if (numeric(b)) return 1
  return cmp_text(a, b)
}
function split_version(v, parts) {
  sub(/\+.*/, "", v)
  parts["pre"] = ""
  if (index(v, "-") > 0) {
    parts["pre"] = substr(v, index(v, "-") + 1)
    v = substr(v, 1, index(v, "-") - 1)
  }
  parts["core"] = v
}
function compare(x, y,    px, py, cx, cy, ix, iy, n, m, i, r) {
  split_version(x, px)
  split_version(y, py)
  split(px["core"], cx, ".")
  split(py["core"], cy, ".")
  for (i = 1; i <= 3; i++) if ((r = cmp_num(cx[i], cy[i])) != 0) return r
  # A pre-release comes before its release.
  if (px["pre"] == "" || py["pre"] == "") {
    if (px["pre"] == py["pre"]) return 0
    return px["pre"] == "" ? 1 : -1
  }
  n = split(px["pre"], ix, ".")
  m = split(py["pre"], iy, ".")
  for (i = 1; i <= n && i <= m; i++) if ((r = cmp_id(ix[i], iy[i])) != 0) return r
  return n < m ? -1 : (n > m ? 1 : 0)
}
NR == 1 { first = $0 }
NR == 2 { print compare(first, $0) }
