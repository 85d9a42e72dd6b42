#!/usr/bin/env bash
# The main job end to end, without a display or a question: a demo source server and an empty
# target server, a packing-list setup with data built from the source with `qzsetup create`, its
# plan on the target (`qzsetup plan`), the install (`qzsetup install`) and the check that
# everything arrived (`qzsetup verify`).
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
# The journals, backups and logs of the demo's installs stay in the demo folder, never in the
# user's own state folder beside real targets.
export XDG_STATE_HOME=$RUN/state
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

step "qzsetup plan: what installing into $TARGET would change"
"$BIN/qzsetup" plan "$SETUP" --password-stdin <<<"$TARGET_PASSWORD" | tee "$RUN/plan.log" ||
  fail "qzsetup plan found something the install would refuse or reject (see above)"

step "qzsetup install into $TARGET"
"$BIN/qzsetup" install "$SETUP" --password-stdin <<<"$TARGET_PASSWORD" | tee "$RUN/install.log"

step "qzsetup verify: what arrived"
"$BIN/qzsetup" verify "$SETUP" --password-stdin <<<"$TARGET_PASSWORD" | tee "$RUN/verify.log" ||
  fail "the target does not hold everything the setup carries (see above)"

step "Done"
cat <<TXT
The target server $TARGET now holds every object that "$PACKING_LIST" references and every
record that the setup carried.

  demo folder:   $RUN
  setup folder:  $SETUP
  state folder:  $XDG_STATE_HOME (journal and backups of the install)

To try the programs by hand (they need a display), first give yourself a login on each server:
  export QZ_SERVER_DIR="$QZ_SERVER_DIR"
  export XDG_STATE_HOME="$XDG_STATE_HOME"    # the installs' journals and backups stay here too
  "$BIN/qzserver" adduser $SOURCE $SOURCE_ADMIN-you
  "$BIN/qzserver" adduser $TARGET $TARGET_ADMIN-you
Then start the creator from its program folder; its accounts file QZUServers.svr already names
$SOURCE (port $SOURCE_PORT) as the default server:
  cd "$BIN" && ./QZSetupCreator
and the setup's installer inside the setup folder:
  cd "$SETUP" && ./setup.exe
TXT
