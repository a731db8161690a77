// Times the package intake on one package file: sniffFormat and measure, then
// extract into a fresh directory, best of a few runs, without the upload and
// the flush around them (bench/extract_vs_unzip.sh times the whole install;
// bench/make_packages.py makes its packages).
//
//   extract_bench PACKAGE WORKDIR [RUNS]
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "package/package.h"
#include "theme/disk_names.h"
#include "util/fs.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: extract_bench PACKAGE WORKDIR [RUNS]\n");
    return 2;
  }
  const std::string pkg = argv[1], work = argv[2];
  const int runs = argc > 3 ? atoi(argv[3]) : 3;
  double best_measure = 1e9, best_extract = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto format = vt::package::sniffFormat(pkg);
    if (!format.ok()) return fprintf(stderr, "%s\n", format.error().message().c_str()), 1;
    auto size = vt::package::measure(pkg, *format);
    if (!size.ok()) return fprintf(stderr, "%s\n", size.error().message().c_str()), 1;
    best_measure = std::min(best_measure, secondsSince(t0));

    auto stage = vt::fs::MkdirTemp(work, vt::theme::kInstallPrefix, 0700);
    if (!stage.ok()) return fprintf(stderr, "%s\n", stage.error().message().c_str()), 1;
    t0 = std::chrono::steady_clock::now();
    vt::Error err = vt::package::extract(pkg, *format, *stage);
    double took = secondsSince(t0);
    vt::fs::RemoveAll(*stage).IgnoreError("a scratch copy; the next run makes its own");
    if (!err.ok()) return fprintf(stderr, "%s\n", err.message().c_str()), 1;
    best_extract = std::min(best_extract, took);
    if (i == 0) {
      printf("%s: %lld entries, %lld bytes declared\n", format->String().c_str(),
             static_cast<long long>(size->entries), static_cast<long long>(size->total));
    }
  }
  printf("sniff+measure %.3f s, extract %.3f s (best of %d)\n", best_measure, best_extract, runs);
  return 0;
}
