// Installing a theme from an uploaded package and removing a stored theme.
// An install goes through five stages: receive (the upload into a staging
// file, within the upload limit), examine (its format and declared size
// against the package limits and the room in the store), unpack (into a
// staging directory, then the theme rules of its root), publish (under the
// store lock, one rename to the theme's name) and re-apply (when it is the
// chosen theme). Each staging entry holds its own lock while it lives; the
// store lock is held only to make them and from the checks on the target
// name through the re-apply, never while the upload is read or unpacked.
// Replacing a theme and removing one are announced in the intent record
// first, so a crash never leaves a theme half gone.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "package/package.h"
#include "theme/catalogue.h"
#include "theme/engine.h"
#include "theme/files.h"
#include "theme/intake.h"
#include "theme/reading.h"
#include "theme/space.h"
#include "theme/staging.h"
#include "theme/store.h"
#include "theme/web_change.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

const Error errThemeExists = Error::New("");

Json ToJson(const InstallResult& r) {
  Json j = Json::object();
  j["theme"] = ToJson(r.Info);
  j["applied"] = r.Applied;
  if (!r.ApplyErr.empty()) j["apply_error"] = r.ApplyErr;
  return j;
}

namespace {

// One install on its way through the stages before the re-apply. What a
// stage makes stays in the members and goes with the object, on every exit,
// in the reverse order of its making: the unpacked tree, then the package.
class Installing {
 public:
  explicit Installing(ChangeEnv env) : env_(std::move(env)) {}

  Error Receive(Reader& in);
  Error Examine(const FreeKBFunc& free_kb);
  Error Unpack();
  Error Publish(bool overwrite);
  const Manifest& manifest() const { return manifest_; }

 private:
  const Store& store() const { return env_.store; }
  // Publish over a stored version: moved aside under the intent record,
  // and put back when the new one does not go in; its errors are whole.
  Error Replace(const std::string& target);
  // The old version back under its name when the new one did not go in;
  // kept aside, with the record, when it cannot be put back.
  Error PutBack(const std::string& old_theme, const std::string& target, Staged& replaced_dir,
                const Error& cause);

  ChangeEnv env_;
  Staged upload_;
  std::string pkg_;
  package::MeasuredPackage measured_;
  Staged unpacked_;
  std::string root_;  // the package root inside unpacked_
  Manifest manifest_;
};

Error Installing::Receive(Reader& in) {
  fs::File file;
  auto made = store().makeHeldStaging(kUploadPrefix, &file);
  if (!made.ok()) return Error::Wrap("无法在主题目录创建临时文件: ", made.error());
  upload_ = std::move(*made);
  pkg_ = file.path();
  auto received =
      package::ReceivePackage(in, [&](const char* data, size_t n) { return file.Write(data, n); });
  if (!received.ok()) return received.error();
  return file.Close();
}

Error Installing::Examine(const FreeKBFunc& free_kb) {
  auto measured = package::MeasurePackage(pkg_);
  if (!measured.ok()) return measured.error();
  measured_ = std::move(*measured);
  return RequireSpaceKB(free_kb, store().root(), measured_.size.total / 1024);
}

Error Installing::Unpack() {
  auto staging = store().makeHeldStaging(kInstallPrefix, nullptr);
  if (!staging.ok()) return Error::Wrap("无法创建安装临时目录: ", staging.error());
  unpacked_ = std::move(*staging);
  Error err = package::extract(pkg_, measured_.format, unpacked_.path(), measured_.size);
  if (!err.ok()) return err;
  // The package is not read again: its bytes go now, still unwritten, so
  // that the flush before publishing does not put them on disk only for
  // the file to be removed. The name stays until the install returns.
  // Only a saving, so a failure changes nothing.
  (void)::truncate(pkg_.c_str(), 0);
  auto root = package::packageRoot(unpacked_.path(), kManifestFile);
  if (!root.ok()) return root.error();
  auto theme = ReadTheme(*root, Rules::kInstalled);
  if (!theme.ok()) return theme.error();
  root_ = std::move(*root);
  manifest_ = std::move(theme->manifest);
  return {};
}

Error Installing::Publish(bool overwrite) {
  const std::string& name = manifest_.Name;
  const std::string target = store().dir(name);
  const bool replacing = fs::DirExists(target);
  if (replacing && !overwrite) {
    return Error::Wrap("主题已存在: " + name + kTickOverwriteHint, errThemeExists);
  }
  if (fs::FileExists(target)) return Error::New("同名文件已存在，无法安装为主题: " + name);
  Error err = CheckStoreName(name);
  if (!err.ok()) return err;

  // The unpacked files reach the disk before the rename that publishes them.
  err = fs::SyncFS(store().root());
  if (!err.ok()) return Error::Wrap("安装主题失败: ", err);
  if (replacing) {
    err = Replace(target);
    if (!err.ok()) return err;
  } else {
    err = fs::Rename(root_, target);
    if (!err.ok()) return Error::Wrap("安装主题失败: ", err);
  }
  env_.logf("主题已安装: %s (v%s, %s)", name.c_str(), manifest_.Version.c_str(),
            measured_.format.String().c_str());
  return {};
}

Error Installing::Replace(const std::string& target) {
  auto replaced = fs::MkdirTemp(store().root(), kReplacedPrefix, 0700);
  if (!replaced.ok()) return Error::Wrap("无法创建替换临时目录: ", replaced.error());
  Staged replaced_dir(*replaced);
  const std::string old_theme = path::Join({*replaced, kReplacedTheme});
  Intent intent;
  intent.op = IntentOp::kInstall;
  intent.target = manifest_.Name;
  intent.staging = path::Base(*replaced);
  Error err = store().writeIntent(intent, /*flush=*/true);
  if (err.ok()) err = fs::Rename(target, old_theme);
  if (!err.ok()) {
    store().removeIntent().IgnoreError("a record left is settled by the next recovery");
    return Error::Wrap("替换已有主题失败: ", err);
  }
  err = fs::Rename(root_, target);
  if (!err.ok()) return PutBack(old_theme, target, replaced_dir, err);
  // The old version goes before the record does, and before a re-apply
  // writes a record of its own.
  fs::SyncDir(store().root())
      .IgnoreError("in place; a failed flush only makes its order less sure");
  replaced_dir = Staged();
  store().removeIntent().IgnoreError("a record left is settled by the next recovery");
  return {};
}

Error Installing::PutBack(const std::string& old_theme, const std::string& target,
                          Staged& replaced_dir, const Error& cause) {
  Error back = fs::Rename(old_theme, target);
  if (back.ok()) {
    store().removeIntent().IgnoreError("a record left is settled by the next recovery");
  } else {
    // Deleting it now would lose the previous version for good; the record
    // stays, so the next operation puts it back.
    replaced_dir.keep();
    env_.logf("旧版主题未能放回，保留于 %s: %s", old_theme.c_str(), back.message().c_str());
  }
  return Error::Wrap("安装主题失败: ", cause);
}

}  // namespace

Result<InstallResult> Engine::Install(Reader& in, bool overwrite) {
  Error err = fs::MkdirAll(ThemeRoot, 0755);
  if (!err.ok()) return Error::Wrap("创建主题目录失败: ", err);
  Installing install(env());
  err = install.Receive(in);
  if (err.ok()) err = install.Examine(freeKB());
  if (err.ok()) err = install.Unpack();
  if (!err.ok()) return err;

  // From here on the steps touch names that other operations share.
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  err = recover();
  if (err.ok()) err = install.Publish(overwrite);
  if (!err.ok()) return err;
  return reapply(install.manifest());
}

InstallResult Engine::reapply(const Manifest& manifest) {
  const std::string& name = manifest.Name;
  InstallResult result;
  auto info = StoredInfo(store(), name);
  result.Info = info.ok() ? *info : BriefInfo(name, manifest);
  if (Desired() != name) return result;
  auto applied = apply(name, /*force=*/true);
  if (!applied.ok()) {
    result.ApplyErr = applied.error().message();
    logf("主题已安装但重新施加失败: %s", result.ApplyErr.c_str());
    return result;
  }
  result.Applied = true;
  auto fresh = StoredInfo(store(), name);
  if (fresh.ok()) result.Info = *fresh;
  return result;
}
Error Engine::Remove(const std::string& name) {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  Error err = recover();
  if (!err.ok()) return err;
  err = ValidateName(name);
  if (!err.ok()) return err;
  const std::string theme_dir = store().dir(name);
  if (!fs::DirExists(theme_dir)) return Error::New("主题不存在: " + name);
  if (Current() == name) return Error::New("主题正在使用中，请先切换到其他主题: " + name);
  if (Desired() == name) {
    return Error::New("插件已启用该主题，请先关闭插件或选择其他主题: " + name);
  }
  if (auto trial = RunningTrial(); trial && trial->previous == name) {
    return Error::New("试用结束时要恢复该主题，请先保留或撤销试用: " + name);
  }
  // Renamed away first, so the theme is whole or gone at every moment; the
  // rest of the removal is finished by the next recovery if this process
  // dies.
  Intent intent;
  intent.op = IntentOp::kRemove;
  intent.target = name;
  intent.staging = kRemovedPrefix + fs::RandomSuffix();
  const std::string trash = intent.staging;
  err = store().writeIntent(intent, /*flush=*/true);
  if (err.ok()) err = fs::Rename(theme_dir, store().dir(trash));
  if (!err.ok()) {
    store().removeIntent().IgnoreError("a record left is settled by the next recovery");
    return err;
  }
  fs::RemoveAll(store().dir(trash))
      .IgnoreError("a scratch name: the next sweep removes what stays");
  if (LastTheme() == name) {
    fs::Remove(store().lastPath())
        .IgnoreError("a stale last only makes enable fail as for any missing theme");
    logf("已删除主题 %s，并清除该主题的选择记录", name.c_str());
  }
  store().removeIntent().IgnoreError("a record left is settled by the next recovery");
  return {};
}

}  // namespace vt::theme
