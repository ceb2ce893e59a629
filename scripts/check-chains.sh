#!/usr/bin/env bash
# Checks the rule of src/vt4Core/kktPrintingShared/futurechain.h: every continuation chain
# (.then / .onFailed / .onCanceled) starts with gated( or unwrapped(, and nothing calls
# QtFuture::whenAll or .unwrap() (allFinished() and unwrapped() replace them). Qt 6.4 may run a
# continuation attached to any other future twice when another thread ends that future.
#
#   check-chains.sh [folder or file ...]   checks src/ and platform/ when given none
#   check-chains.sh --self-test            checks the checker on planted good and bad chains
#
# Prints file:line for every offence and fails when there is one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The gate's own members chain on the gate's future.
gate_header="src/vt4Core/kktPrintingShared/futurechain.h"

check() {
  local files
  files=$(grep -rlE --include='*.cpp' --include='*.h' '(\.|->)(then|onFailed|onCanceled|unwrap)[[:space:]]*\(|whenAll' "$@" |
    grep -v "$gate_header\$" || true)
  [ -n "$files" ] || return 0
  # shellcheck disable=SC2086
  awk -f - $files <<'AWK'
# Comments and string or character literals become blanks, so only code is read; S[1..N]
# holds the blanked lines of one file.
function blanks(n,   s) { s = ""; while (n-- > 0) s = s " "; return s }
function strip(line,   out, i, n, c, c2, k, q, idx, d) {
  out = ""; i = 1; n = length(line)
  while (i <= n) {
    if (inblock || inraw) {
      idx = index(substr(line, i), inblock ? "*/" : rawend)
      if (!idx) { out = out blanks(n - i + 1); break }
      k = idx + (inblock ? 2 : length(rawend)) - 1
      out = out blanks(k); i += k; inblock = inraw = 0
      continue
    }
    c = substr(line, i, 1); c2 = substr(line, i, 2)
    if (c2 == "//") { out = out blanks(n - i + 1); break }
    if (c2 == "/*") { inblock = 1; out = out "  "; i += 2; continue }
    if (c == "\"" && i > 1 && substr(line, i - 1, 1) == "R") {
      d = index(substr(line, i + 1), "(")
      rawend = ")" substr(line, i + 1, d - 1) "\""
      inraw = 1; out = out blanks(d + 1); i += d + 1
      continue
    }
    if (c == "'" && i > 1 && substr(line, i - 1, 1) ~ /[0-9A-Fa-f]/ && substr(line, i + 1, 1) ~ /[0-9A-Fa-f]/) {
      out = out " "; i++          # a digit separator
      continue
    }
    if (c == "\"" || c == "'") {
      q = c; k = i + 1
      while (k <= n && substr(line, k, 1) != q) k += (substr(line, k, 1) == "\\") ? 2 : 1
      out = out blanks(k - i + 1); i = k + 1
      continue
    }
    out = out c; i++
  }
  return out
}
# One step back over the file, across line ends; 0 at its start.
function back() {
  C--
  while (C < 1) { if (--L < 1) return 0; C = length(S[L]) }
  return 1
}
function at() { return substr(S[L], C, 1) }
function skipBack() {
  while (C < 1 || at() ~ /[ \t]/) if (!back()) return 0
  return 1
}
# The identifier that ends at (L, C); leaves (L, C) on the code before it.
function nameBack(   name) {
  name = ""
  while (at() ~ /[A-Za-z0-9_]/) { name = at() name; if (!back()) { L = 0; break } }
  return name
}
function report(line, text) { printf "%s:%d: %s\n", file, line, text; bad++ }
# The link whose '.' or '->' starts at (line, col): when its receiver is not itself a link,
# it is the first link of a chain and its receiver is the chain's head.
function checkLink(line, col,   name, before) {
  L = line; C = col
  if (!back() || !skipBack()) return report(line, "continuation on nothing")
  if (at() == ")") {
    depth = 1
    while (depth > 0) {
      if (!back()) return report(line, "unbalanced parentheses before a continuation")
      if (at() == ")") depth++
      else if (at() == "(") depth--
    }
    if (!back() || !skipBack()) return report(line, "a continuation chain must start with gated( or unwrapped(")
    if (at() == ">") return report(line, "a continuation chain starts with a template call, not gated( or unwrapped(")
    name = nameBack()
    before = (L > 0 && skipBack()) ? at() : ""
    if (before == ">" || before == ":") before = (back() && at() == (before == ">" ? "-" : ":")) ? "member" : ""
    if (before == "." || before == "member") {
      if (name == "then" || name == "onFailed" || name == "onCanceled") return
      return report(line, "a continuation chain starts with a member call " name "(), not gated( or unwrapped(")
    }
    if (name == "gated" || name == "unwrapped") return
    if (name == "") return report(line, "a continuation chain starts with a parenthesised expression, not gated( or unwrapped(")
    return report(line, "a continuation chain starts with " name "(), not gated( or unwrapped(")
  }
  name = nameBack()
  if (name == "") name = "an expression"
  report(line, "a continuation chain starts with " name ", not gated( or unwrapped(")
}
function scan(   i, rest, off, p) {
  for (i = 1; i <= N; i++) {
    rest = S[i]; off = 0
    while (match(rest, /(\.|->)(then|onFailed|onCanceled)[ \t]*\(/)) {
      checkLink(i, off + RSTART)
      off += RSTART + RLENGTH - 1; rest = substr(rest, RSTART + RLENGTH)
    }
    if (S[i] ~ /(^|[^A-Za-z0-9_])whenAll[ \t]*[(<]/)
      report(i, "QtFuture::whenAll: join with allFinished() instead")
    if (S[i] ~ /(\.|->)unwrap[ \t]*\([ \t]*\)/)
      report(i, ".unwrap(): flatten with unwrapped() instead")
  }
}
FNR == 1 { if (N) scan(); file = FILENAME; N = 0; inblock = inraw = 0 }
{ S[++N] = strip($0) }
END {
  if (N) scan()
  if (bad) {
    printf "%d continuation rule offence(s): start chains with gated( or unwrapped( (src/vt4Core/kktPrintingShared/futurechain.h)\n", bad
    exit 1
  }
}
AWK
}

self_test() {
  local dir expected actual
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  cat >"$dir/planted.cpp" <<'CPP'
QFuture<int> good(QFuture<int> f, QFuture<QFuture<int>> nested)
{
    gated(f).then([](int v) { return v; }).onFailed([] { return 0; });
    auto chain = gated(service->request(QStringLiteral(").then(")))
                     .then(QtFuture::Launch::Sync, [](int v) { return (v); })
                     .onCanceled([] { return 0; });
    // future.then(x) and QtFuture::whenAll in a comment are no code
    /* f.then(x); nested.unwrap(); */
    const char *raw = R"x(f.then(y) ")x";
    auto either = nested.isValid() ? gated(f).then(h) : gated(g()).then(h);
    return unwrapped(gated(f).then([](int) { return gated(g()).then(h); }))
        .then([](int v) { return v; });
}
void bad(QFuture<int> f, QFuture<QFuture<int>> nested)
{
    f.then([](int) {});
    service->request().onFailed([] {});
    m_model->count()
        .then(QtFuture::Launch::Sync, [](int) {})
        .onFailed([] {});
    QFuture<int>(f).onCanceled([] {});
    other.gated(f).then([](int) {}), Chains::gated(f).then([](int) {});
    auto all = QtFuture::whenAll(f, f);
    auto flat = nested.unwrap();
    (f).then([](int) {});
    gated(f).then([] {}); f.then([] {});
}
CPP
  expected=$(printf '%s\n' 16 17 19 21 22 22 23 24 25 26)
  actual=$(check "$dir" | sed -n 's/^[^:]*:\([0-9]*\):.*/\1/p' || true)
  if [ "$actual" != "$expected" ]; then
    echo "check-chains self-test: expected offences on lines" $expected "but got" $actual >&2
    check "$dir" >&2 || true
    return 1
  fi
  if check "$dir" >/dev/null; then
    echo "check-chains self-test: planted offences passed" >&2
    return 1
  fi
  echo "check-chains self-test passed"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
elif [ $# -gt 0 ]; then
  check "$@"
else
  cd "$root"
  check src platform
fi
