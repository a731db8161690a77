/*
 * Probes a URL with retries and reloads a web server through its control program. probeAnswer
 * holds the retry loop and probeURL keeps only its verdict; reloadWith runs two commands in order,
 * the second only once the first has exited with 0.
 */
#include "router/hooks.h"

#include <thread>

#include "http/client.h"
#include "util/fs.h"
#include "util/proc.h"
#include "util/text.h"

namespace vt::router {

theme::EntryAnswer probeAnswer(const std::string& url, const ProbePolicy& policy) {
  theme::EntryAnswer answer;
  for (int attempt = 0; attempt < policy.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(policy.pause);
    http::ClientRequest req;
    req.url = url;
    auto res = http::HttpDo(req, policy.timeout, 4096);
    if (!res.ok()) continue;
    // Stored before the range check, so a 404 shows up here while status is left alone. An attempt
    // that fails outright keeps the value of an earlier one.
    answer.http = res->status;
    if (res->status >= 200 && res->status <= 399) {
      answer.status = res->status;
      return answer;
    }
  }
  return answer;
}

int probeURL(const std::string& url, const ProbePolicy& policy) {
  return probeAnswer(url, policy).status;
}

Error reloadWith(const std::vector<std::string>& programs) {
  const std::string* program = nullptr;
  for (const std::string& p : programs) {
    if (fs::FileExists(p)) {
      program = &p;
      break;
    }
  }
  if (program == nullptr) return {};
  auto run = [&](std::vector<std::string> argv, const char* what) -> Error {
    auto out = RunProgram(argv, {.combine_stderr = true});
    if (out.ok() && out->exit_code == 0) return {};
    // A program that could not be run has no output, so the message then ends after the colon.
    std::string text = out.ok() ? std::string(TrimSpace(out->output)) : std::string();
    return Error::New(*program + " " + what + " 失败: " + text);
  };
  Error err = run({*program, "-t"}, "-t");
  if (!err.ok()) return err;
  return run({*program, "-s", "reload"}, "-s reload");
}

std::vector<std::string> SplitProgramList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    // The end of the list acts as a last colon; start then passes size() and the loop ends.
    if (colon == std::string::npos) colon = list.size();
    if (colon > start) out.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  return out;
}

}  // namespace vt::router
