#!/usr/bin/env bash
# The main job end to end, without a display or a question: a demo source server and an empty
# target server, a packing-list setup with data built from the source with `qzsetup create`,
# installed into the target with `qzsetup install`, and a check that everything arrived.
#   tools/demo.sh BUILD_DIR      (QZ_DEMO_DIR chooses the demo folder; default BUILD_DIR/demo/<time>)
set -euo pipefail

BUILD=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
BIN=$BUILD/bin
RUN=${QZ_DEMO_DIR:-$BUILD/demo/$(date +%Y%m%d-%H%M%S)}
SOURCE=demosource SOURCE_PORT=2001 SOURCE_ADMIN=Demo
TARGET=demotarget TARGET_PORT=2002 TARGET_ADMIN=Admin
PACKING_LIST="HD:Service Desk Setup"
# Forms whose records travel, each with its duplicate handling (see the data list's options).
DATA=("5:Group" "5:HD:Company" "2:HD:Person" "3:HD:Ticket" "4:HD:Work Log")

step() { printf '\n== %s\n' "$*"; }
fail() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}

for program in qzserver qzsetup QZSetupCreator QZInstaller.dat qzapi60.dll qzrpc60.dll qzutl60.dll \
  qzcatalog_eng.dll; do
  [ -e "$BIN/$program" ] || fail "$BIN/$program is missing: build first (./qz build)"
done

mkdir -p "$RUN"
RUN=$(cd "$RUN" && pwd)
[ -z "$(ls -A "$RUN")" ] || fail "$RUN is not empty: the demo starts from a fresh folder"
export QZ_SERVER_DIR=$RUN/servers
# Throwaway logins for the unattended run; they are never shown or stored.
random_password() { head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20; }
SOURCE_PASSWORD=$(random_password)
TARGET_PASSWORD=$(random_password)

step "Servers in $QZ_SERVER_DIR"
"$BIN/qzserver" create "$SOURCE" --port "$SOURCE_PORT" --admin "$SOURCE_ADMIN" --password-stdin \
  <<<"$SOURCE_PASSWORD"
"$BIN/qzserver" demo "$SOURCE"
"$BIN/qzserver" create "$TARGET" --port "$TARGET_PORT" --admin "$TARGET_ADMIN" --password-stdin \
  <<<"$TARGET_PASSWORD"

# The creator makes setup folders in its program folder: a copy of build/bin's runtime files.
PROGRAM=$RUN/program
mkdir -p "$PROGRAM"
for file in QZInstaller.dat qzapi60.dll qzrpc60.dll qzutl60.dll qzcatalog_eng.dll; do
  cp "$BIN/$file" "$PROGRAM/"
done

step "qzsetup create: packing list \"$PACKING_LIST\" from $SOURCE"
create_args=(create --server "$SOURCE" --port "$SOURCE_PORT" --user "$SOURCE_ADMIN" --password-stdin
  --packing-list "$PACKING_LIST" --target-server "$TARGET" --target-port "$TARGET_PORT"
  --target-user "$TARGET_ADMIN" --disable-filters --replace --title "Service Desk"
  --subtitle "click install to begin" --program-folder "$PROGRAM" --yes)
for row in "${DATA[@]}"; do create_args+=(--data "$row"); done
(cd "$PROGRAM" && "$BIN/qzsetup" "${create_args[@]}" <<<"$SOURCE_PASSWORD") | tee "$RUN/create.log"
SETUP=$(tail -n 1 "$RUN/create.log")
[ -f "$SETUP/QZInstaller.ini" ] || fail "qzsetup create did not name a setup folder"
SETUP=$(cd "$SETUP" && pwd)

step "Setup folder $SETUP"
(cd "$SETUP" && find . -type f | sort | sed 's|^\./|  |')

step "qzsetup install into $TARGET"
"$BIN/qzsetup" install "$SETUP" --password-stdin <<<"$TARGET_PASSWORD" | tee "$RUN/install.log"

step "What arrived"
sql() { "$BIN/qzserver" sql "$1" "$2"; }
quote() { printf "'%s'" "${1//\'/\'\'}"; }
table_of_kind() {
  case $1 in
    2) echo "qzschema" ;; 3) echo "filter" ;; 4) echo "escalation" ;; 5) echo "actlink" ;;
    6) echo "qzcontainer" ;; 7) echo "charmenu" ;; *) echo "" ;;
  esac
}
kind_word() {
  case $1 in
    2) echo "forms" ;; 3) echo "filters" ;; 4) echo "escalations" ;; 5) echo "active links" ;;
    6) echo "containers" ;; 7) echo "menus" ;; *) echo "other" ;;
  esac
}
references=$(sql "$SOURCE" "SELECT b.referenceType, b.name FROM qzcontainer a, qzreference b
  WHERE a.name = $(quote "$PACKING_LIST") AND b.containerId = a.containerId ORDER BY b.position")
[ -n "$references" ] || fail "the packing list has no references on $SOURCE"
declare -A expected=() arrived=()
missing=0
while IFS=$'\t' read -r type name; do
  table=$(table_of_kind "$type")
  [ -n "$table" ] || continue
  expected[$type]=$((${expected[$type]:-0} + 1))
  if [ "$(sql "$TARGET" "SELECT count(*) FROM $table WHERE name = $(quote "$name")")" = 1 ]; then
    arrived[$type]=$((${arrived[$type]:-0} + 1))
  else
    printf '  missing on %s: %s "%s"\n' "$TARGET" "$(kind_word "$type")" "$name"
    missing=$((missing + 1))
  fi
done <<<"$references"
for type in 2 3 4 5 6 7; do
  [ -n "${expected[$type]:-}" ] || continue
  printf '  %-13s %4d of %4d referenced\n' "$(kind_word "$type")" "${arrived[$type]:-0}" \
    "${expected[$type]}"
done
# The packing list itself travels too.
[ "$(sql "$TARGET" "SELECT count(*) FROM qzcontainer WHERE name = $(quote "$PACKING_LIST")")" = 1 ] ||
  {
    echo "  missing on $TARGET: the packing list itself"
    missing=$((missing + 1))
  }

records_of() { "$BIN/qzserver" export "$1" records "$2"; } # server form -> records as text
for row in "${DATA[@]}"; do
  form=${row#*:}
  id_source=$(sql "$SOURCE" "SELECT schemaId FROM qzschema WHERE name = $(quote "$form")")
  id_target=$(sql "$TARGET" "SELECT schemaId FROM qzschema WHERE name = $(quote "$form")")
  count_source=$(sql "$SOURCE" "SELECT count(*) FROM T$id_source")
  count_target=$(sql "$TARGET" "SELECT count(*) FROM T$id_target")
  records_of "$SOURCE" "$form" >"$RUN/records.source"
  records_of "$TARGET" "$form" >"$RUN/records.target"
  same=$(cmp -s "$RUN/records.source" "$RUN/records.target" && echo "identical" || echo "DIFFERENT")
  rm -f "$RUN/records.source" "$RUN/records.target"
  printf '  records of %-16s %5d on %s, %5d on %s, %s\n' "\"$form\"" "$count_source" "$SOURCE" \
    "$count_target" "$TARGET" "$same"
  if [ "$same" != identical ]; then missing=$((missing + 1)); fi
done
[ "$missing" -eq 0 ] || fail "$missing object(s) or record set(s) did not arrive"

step "Done"
cat <<TXT
The target server $TARGET now holds every object that "$PACKING_LIST" references and every
record that the setup carried.

  demo folder:   $RUN
  setup folder:  $SETUP

To try the programs by hand (they need a display), first give yourself a login on each server:
  export QZ_SERVER_DIR="$QZ_SERVER_DIR"
  "$BIN/qzserver" adduser $SOURCE $SOURCE_ADMIN-you
  "$BIN/qzserver" adduser $TARGET $TARGET_ADMIN-you
Then start the creator from its program folder; its accounts file QZUServers.svr already names
$SOURCE (port $SOURCE_PORT) as the default server:
  cd "$BIN" && ./QZSetupCreator
and the setup's installer inside the setup folder:
  cd "$SETUP" && ./setup.exe
TXT
