#!/usr/bin/env bash
# The version is kept in CMakeLists.txt alone; the port and the man page
# carry copies, which must match it. Also checks the port's header and its
# source line, which pkgmk and prtverify rely on.
#
#   version_test.sh SOURCE_DIR PROJECT_VERSION
set -uo pipefail

src=$1
want=$2
pkgfile=$src/packaging/crux/Pkgfile
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The header as CRUX's Pkgfile(5) has it: these four lines, in this order,
# before anything else.
mapfile -t header < <(head -n 4 "$pkgfile")
keys=("# Description:" "# URL:" "# Maintainer:" "# Depends on:")
for i in 0 1 2 3; do
  case ${header[i]-} in
    "${keys[i]}"*) ;;
    *) fail "line $((i + 1)) of the Pkgfile is '${header[i]-}', expected '${keys[i]} ...'" ;;
  esac
done
case ${header[0]-} in
  "# Description: "?*) ;;
  *) fail "the Pkgfile's description is empty" ;;
esac

# The variables as pkgmk sees them: by sourcing the Pkgfile in bash.
# shellcheck disable=SC2016
if ! fields=$(bash -c 'set -e; source "$1"; declare -F build >/dev/null;
    printf "%s\n" "$name" "$version" "$release" "${#source[@]}" "${source[0]}"' _ "$pkgfile"); then
  fail "the Pkgfile cannot be sourced or defines no build()"
else
  mapfile -t f <<<"$fields"
  [ "${f[0]}" = dovi ] || fail "name is '${f[0]}', expected 'dovi'"
  [ "${f[1]}" = "$want" ] || fail "the Pkgfile's version is '${f[1]}', CMakeLists.txt has '$want'"
  [[ ${f[2]} =~ ^[1-9][0-9]*$ ]] || fail "release is '${f[2]}', expected a positive number"
  # A local source: the tarball that the dist target makes, beside the Pkgfile.
  if [ "${f[3]}" != 1 ] || [ "${f[4]}" != "dovi-$want.tar.gz" ]; then
    fail "source is (${f[4]}) with ${f[3]} entries, expected (dovi-$want.tar.gz)"
  fi
fi

# The man page's title line: .TH DOVI 1 DATE "dovi VERSION" "User Commands".
th=$(grep -m1 '^\.TH ' "$src/docs/dovi.1")
if [[ $th =~ ^\.TH\ DOVI\ 1\ ([0-9]{4}-[0-9]{2}-[0-9]{2})\ \"dovi\ ([^\"]*)\"\ \"User\ Commands\"$ ]]; then
  [ "${BASH_REMATCH[2]}" = "$want" ] ||
    fail "the man page says version '${BASH_REMATCH[2]}', CMakeLists.txt has '$want'"
else
  fail "the man page's title line is '$th', expected '.TH DOVI 1 YYYY-MM-DD \"dovi $want\" \"User Commands\"'"
fi

[ "$failed" -eq 0 ] && echo "version $want in the Pkgfile and the man page"
exit "$failed"
