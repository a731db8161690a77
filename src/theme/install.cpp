// Installing a theme from an uploaded package and removing a stored theme.
// An install stages the upload and the unpacked tree under random names in
// the store (each holding its own lock while it lives), tests everything,
// flushes it to disk and only then moves the tree into place with one rename;
// the store lock is held only to make the staging names and from the checks
// on the target name through the re-apply, never while the upload is read or
// unpacked. Replacing a theme and removing one are announced in the intent
// record first, so a crash never leaves a theme half gone.
#include <fcntl.h>

#include <vector>

#include "package/package.h"
#include "theme/engine.h"
#include "theme/files.h"
#include "theme/intake.h"
#include "theme/staging.h"
#include "theme/store_lock.h"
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

Result<InstallResult> Engine::Install(Reader& in, bool overwrite) {
  Error err = fs::MkdirAll(ThemeRoot, 0755);
  if (!err.ok()) return Error::Wrap("创建主题目录失败: ", err);

  // Cleaned up in the reverse order of their making: the replaced theme,
  // the staging directory, then the staging file.
  Staged upload_file, install_dir;
  std::string pkg;
  {
    fs::File file;
    auto made = MakeHeldStaging(ThemeRoot, kUploadPrefix, &file);
    if (!made.ok()) return Error::Wrap("无法在主题目录创建临时文件: ", made.error());
    upload_file = std::move(*made);
    pkg = file.path();
    // One byte past the cap is enough to refuse; the rest stays unread.
    auto copied = CopyAtMost(in, package::maxUploadBytes + 1,
                             [&](const char* data, size_t n) { return file.Write(data, n); });
    if (!copied.ok()) return Error::Wrap("读取上传内容失败: ", copied.error());
    err = CheckPackageBytes(*copied);
    if (!err.ok()) return err;
    err = file.Close();
    if (!err.ok()) return err;
  }

  auto measured = MeasurePackage(pkg);
  if (!measured.ok()) return measured.error();
  const package::PackageFormat& format = measured->format;
  err = requireSpaceKB(ThemeRoot, measured->size.total / 1024);
  if (!err.ok()) return err;

  auto staging = MakeHeldStaging(ThemeRoot, kInstallPrefix, nullptr);
  if (!staging.ok()) return Error::Wrap("无法创建安装临时目录: ", staging.error());
  install_dir = std::move(*staging);
  err = package::extract(pkg, format, install_dir.path());
  if (!err.ok()) return err;
  auto root = package::packageRoot(install_dir.path(), kManifestFile);
  if (!root.ok()) return root.error();
  auto manifest = CheckPackageRoot(*root);
  if (!manifest.ok()) return manifest.error();

  // From here on the steps touch names that other operations share.
  auto lock = StoreLock::Take(ThemeRoot);
  if (!lock.ok()) return lock.error();
  err = recover();
  if (!err.ok()) return err;
  const std::string& name = manifest->Name;
  const std::string target = dir(name);
  const bool replacing = fs::DirExists(target);
  if (replacing && !overwrite) {
    return Error::Wrap("主题已存在: " + name + kTickOverwriteHint, errThemeExists);
  }
  if (fs::FileExists(target)) return Error::New("同名文件已存在，无法安装为主题: " + name);
  err = CheckStoreName(name);
  if (!err.ok()) return err;

  // The unpacked files reach the disk before the rename that publishes them.
  err = fs::SyncFS(ThemeRoot);
  if (!err.ok()) return Error::Wrap("安装主题失败: ", err);
  Staged replaced_dir;
  std::string old_theme;
  if (replacing) {
    auto replaced = fs::MkdirTemp(ThemeRoot, kReplacedPrefix, 0700);
    if (!replaced.ok()) return Error::Wrap("无法创建替换临时目录: ", replaced.error());
    replaced_dir = Staged(*replaced);
    old_theme = path::Join({*replaced, kReplacedTheme});
    Intent intent;
    intent.op = IntentOp::kInstall;
    intent.target = name;
    intent.staging = path::Base(*replaced);
    err = writeIntent(intent, /*flush=*/true);
    if (err.ok()) err = fs::Rename(target, old_theme);
    if (!err.ok()) {
      removeIntent();
      return Error::Wrap("替换已有主题失败: ", err);
    }
  }
  err = fs::Rename(*root, target);
  if (!err.ok()) {
    if (replacing) {
      Error back = fs::Rename(old_theme, target);
      if (!back.ok()) {
        // Deleting it now would lose the previous version for good; the
        // record stays, so the next operation puts it back.
        replaced_dir.keep();
        logf("旧版主题未能放回，保留于 %s: %s", old_theme.c_str(), back.message().c_str());
        return Error::Wrap("安装主题失败: ", err);
      }
      removeIntent();
    }
    return Error::Wrap("安装主题失败: ", err);
  }
  if (replacing) {
    // The old version goes before the record does, and before a re-apply
    // writes a record of its own.
    // The new version is in place; a failed flush only makes its order less sure.
    fs::SyncDir(ThemeRoot).IgnoreError();
    replaced_dir = Staged();
    removeIntent();
  }
  logf("主题已安装: %s (v%s, %s)", name.c_str(), manifest->Version.c_str(),
       format.String().c_str());

  InstallResult result;
  auto info = themeInfo(name);
  result.Info = info.ok() ? *info : BriefInfo(name, *manifest);
  if (Desired() == name) {
    auto applied = apply(name, /*force=*/true);
    if (!applied.ok()) {
      result.ApplyErr = applied.error().message();
      logf("主题已安装但重新施加失败: %s", result.ApplyErr.c_str());
    } else {
      result.Applied = true;
      auto fresh = themeInfo(name);
      if (fresh.ok()) result.Info = *fresh;
    }
  }
  return result;
}

Error Engine::Remove(const std::string& name) {
  auto lock = StoreLock::Take(ThemeRoot);
  if (!lock.ok()) return lock.error();
  Error err = recover();
  if (!err.ok()) return err;
  err = ValidateName(name);
  if (!err.ok()) return err;
  const std::string theme_dir = dir(name);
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
  err = writeIntent(intent, /*flush=*/true);
  if (err.ok()) err = fs::Rename(theme_dir, dir(trash));
  if (!err.ok()) {
    removeIntent();
    return err;
  }
  rmAll(dir(trash));
  if (LastTheme() == name) {
    // The theme is gone; a stale last only makes enable fail as for any missing theme.
    fs::Remove(lastPath()).IgnoreError();
    logf("已删除主题 %s，并清除该主题的选择记录", name.c_str());
  }
  removeIntent();
  return {};
}

}  // namespace vt::theme
