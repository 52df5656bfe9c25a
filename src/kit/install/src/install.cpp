/*
 * Prepares and starts the replacement of the running application bundle by one from a downloaded
 * disk image. prepare_for checks the running bundle and returns Manual with a Problem when it
 * cannot be replaced in place. Otherwise unpack mounts the image, copies its first application
 * into the update folder and detaches again, and check_new requires a valid signature from the
 * running bundle's team. launch then writes swap.sh into the same folder and starts it detached,
 * with this process's id, the new app, the old bundle and the opener. Every external program is
 * named in Tools.
 */
#include "install/install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.h"

namespace tessary_install {

namespace {

using ambervane_base::unexpected;

// Folders of the update folder are the user's alone.
constexpr mode_t kFolderMode = 0700;

// strerrordesc_np can give null for an unknown code, so the message then falls back to the number:
// code 999 with "write" gives "write: error 999".
Error error_of(int code, std::string_view what) {
  const char* reason = ::strerrordesc_np(code);
  std::string message(what);
  message += ": ";
  message += reason != nullptr ? reason : "error " + std::to_string(code);
  return Error{code, std::move(message)};
}

// Writes `text` to `path` as a new file: whatever was there before (a file, or a link planted in
// its place) is unlinked first, and the new file is created exclusively, never through a link.
ambervane_base::Expected<void, Error> write_new_file(const Path& path, std::string_view text) {
  // A missing file is fine, and any other unlink failure stops before anything is created.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return unexpected(error_of(errno, "unlink"));
  // O_EXCL with O_NOFOLLOW makes the open fail if anything appeared at the path after the unlink,
  // instead of writing into it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(error_of(errno, "create"));
  // The owner closes the descriptor when a failed write returns early.
  tessary_process::Fd owned(fd);
  if (auto w = tessary_process::write_all(fd, text); !w) {
    return unexpected(error_of(w.error().code, "write"));
  }
  // The descriptor is released before closing, so it is closed exactly once and the close error
  // can be reported.
  if (::close(owned.release()) != 0) return unexpected(error_of(errno, "close"));
  return {};
}

}  // namespace

std::string Error::text() const {
  return message;
}

ambervane_base::Expected<Prepared, Problem> prepare(const Path& download, const Path& dir,
                                                    const Tools& tools) {
  return prepare_for(download, dir, running_bundle(), tools);
}

ambervane_base::Expected<Prepared, Problem> prepare_for(const Path& download, const Path& dir,
                                                        const std::optional<Path>& bundle,
                                                        const Tools& tools) {
  // These three cases are successes that hand the download back for manual installation. Only
  // failures of unpack and check_new become errors.
  if (!bundle) return Prepared(Manual{download, Problem{Problem::Kind::NotBundle}});
  if (auto why = macos::not_replaceable(*bundle)) return Prepared(Manual{download, *why});
  const auto running_team = macos::team(*bundle, tools);
  if (!running_team) return Prepared(Manual{download, Problem{Problem::Kind::Unsigned}});
  auto app = macos::unpack(download, dir, tools);
  if (!app) return unexpected(std::move(app).error());
  if (auto bad = macos::check_new(*app, *running_team, tools)) {
    std::error_code ec;
    // A copy that failed the check is removed. A failure to remove it is ignored through the
    // error_code overload.
    std::filesystem::remove_all(*app, ec);
    return unexpected(std::move(*bad));
  }
  return Prepared(Ready{download, std::move(*app), *bundle});
}

std::optional<Path> running_bundle() {
  // realpath resolves the link to the executable and returns a malloc'd string, which is freed
  // once it has been copied into a Path.
  char* real = ::realpath("/proc/self/exe", nullptr);
  if (real == nullptr) return std::nullopt;
  const Path executable(real);
  ::free(real);
  return bundle_of(executable);
}

std::optional<Path> bundle_of(const Path& executable) {
  if (!executable.has_filename()) return std::nullopt;
  // Example: "/x/Foo.app/Contents/MacOS/Foo" gives "/x/Foo.app", and any other layout gives none.
  const Path macos_dir = executable.parent_path();
  if (macos_dir.filename() != "MacOS") return std::nullopt;
  const Path contents = macos_dir.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  Path bundle = contents.parent_path();
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

std::optional<std::string> team_in(std::string_view text) {
  constexpr std::string_view kKey = "TeamIdentifier=";
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Each pass takes one line off the front, and the last line needs no trailing newline.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kKey)) continue;
    // Only the first line that starts with the key is used. Its value is trimmed, and an empty
    // value or "not set" counts as no team.
    const std::string_view value = ambervane_base::text::trim(line.substr(kKey.size()));
    if (value.empty() || value == "not set") return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

ambervane_base::Expected<void, Error> launch(const Staged& staged, const Path& dir,
                                             const Tools& tools) {
  // Code 0 marks an error that has no system error number.
  if (!staged.app || !staged.bundle) return unexpected(Error{0, "nothing unpacked"});
  const Path script = dir / "swap.sh";
  if (auto w = write_new_file(script, swap_script()); !w) return unexpected(std::move(w).error());
  // The script receives its own path, this process's id, the new app, the old bundle, the opener
  // and the folder, in the order set by swap_command.
  auto started = tessary_process::start_detached(
      swap_command(script, ::getpid(), *staged.app, *staged.bundle, tools.opener, dir, tools));
  if (!started) return unexpected(Error{started.error().code, started.error().text()});
  return {};
}

tessary_process::Command swap_command(const Path& script, pid_t pid, const Path& app,
                                      const Path& bundle, std::string_view opener, const Path& dir,
                                      const Tools& tools) {
  tessary_process::Command c;
  c.program = tools.sh;
  c.args = {script.string(), std::to_string(pid), app.string(),
            bundle.string(), std::string(opener), dir.string()};
  c.in = tessary_process::Stdio::Null;
  c.out = tessary_process::Stdio::Null;
  c.err = tessary_process::Stdio::Null;
  // All three standard streams go to null, and the child gets a session of its own.
  c.new_session = true;
  return c;
}

namespace macos {

namespace {

constexpr std::size_t kMostErrorText = 1024 * 1024;

// Runs a tool with its output and error output discarded; true when it started and exited 0.
bool run_quietly(const std::string& program, std::vector<std::string> args) {
  tessary_process::Command c;
  c.program = program;
  c.args = std::move(args);
  c.in = tessary_process::Stdio::Null;
  c.out = tessary_process::Stdio::Null;
  c.err = tessary_process::Stdio::Null;
  auto child = tessary_process::start(c);
  if (!child) return false;
  auto exit = child->wait();
  // A failed start, a failed wait or a non-zero exit all give false.
  return exit && exit->success();
}

// Whether `path` may be written, asked of the system for this process's real user.
bool writable(const Path& path) {
  const std::string& text = path.native();
  // c_str would cut the path at an embedded zero and test a different path, so such a path counts
  // as not writable.
  if (text.find('\0') != std::string::npos) return false;
  return ::access(text.c_str(), W_OK) == 0;
}

bool is_real_folder(const Path& path) {
  struct stat st {};
  // lstat reports a link as a link, so a link to a folder is not a real folder.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_folder(const Path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return false;
  // Created now or earlier: either way a folder of the user's alone, never a link's target.
  if (!is_real_folder(path)) return false;
  // The mode is set to 0700 even on a folder that already existed.
  return ::chmod(path.c_str(), kFolderMode) == 0;
}

// The first entry of `mount` (in listing order) that is an application folder.
std::optional<Path> first_application(const Path& mount) {
  std::error_code ec;
  std::filesystem::directory_iterator it(mount, ec);
  if (ec) return std::nullopt;
  // The loop stops with none at the first error, and the entries come in whatever order the file
  // system lists them.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const Path& entry = it->path();
    if (entry.filename().extension() == ".app" && is_real_folder(entry)) return entry;
  }
  if (ec) return std::nullopt;
  return std::nullopt;
}

}  // namespace

std::optional<Problem> not_replaceable(const Path& bundle) {
  if (bundle.string().find("/AppTranslocation/") != std::string::npos) {
    return Problem{Problem::Kind::Translocated};
  }
  // A bundle with no parent path skips the write check.
  if (bundle.has_parent_path()) {
    const Path parent = bundle.parent_path();
    if (!writable(parent) || !writable(bundle)) return Problem::read_only(parent);
  }
  return std::nullopt;
}

std::optional<std::string> team(const Path& path, const Tools& tools) {
  tessary_process::Command c;
  c.program = tools.codesign;
  c.args = {"-dv", "--verbose=2", path.string()};
  c.in = tessary_process::Stdio::Null;
  c.out = tessary_process::Stdio::Null;
  // Only the error output is piped, since that is where the description is read from.
  c.err = tessary_process::Stdio::Pipe;
  auto child = tessary_process::start(c);
  if (!child) return std::nullopt;
  // The description comes on the error output; more than a mebibyte of it is drained unread.
  std::string text;
  std::array<char, 16384> buffer{};
  for (;;) {
    auto n = tessary_process::read_some(child->stderr_pipe().get(), buffer);
    if (!n || *n == 0) break;
    // Once the text holds 1 MiB, keep becomes 0 and further reads only drain the pipe. Example:
    // with 1048000 bytes already kept, a read of 16384 keeps 576.
    const std::size_t keep = std::min(*n, kMostErrorText - text.size());
    text.append(buffer.data(), keep);
  }
  // The pipe is closed before waiting. The exit status is ignored, and the team comes from the
  // text alone.
  child->stderr_pipe().reset();
  (void)child->wait();
  return team_in(text);
}

ambervane_base::Expected<Path, Problem> unpack(const Path& download, const Path& dir,
                                               const Tools& tools) {
  const Path mount = dir / "mount";
  if (!make_folder(mount)) return unexpected(Problem{Problem::Kind::Disk});
  // Mounts the image read-only at dir/mount. When the attach fails, there is nothing to detach.
  if (!run_quietly(tools.hdiutil, {"attach", "-nobrowse", "-readonly", "-noautoopen", "-noverify",
                                   "-mountpoint", mount.string(), download.string()})) {
    return unexpected(Problem{Problem::Kind::Unpacked});
  }
  // Attached: from here on the image is detached again whatever happens.
  auto copied = [&]() -> ambervane_base::Expected<Path, Problem> {
    const auto app = first_application(mount);
    if (!app) return unexpected(Problem{Problem::Kind::Unpacked});
    const Path fresh = dir / "new";
    std::error_code ec;
    // A copy left by an earlier attempt is cleared first, and any error while clearing it is
    // ignored.
    std::filesystem::remove_all(fresh, ec);
    if (!make_folder(fresh)) return unexpected(Problem{Problem::Kind::Disk});
    // The copy keeps the application folder's name under dir/new.
    Path target = fresh / app->filename();
    if (!run_quietly(tools.ditto, {app->string(), target.string()})) {
      return unexpected(Problem{Problem::Kind::Disk});
    }
    return target;
  }();
  (void)run_quietly(tools.hdiutil, {"detach", "-force", mount.string()});
  return copied;
}

std::optional<Problem> check_new(const Path& app, std::string_view team_id, const Tools& tools) {
  // The verification and the team lookup both run before the comparison, and a failure of any of
  // the three gives Signature.
  const bool verified =
      run_quietly(tools.codesign, {"--verify", "--deep", "--strict", app.string()});
  const auto new_team = team(app, tools);
  if (verified && new_team && *new_team == team_id) return std::nullopt;
  return Problem{Problem::Kind::Signature};
}

}  // namespace macos

}  // namespace tessary_install
