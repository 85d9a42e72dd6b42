#!/usr/bin/env bash
# Runs the demo in a fresh temporary folder and checks what it left: a complete setup folder, and a
# target server that holds the packing list and the carried records.
set -euo pipefail
SOURCE_DIR=$1
BUILD=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A home of its own shows whether the demo wrote into the user's state folder.
mkdir "$work/home"
HOME=$work/home QZ_DEMO_DIR=$work/run bash "$SOURCE_DIR/tools/demo.sh" "$BUILD" >"$work/demo.log" 2>&1 || {
  cat "$work/demo.log"
  echo "demo_test: the demo failed"
  exit 1
}

check() {
  if ! eval "$2"; then
    cat "$work/demo.log"
    echo "demo_test: $1"
    exit 1
  fi
}
setup=$(find "$work/run/program" -mindepth 1 -maxdepth 1 -type d | head -n 1)
check "no setup folder was made" '[ -n "$setup" ]'
for file in setup.exe qzapi60.dll qzrpc60.dll qzutl60.dll qzcatalog_eng.dll QZInstaller.ini; do
  check "the setup folder lacks $file" '[ -f "$setup/$file" ]'
done
check "the manifest is not a packing-list setup" 'grep -q "^SETUPTYPE.*PACKINGLIST" "$setup/QZInstaller.ini"'
check "the Group data is not in the manifest" 'grep -q "^DATAFILEGROUP" "$setup/QZInstaller.ini"'
check "fewer than three data files" '[ "$(find "$setup/data" -name "*.qzx" | wc -l)" -ge 3 ]'
check "the demo did not report its summary" 'grep -q "now holds every object" "$work/demo.log"'
export QZ_SERVER_DIR=$work/run/servers
check "the target lacks the packing list" \
  '[ "$("$BUILD/bin/qzserver" sql demotarget "SELECT count(*) FROM qzcontainer WHERE name = '"'"'HD:Service Desk Setup'"'"'")" = 1 ]'
check "the demo wrote into the user's state folder" '[ ! -e "$work/home/.local/state/qz" ]'
check "the install's backup is not in the demo folder" \
  '[ -n "$(find "$work/run/state/qz/targets" -mindepth 2 -maxdepth 2 -name backups)" ]'
