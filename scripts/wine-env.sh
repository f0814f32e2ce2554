# Sourced by the scripts that run Windows programs: the Wine environment of
# the tests and of play, and vornel_wine_start, which readies the prefix and
# its wineserver.
# HOME may be unset in a bare CI environment; Wine wants it.
export HOME="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
VORNEL_CACHE="${VORNEL_CACHE:-$HOME/.cache/vornel}"
# The tests' prefixes are the cache's own (a WINEPREFIX of the user's is
# left alone); play has one of its own (play.sh), so a game and the tests
# never share a wineserver.
export WINEPREFIX="$VORNEL_CACHE/wineprefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No crash debugger: with it attached a crashing program may exit 0.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d}"
# Code page 932 for the ANSI and OEM code pages.
export LANG=ja_JP.UTF-8
export LC_ALL=ja_JP.UTF-8

# The tests run with Wine's Direct3D command-stream thread off: each test's
# device work is small, and the thread's hand-offs (with the window updates
# it posts to the window's own thread) cost more processor time than they
# save; on two cores the window tests then take turns on two displays in
# two thirds of the time. Play keeps Wine's default.
vornel_test_settings() {
  export WINE_D3D_CONFIG="${WINE_D3D_CONFIG-csmt=0}"
}

# The 64-bit loader lives in Wine's library folder, not on PATH; the `wine`
# command prefers the 32-bit loader, which cannot run here.
WINE64="${WINE64:-/usr/lib/wine/wine64}"
WINESERVER="${WINESERVER:-/usr/lib/wine/wineserver64}"
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

# Every Windows program starts as $VORNEL_WINE_WRAP "$WINE64" ... (the
# words left unquoted; POSIX sh sources this file too).
# A loader without Wine's preloader (Debian's has none) finds the low
# address ranges Windows programs need only after the C library has set
# up its heap, and the kernel starts that heap anywhere in the gigabyte
# above the loader (0x7d000000): about one start in 7,700 it covers the
# shared user data page at 0x7ffe0000, and Wine ends with status 1 before
# the program runs (saying why only on WINEDEBUG's err channel). With the
# heap's start not randomized it lies 48 MB below that page. The check
# costs a process, so the first script to make it hands the answer down.
if [ -z "${VORNEL_WINE_WRAP+set}" ]; then
  VORNEL_WINE_WRAP=""
  if [ ! -x "${WINE64}-preloader" ] && setarch -R true 2>/dev/null; then
    VORNEL_WINE_WRAP="setarch -R"
  fi
  export VORNEL_WINE_WRAP
fi

# vornel_wine_use_prefix PREFIX: the prefix the functions below work on.
vornel_wine_use_prefix() {
  export WINEPREFIX="$1"
  # Bump when what vornel_wine_prefix puts in a new prefix changes.
  VORNEL_PREFIX_STAMP="$WINEPREFIX/.vornel-prefix-1"
  VORNEL_SERVER_NOTE="$WINEPREFIX/.vornel-wineserver"
  VORNEL_PREFIX_LOCK="$WINEPREFIX.lock"
}
vornel_wine_use_prefix "$WINEPREFIX"

# The test displays besides the default one each get a prefix of their own,
# named after the main one: Wine keeps the desktop's size and depth per
# prefix and wineserver, as its first program on that display found them.
#   vornel_screen_prefix depth16|modes|window<n>
vornel_screen_prefix() {
  echo "$VORNEL_MAIN_PREFIX-$1"
}
VORNEL_MAIN_PREFIX="${VORNEL_MAIN_PREFIX:-$WINEPREFIX}"

# Window tests of the default screen run on a pool of like displays, each
# with a prefix of its own (a desktop, and so focus and a foreground window,
# per display). test.sh lists the pool in VORNEL_WINDOW_DISPLAYS, the first
# being $DISPLAY with the main prefix; CTest hands a test the pool's entry
# number as its resource "window". Returns 1 when the test got none (CTest
# run without the pool's resource file).
vornel_use_pool_display() {
  local slot="${CTEST_RESOURCE_GROUP_0_WINDOW:-}" id
  [ -n "$slot" ] && [ -n "${VORNEL_WINDOW_DISPLAYS:-}" ] || return 1
  id="${slot#id:}"
  id="${id%%,*}"
  set -- $VORNEL_WINDOW_DISPLAYS
  [ "$id" -lt "$#" ] 2>/dev/null || return 1
  shift "$id"
  [ "$id" = 0 ] && return 0
  export DISPLAY="$1"
  vornel_wine_use_prefix "$(vornel_screen_prefix "window$id")"
}

# The pid of the wineserver serving $WINEPREFIX, if one runs: its working
# folder is named after the prefix's device and inode.
vornel_wineserver_pid() {
  local id pid cwd
  [ -d "$WINEPREFIX" ] || return 1
  id="$(stat -c '%d %i' "$WINEPREFIX")" || return 1
  id="server-$(printf '%x-%x' $id)"
  for pid in $(pgrep -u "$EUID" -x 'wineserver(64)?' 2>/dev/null); do
    cwd="$(readlink "/proc/$pid/cwd" 2>/dev/null)" || continue
    [ "${cwd##*/}" = "$id" ] && { echo "$pid"; return 0; }
  done
  return 1
}

vornel_wineserver_running() {
  vornel_wineserver_pid >/dev/null
}

# Who a server started now belongs to: the test run (test.sh exports its
# pid as VORNEL_WINE_OWNER), or "-" for a program run by hand. Only the
# owner ends a server; a server that is not the caller's is waited for.
vornel_wine_owner() {
  echo "${VORNEL_WINE_OWNER:--}"
}

# The note a started server leaves in its prefix: "pid display keeper owner".
vornel_read_note() {
  note_pid="" note_display="" note_keeper="" note_owner=""
  [ -r "$VORNEL_SERVER_NOTE" ] && read -r note_pid note_display note_keeper note_owner <"$VORNEL_SERVER_NOTE" &&
    [ -n "$note_owner" ]
}

# The quick check each test makes, without starting a process (those cost
# tens of milliseconds each here): the server noted at start still runs,
# started for this display and this owner.
vornel_wineserver_noted() {
  local note_pid note_display note_keeper note_owner comm=""
  vornel_read_note || return 1
  [ "$note_display" = "${DISPLAY:--}" ] && [ "$note_owner" = "${VORNEL_WINE_OWNER:--}" ] || return 1
  read -r comm 2>/dev/null <"/proc/$note_pid/comm" && [[ "$comm" == wineserver* ]] || return 1
  [ "$note_keeper" = none ] || { read -r comm 2>/dev/null <"/proc/$note_keeper/comm" && [ "$comm" = cmd.exe ]; }
}

# Keeps the prefix's desktop open while its owner runs, with its explorer
# started here on /dev/null. Otherwise the first program that needs the
# desktop starts explorer, which inherits that program's error stream (CTest
# then waits for it as long as explorer lives), and explorer ends a second
# after the last program: each test started and tore down the desktop, and
# a program starting while explorer ended could die before printing a line.
# Sets vornel_desktop_keeper to the pid of the process that holds it, or to
# "none" when the desktop did not come up (programs then start it as before).
vornel_wine_desktop() {
  local fifo="$WINEPREFIX/.vornel-desktop-$BASHPID" seen="" since=0 p i
  rm -f "$fifo"
  mkfifo "$fifo" || return 1
  # cmd waits for input that never comes: it stays a user of the desktop
  # until the watcher below ends it.
  $VORNEL_WINE_WRAP "$WINE64" 'C:\windows\system32\cmd.exe' /c "explorer.exe /desktop & pause" \
    <>"$fifo" >/dev/null 2>&1 9>&- &
  vornel_desktop_keeper=$!
  vornel_desktop_watch "$vornel_desktop_keeper" "$fifo" </dev/null >/dev/null 2>&1 9>&- &
  # Ready once an explorer of the prefix outlives the desktop's closing delay.
  for i in $(seq 1 600); do
    kill -0 "$vornel_desktop_keeper" 2>/dev/null || break
    p="$(vornel_desktop_explorer)"
    if [ -n "$p" ] && [ "$p" = "$seen" ]; then
      [ $((i - since)) -ge 20 ] && return 0
    else
      seen="$p" since=$i
    fi
    sleep 0.1
  done
  echo "wine: the desktop of $WINEPREFIX did not come up; programs start it themselves" >&2
  kill "$vornel_desktop_keeper" 2>/dev/null
  vornel_desktop_keeper=none
}

# Lets the keeper go once its owner (the test run) has ended, or, for a
# server started by hand, once no program was started through it for
# VORNEL_WINE_LINGER seconds (120; each start by hand touches the note): the
# desktop then closes, and the server ends 10 s after its last program.
# Nothing else ever ends a server of ours.
vornel_desktop_watch() {
  local keeper="$1" fifo="$2" owner="${VORNEL_WINE_OWNER:-}" linger="${VORNEL_WINE_LINGER:-120}" at
  while kill -0 "$keeper" 2>/dev/null; do
    if [ -n "$owner" ]; then
      kill -0 "$owner" 2>/dev/null || break
    else
      at="$(stat -c %Y "$VORNEL_SERVER_NOTE" 2>/dev/null)" || break
      [ $(($(date +%s) - at)) -lt "$linger" ] || break
    fi
    sleep 2
  done
  kill "$keeper" 2>/dev/null
  rm -f "$fifo"
}

vornel_desktop_explorer() {
  local p
  for p in $(pgrep -u "$EUID" -x explorer.exe); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$p"
      return 0
    fi
  done
}

# Creates the prefix once, with the font replacement the engine's default
# face needs.
vornel_wine_prefix() {
  [ -e "$VORNEL_PREFIX_STAMP" ] && return 0
  if [ ! -x "$WINE64" ]; then
    echo "wine64 not found at $WINE64 (run scripts/setup.sh)" >&2
    return 1
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    exec 9>"$VORNEL_PREFIX_LOCK"
    flock 9
    [ -e "$VORNEL_PREFIX_STAMP" ] && exit 0
    echo "Creating the Wine prefix $WINEPREFIX" >&2
    served=0
    vornel_wineserver_running && served=1
    timeout 300 $VORNEL_WINE_WRAP "$WINE64" wineboot -u </dev/null >/dev/null 2>&1 9>&- || exit 1
    timeout 120 $VORNEL_WINE_WRAP "$WINE64" reg add 'HKCU\Software\Wine\Fonts\Replacements' \
      /v 'ＭＳ ゴシック' /t REG_SZ /d 'IPAGothic' /f </dev/null >/dev/null 2>&1 9>&- || exit 1
    # Let the registry reach the disk before the prefix counts as made
    # (a server that was already running saves it when it ends).
    if [ "$served" = 0 ]; then
      timeout 120 "$WINESERVER" -w </dev/null >/dev/null 2>&1 9>&-
    fi
    touch "$VORNEL_PREFIX_STAMP"
  )
}

# Makes sure a wineserver of ours serves the prefix, warmed up by a
# wineboot whose streams are on /dev/null: Wine's service processes then
# never hold the caller's output pipe, so each program starts in a fraction
# of a second and CTest never waits for them. A server that is not ours
# (another display's or another run's) is never ended: the start waits up
# to VORNEL_WINE_WAIT seconds (0 by hand; test.sh waits 660) for it to end
# by itself, then fails saying whose it is. Fails if Wine does not come up
# in time.
vornel_wine_start() {
  if [ -e "$VORNEL_PREFIX_STAMP" ] && vornel_wineserver_noted; then
    # By hand the desktop lasts from the last start (test runs: a process
    # less for each test).
    [ -n "${VORNEL_WINE_OWNER:-}" ] || touch "$VORNEL_SERVER_NOTE"
    return 0
  fi
  vornel_wine_prefix || return 1
  local try=1 status waited=0 told=0
  while :; do
    # (the callers may run under set -e)
    vornel_wine_start_once && status=0 || status=$?
    case "$status" in
      0) return 0 ;;
      2)
        # Another's server: wait while it ends by itself.
        [ "$told" = 1 ] || vornel_foreign_server_message
        told=1
        if [ "$waited" -ge "${VORNEL_WINE_WAIT:-0}" ]; then
          echo "wine: the wineserver of $WINEPREFIX did not end" >&2
          return 1
        fi
        [ "$waited" != 0 ] || echo "wine: waiting up to ${VORNEL_WINE_WAIT} s for it to end" >&2
        sleep 2
        waited=$((waited + 2))
        ;;
      *)
        # A server that was still ending (right after the prefix was made)
        # can refuse the first start: wait for it and try again.
        [ "$try" -lt 3 ] || break
        echo "wine: start $try failed, retrying" >&2
        timeout 30 "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
        try=$((try + 1))
        ;;
    esac
  done
  echo "wine: the wineserver for $WINEPREFIX did not come up" >&2
  return 1
}

vornel_foreign_server_message() {
  local note_pid note_display note_keeper note_owner whose="no owner noted: started outside these scripts, or by an older version of them"
  if vornel_read_note; then
    whose="serving display $note_display"
    [ "$note_owner" = - ] && whose="$whose, started by hand" || whose="$whose, of the test run $note_owner"
  fi
  echo "wine: the wineserver of $WINEPREFIX is not this run's ($whose)." >&2
  echo "wine: it ends by itself once its programs are done (one started by hand" \
    "${VORNEL_WINE_LINGER:-120} s after its last start); WINEPREFIX=$WINEPREFIX $WINESERVER -k ends it at once." >&2
}

# 0: a server of ours serves the prefix; 2: one that is not ours runs; 1:
# the start failed.
vornel_wine_start_once() {
  (
    exec 9>"$VORNEL_PREFIX_LOCK"
    flock 9
    vornel_wineserver_noted && exit 0
    owner="$(vornel_wine_owner)"
    pid="$(vornel_wineserver_pid)"
    if [ -n "$pid" ]; then
      # Ours when noted for this display and owner (its desktop keeper ended).
      vornel_read_note && [ "$note_pid" = "$pid" ] && [ "$note_display" = "${DISPLAY:--}" ] &&
        [ "$note_owner" = "$owner" ] || exit 2
    else
      # Returns once the server listens: it goes to the background itself,
      # and ends 10 s after its last program.
      "$WINESERVER" -p10 </dev/null >/dev/null 2>&1 9>&- || { echo "wine: wineserver -p failed" >&2; exit 1; }
      # It enters its socket folder (which names it) a moment after it
      # returns.
      for i in $(seq 1 100); do
        pid="$(vornel_wineserver_pid)" && break
        sleep 0.1
      done
      if [ -z "$pid" ]; then
        echo "wine: no wineserver found for the prefix" >&2
        timeout 30 "$WINESERVER" -k </dev/null >/dev/null 2>&1 9>&-
        exit 1
      fi
      # Noted before the wineboot: the server is this caller's to end (and
      # not ready: no keeper yet).
      echo "$pid ${DISPLAY:--} starting $owner" >"$VORNEL_SERVER_NOTE"
      if ! timeout 120 $VORNEL_WINE_WRAP "$WINE64" wineboot </dev/null >/dev/null 2>&1 9>&-; then
        echo "wine: wineboot failed" >&2
        timeout 30 "$WINESERVER" -k </dev/null >/dev/null 2>&1 9>&-
        rm -f "$VORNEL_SERVER_NOTE"
        exit 1
      fi
    fi
    vornel_wine_desktop
    # ("-" for no display: an empty field would shift the keeper into its place)
    echo "$pid ${DISPLAY:--} $vornel_desktop_keeper $owner" >"$VORNEL_SERVER_NOTE"
  )
}

# A game already running in the play prefix holds its desktop on the display
# it started on: a game for another display is refused (the running one is
# not play's to end). Notes the display of the game about to start.
vornel_play_display_check() {
  local note="$WINEPREFIX/.vornel-play-display" display=""
  if vornel_wineserver_running && read -r display 2>/dev/null <"$note" && [ "$display" != "${DISPLAY:--}" ]; then
    echo "play: a game still runs on display $display (Wine prefix $WINEPREFIX): close it, then play here." >&2
    return 1
  fi
  echo "${DISPLAY:--}" >"$note"
}

# Stops the wineserver of $WINEPREFIX and every Wine process of the prefix,
# when the server is the caller's own (noted with its owner).
vornel_wine_stop() {
  local note_pid note_display note_keeper note_owner pid
  pid="$(vornel_wineserver_pid)" || return 0
  vornel_read_note && [ "$note_pid" = "$pid" ] && [ "$note_owner" = "$(vornel_wine_owner)" ] || return 0
  "$WINESERVER" -k >/dev/null 2>&1 || true
}
