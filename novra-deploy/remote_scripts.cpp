/*
 * Builds each server step as one shell text: the prelude finds docker and compose and defines
 * helper functions, and the step's body calls them. The steps share their state through .env on
 * the host, which need_project reads and write_env replaces by a rename, so a reader sees either
 * the old or the new file. A step that changes the version writes .env first and then runs compose
 * up, which picks the image from it. The two functions at the end run such a script over ssh and
 * read values from its output.
 */
#include "novra-deploy/remote_scripts.hpp"

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-deploy/host_keys.hpp"
#include "novra-deploy/shell_quote.hpp"
#include "novra-deploy/ssh_runner.hpp"

namespace novra::deploy {
namespace {

// The first line tells shellcheck that single-quoted words with "$" in them
// (templates, spliced values, the texts run inside containers) are literal
// on purpose.
constexpr std::string_view kPrelude = R"SH(# shellcheck disable=SC2016
set -eu
PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:$PATH
if docker info >/dev/null 2>&1; then D="docker"
elif sudo -n docker info >/dev/null 2>&1; then D="sudo -n docker"
else echo "This SSH user can't run docker." >&2; exit 90; fi
if $D compose version >/dev/null 2>&1; then C="$D compose"
elif command -v docker-compose >/dev/null 2>&1; then C="${D%docker}docker-compose"
else C=""; fi
compose() {
  if [ -z "$C" ]; then echo "Docker Compose is not installed on this host." >&2; exit 1; fi
  $C -p novra-server -f "$DIR/compose.yaml" --env-file "$DIR/.env" "$@"
}
need_project() {
  if [ ! -f "$DIR/compose.yaml" ] || [ ! -f "$DIR/.env" ]; then
    echo "No Novra project in $DIR yet." >&2; exit 91
  fi
  # shellcheck source=/dev/null
  . "$DIR/.env"
}
write_env() {
  printf "NOVRA_SERVER_TAG='%s'\nNOVRA_SERVER_PREV_TAG='%s'\nNOVRA_SERVER_DATA='%s'\nNOVRA_SERVER_PORT='%s'\n" "$1" "$2" "$3" "$4" > "$DIR/.env.tmp"
  mv "$DIR/.env.tmp" "$DIR/.env"
}
in_data() {
  s=$1; shift
  $D run --rm --user 0 --entrypoint sh -v "$NOVRA_SERVER_DATA:/data" -v "$DIR/backups:/backups" "novra-server:$NOVRA_SERVER_TAG" -c "$s" sh "$@"
}
)SH";

// Compose fills the ${...} parts from the .env file, so a new tag there is enough for the next
// "up" to change the image. The port inside the container stays 8787; only the host's side varies.
constexpr std::string_view kCompose = R"SH(# Managed by Novra (Studio Admin > Server Update). Edit .env / server.env, not this file.
services:
  novra-server:
    image: novra-server:${NOVRA_SERVER_TAG}
    container_name: novra-server
    restart: unless-stopped
    ports:
      - "${NOVRA_SERVER_PORT}:8787"
    volumes:
      - "${NOVRA_SERVER_DATA}:/data"
    env_file:
      - server.env
)SH";

// Copies every database file into the new backup folder; any failed copy
// fails the backup.
constexpr std::string_view kBackupText =
    R"SH(mkdir -p "/backups/$1" || exit 1; for f in /data/novra-server.db* /data/novra-server-*.db*; do if [ -e "$f" ]; then cp -p "$f" "/backups/$1/" || exit 1; fi; done)SH";

// Moves the failed tag's database files aside, then copies the backed-up
// ones back, naming each file it restored; the first failure stops it.
constexpr std::string_view kRestoreText =
    R"SH(B="/backups/$1"; mkdir -p "$B/failed-$2" || exit 1; for f in /data/novra-server.db* /data/novra-server-*.db*; do if [ -e "$f" ]; then mv "$f" "$B/failed-$2/" || exit 1; fi; done; for f in "$B"/*.db*; do if [ -e "$f" ]; then cp -p "$f" /data/ || exit 1; echo "restored=${f##*/}"; fi; done)SH";

// Backup names begin with date and time, so the reverse sort puts the newest first and tail starts
// at the 11th: of 13 folders the 3 oldest go, and with 10 or fewer nothing does. The text is
// placed between single quotes in the script, so it must not contain one itself; the same holds
// for the backup and restore texts.
constexpr std::string_view kPruneText =
    R"SH(ls -1 /backups | sort -r | tail -n +11 | while read -r b; do rm -rf "/backups/$b"; done)SH";

// The body runs under the prelude's "set -eu": a failing command or an unset variable ends the
// script unless the body handles it.
std::string with_body(std::string_view project_dir, std::string_view body) {
  return remote_script_with_prelude(project_dir) + std::string(body);
}

}  // namespace

// DIR is spliced in after the first lines of the prelude, because the shellcheck directive has to
// stand before the first command to cover the whole script. The words "if docker info" mark the
// cut and must stay in kPrelude; without them the second substr would throw.
std::string remote_script_with_prelude(std::string_view project_dir) {
  std::string out(kPrelude.substr(0, kPrelude.find("if docker info")));
  out += "DIR=" + shell_single_quote(project_dir) + "\n";
  out += kPrelude.substr(kPrelude.find("if docker info"));
  return out;
}

// Only reads, and treats a missing project as an answer, not as an error, so it doesn't call
// need_project. Without a project it lists containers that run a novra-server image, such as
// "legacy=web|novra-server:1.4", as candidates for adoption. Tags and backups are joined by spaces
// on one line each.
std::string deploy_status_script(std::string_view project_dir) {
  return with_body(project_dir, R"SH(echo "compose=$([ -n "$C" ] && echo yes || echo no)"
if [ -f "$DIR/compose.yaml" ] && [ -f "$DIR/.env" ]; then
  # shellcheck source=/dev/null
  . "$DIR/.env"
  echo "project=yes"
  echo "tag=$NOVRA_SERVER_TAG"
  echo "prev=${NOVRA_SERVER_PREV_TAG:-}"
else
  echo "project=no"
  $D ps -a --format '{{.Names}}|{{.Image}}' | while IFS='|' read -r n i; do
    case "$i" in novra-server:*) echo "legacy=$n|$i" ;; esac
  done
fi
echo "running=$($D inspect -f '{{if .State.Running}}{{.Config.Image}}{{end}}' novra-server 2>/dev/null || true)"
echo "images=$($D images novra-server --format '{{.Tag}}' | tr '\n' ' ')"
# shellcheck disable=SC2012
echo "backups=$(ls -1 "$DIR/backups" 2>/dev/null | tr '\n' ' ')"
)SH");
}

// Reads image, data folder and port from the old container and refuses unsuitable values before it
// writes anything. A folder must be absolute, without ".." parts or characters outside the allowed
// set, so "/srv/novra" passes and "/srv/my data" doesn't. A container that publishes no port gets
// 8787.
std::string deploy_adopt_script(std::string_view project_dir, std::string_view container) {
  // server.env receives only the variables that the image doesn't set itself, found by removing
  // the image's lines from the container's. umask 077 keeps these settings private to the owner.
  // The quoted heredoc word leaves ${...} in the compose text for Compose. The old container is
  // stopped to free its port and renamed to free its name before "up"; if that fails, it is
  // renamed back and started, and the three files are removed so that adoption can be tried again.
  return with_body(project_dir, "OLD=" + shell_single_quote(container) + "\n" + R"SH([ ! -f "$DIR/compose.yaml" ] || { echo "$DIR already holds a Novra project." >&2; exit 1; }
IMG=$($D inspect -f '{{.Config.Image}}' "$OLD")
TAG=${IMG#*:}
DATA=$($D inspect -f '{{range .Mounts}}{{if eq .Destination "/data"}}{{.Source}}{{end}}{{end}}' "$OLD")
PORT=$($D inspect -f '{{range $p, $b := .HostConfig.PortBindings}}{{if eq $p "8787/tcp"}}{{(index $b 0).HostPort}}{{end}}{{end}}' "$OLD")
[ -n "$DATA" ] || { echo "$OLD has no /data folder mounted." >&2; exit 1; }
[ -n "$PORT" ] || PORT=8787
case "$DATA" in
  /*) ;;
  *) echo "$OLD mounts /data from a folder Novra can't manage: $DATA" >&2; exit 1 ;;
esac
case "$DATA" in
  *[!A-Za-z0-9/_.-]*|*/../*|*/..) echo "$OLD mounts /data from a folder Novra can't manage: $DATA" >&2; exit 1 ;;
esac
case "$PORT" in
  ''|*[!0-9]*) echo "$OLD publishes port 8787 on a port Novra can't manage: $PORT" >&2; exit 1 ;;
esac
if [ "$PORT" -lt 1 ] || [ "$PORT" -gt 65535 ]; then echo "$OLD publishes port 8787 on a port Novra can't manage: $PORT" >&2; exit 1; fi
mkdir -p "$DIR/backups"
umask 077
mkdir -p "$DIR/.adopt"
$D inspect -f '{{range .Config.Env}}{{println .}}{{end}}' "$IMG" | sort > "$DIR/.adopt/image.env"
$D inspect -f '{{range .Config.Env}}{{println .}}{{end}}' "$OLD" | sort > "$DIR/.adopt/container.env"
grep -vxF -f "$DIR/.adopt/image.env" "$DIR/.adopt/container.env" | grep . > "$DIR/server.env" || true
rm -rf "$DIR/.adopt"
umask 022
cat > "$DIR/compose.yaml" <<'NOVRA_COMPOSE'
)SH" + std::string(kCompose) + R"SH(NOVRA_COMPOSE
write_env "$TAG" "" "$DATA" "$PORT"
$D stop "$OLD" >/dev/null
$D rename "$OLD" "$OLD-pre-novra"
if ! compose up -d; then
  echo "The managed container didn't start - restoring $OLD." >&2
  compose down || true
  $D rename "$OLD-pre-novra" "$OLD"; $D start "$OLD" >/dev/null
  rm -f "$DIR/compose.yaml" "$DIR/.env" "$DIR/server.env"
  exit 1
fi
echo "tag=$TAG"
)SH");
}

// docker load takes the image from standard input, so this script has to travel as ssh's command
// while the input carries the file.
std::string deploy_load_script(std::string_view project_dir) { return with_body(project_dir, "$D load\n"); }

// Checks that the new image is present before the server stops, then copies the databases while
// nothing writes to them. The backup runs in the old image, since in_data uses the tag read from
// .env; the word "sh" before its arguments fills $0, so NAME arrives as $1.
std::string deploy_update_script(std::string_view project_dir, std::string_view new_tag) {
  // .env changes only after the backup succeeded, so a failed backup can start the server again on
  // the old tag. A backup of tag 1.4 gets a name like 20250102-030405-1.4.
  return with_body(project_dir, "need_project\nNEW=" + shell_single_quote(new_tag) + "\n" +
                                    R"SH($D image inspect "novra-server:$NEW" >/dev/null 2>&1 || { echo "Image novra-server:$NEW is not on the host." >&2; exit 1; }
OLD=$NOVRA_SERVER_TAG
NAME="$(date +%Y%m%d-%H%M%S)-$OLD"
compose stop
mkdir -p "$DIR/backups"
if ! in_data ')SH" + std::string(kBackupText) + R"SH(' "$NAME"; then
  echo "The database backup failed; the server was started again on $OLD." >&2
  compose up -d || true
  exit 1
fi
B="$DIR/backups/$NAME"
write_env "$NEW" "$OLD" "$NOVRA_SERVER_DATA" "$NOVRA_SERVER_PORT"
echo "backup=$B"
echo "prev=$OLD"
compose up -d
)SH");
}

// Undoes an update together with its data. The backup path is cut to its last part, because the
// container sees the folder under /backups. The failed tag's files are kept in a subfolder of that
// backup, and the failed tag becomes the previous one in .env.
std::string deploy_restore_script(std::string_view project_dir, std::string_view backup_path, std::string_view prev_tag) {
  return with_body(project_dir, "need_project\nB=" + shell_single_quote(backup_path) + "\nPREV=" +
                                    shell_single_quote(prev_tag) + "\n" + R"SH(FAILED=$NOVRA_SERVER_TAG
compose stop
in_data ')SH" + std::string(kRestoreText) + R"SH(' "${B##*/}" "$FAILED"
write_env "$PREV" "$FAILED" "$NOVRA_SERVER_DATA" "$NOVRA_SERVER_PORT"
compose up -d
)SH");
}

// in_data runs as user 0 in the container, as it did when it made the backups, so their files can
// be deleted even if the SSH user doesn't own them.
std::string deploy_prune_script(std::string_view project_dir) {
  return with_body(project_dir, "need_project\nin_data '" + std::string(kPruneText) + "'\n");
}

// Swaps the two tags in .env, so running it a second time returns to the newer version. Unlike the
// restore script it leaves the database files alone.
std::string deploy_rollback_script(std::string_view project_dir) {
  return with_body(project_dir, R"SH(need_project
PREV=${NOVRA_SERVER_PREV_TAG:-}
[ -n "$PREV" ] || { echo "There is no previous version to go back to." >&2; exit 1; }
write_env "$PREV" "$NOVRA_SERVER_TAG" "$NOVRA_SERVER_DATA" "$NOVRA_SERVER_PORT"
compose up -d
echo "tag=$PREV"
)SH");
}

// "compose down" comes first: it removes the managed container, which frees the name and port, and
// it still needs the files deleted at the end.
std::string deploy_undo_adopt(std::string_view project_dir, std::string_view container) {
  const std::string c = shell_single_quote(container);
  // The suffix has to match the one the adopt script gives the old container. It is added before
  // quoting, so that the whole name is one shell word.
  const std::string set_aside = shell_single_quote(std::string(container) + "-pre-novra");
  return with_body(project_dir, "compose down || true\n$D rename " + set_aside + " " + c + "\n$D start " + c +
                                    " >/dev/null\nrm -f \"$DIR/compose.yaml\" \"$DIR/.env\" \"$DIR/server.env\"\n");
}

std::string deploy_remove_old_container(std::string_view project_dir, std::string_view container) {
  return with_body(project_dir,
                   "$D rm " + shell_single_quote(std::string(container) + "-pre-novra") + " >/dev/null\n");
}

// A script that ran but exited with a nonzero code is turned into an error here; a failure of
// ssh_run itself is passed on by TRY.
std::expected<std::string, core::ApiError> ssh_run_checked(const SshTarget& target, std::string_view script,
                                                           std::string_view label) {
  auto out = TRY(ssh_run(target, script));
  if (out.exit_code == 0) return std::move(out.stdout_text);
  return std::unexpected(ssh_failure_explained(target, out, label));
}

// Goes through the output line by line, so other text that docker prints between the values does
// no harm.
std::optional<std::string> script_output_value(std::string_view output, std::string_view key) {
  while (!output.empty()) {
    auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    // The last line may lack a newline; then the rest is dropped and the loop ends.
    output.remove_prefix(lf == std::string_view::npos ? output.size() : lf + 1);
    // The "=" must follow the key directly, so "prev" doesn't match "previous=1". The length test
    // comes first and keeps the index in range.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view value = core::unicode_trim(line.substr(key.size() + 1));
    // The first matching line decides, even when it is empty: after "prev=" a later "prev=1.4"
    // isn't looked at.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace novra::deploy
